// Connections that never bring a request: they are closed when none comes in time, and near the
// descriptor limit the oldest of them make way, so that a real page is still served.
#include <gtest/gtest.h>

#include "../support/raw_socket.hpp"
#include "fixture.hpp"

namespace folio::test {
namespace {

class ConnectionLimits : public ServerTest {};

TEST_F(ConnectionLimits, AnUnfinishedRequestIsClosedAfterTenSeconds) {
    start();
    RawConnection idle(port);
    idle.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:");
    // Well before the minute that an idle connection used to be given.
    EXPECT_TRUE(idle.wait_closed(25s));
    EXPECT_EQ(get(with_token("/")).status, 200);
}

TEST_F(ConnectionLimits, IdleConnectionsPastTheDescriptorLimitDoNotLockOutAPage) {
    start({}, 64);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
    }
    // The oldest give way as the newer ones come in, long before their request time runs out.
    EXPECT_TRUE(idle.front()->wait_closed(5s));
    EXPECT_EQ(get(with_token("/index.html")).status, 200) << folio->output();
    EXPECT_EQ(connect()->result("ping"), "pong");
    EXPECT_FALSE(idle.back()->closed_now());
    EXPECT_TRUE(folio->running());
}

} // namespace
} // namespace folio::test
