#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/event_loop.hpp"

namespace folio::app {

// What the server needs of the application. Every function is called on the loop's thread.
struct ServerOptions {
    std::string token;                // the access token every request must carry
    std::filesystem::path web_folder; // the editor's static files
    // The text of /preview.css, the open project's stylesheet; empty to serve the file of that
    // name in web_folder.
    std::function<std::string()> preview_css;
    // The open project folder behind /project_assets/; empty while none is open.
    std::function<std::filesystem::path()> project_root;
    // One text message from a page; the answer to send back now, if any. `reply` sends an answer
    // that is ready only later to the same page (dropped once that page has gone). Any thread.
    std::function<std::optional<std::string>(std::string_view message,
                                             std::function<void(std::string)> reply)>
        on_message;
    // A page's WebSocket connection closed; `still_open` connections remain.
    std::function<void(std::size_t still_open)> on_close;
};

// The loopback HTTP server: the editor's files, preview.css, the project's files under
// /project_assets/, and the WebSocket bridge at /bridge. Every request passes the access check
// (Host, token, and the Origin of WebSocket upgrades).
class Server {
  public:
    Server(EventLoop& loop, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts listening on 127.0.0.1:`port` (0: a port the system picks).
    // Throws std::system_error when the port cannot be bound.
    void listen(int port);

    // The port listened on; 0 before listen().
    int port() const;

    // Sends one text message to every connected page; dropped when none is. Any thread.
    void send_to_all(std::string message);

    // The number of open WebSocket connections. Loop thread only.
    std::size_t connection_count() const;

    // The largest message a page may send; a larger one closes that connection.
    static constexpr std::size_t MAX_MESSAGE_BYTES = 64u << 20;

    struct Shared;

  private:
    EventLoop& loop_;
    std::shared_ptr<Shared> shared_;
};

} // namespace folio::app
