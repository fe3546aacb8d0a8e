// The precompiled header of the server files: Boost.Beast costs about 30 s per translation
// unit without it. <utility> must come before Asio with Boost 1.74 and GCC 12 in C++20.
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
