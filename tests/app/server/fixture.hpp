// The fixture of the server tests: one running program per test, in its own temporary home.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../support/folio_process.hpp"
#include "../support/ws_client.hpp"

namespace folio::test {

class ServerTest : public ::testing::Test {
  protected:
    void start(std::map<std::string, std::string> extra_env = {},
               std::optional<unsigned> max_open_files = std::nullopt) {
        folio = std::make_unique<FolioProcess>(FOLIO_BINARY, dir.path() / "run",
                                               std::move(extra_env), max_open_files);
        port = folio->port();
    }

    std::unique_ptr<WsClient> connect() { return WsClient::open(port, FolioProcess::TOKEN); }

    // Opens `project` (made when missing) through the fake folder dialog.
    void open_project(WsClient& ws) {
        std::filesystem::create_directories(project);
        folio->set_dialog_answer(project);
        ASSERT_EQ(ws.result("select_working_directory"), true) << folio->output();
    }

    HttpResult get(const std::string& target, const Headers& headers = {}) {
        return http_request(port, target, headers);
    }

    // A target with the token in the query.
    std::string with_token(const std::string& target) {
        return target + (target.find('?') == std::string::npos ? "?" : "&") +
               "token=" + FolioProcess::TOKEN;
    }

    TempDir dir;
    std::filesystem::path project = dir.path() / "project";
    std::unique_ptr<FolioProcess> folio;
    int port = 0;
};

} // namespace folio::test
