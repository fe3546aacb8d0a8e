#include "app/outbound_queue.hpp"

#include <gtest/gtest.h>

namespace folio::app {
namespace {

using Push = OutboundQueue::Push;

std::shared_ptr<const std::string> text(std::size_t size, char fill = 'x') {
    return std::make_shared<const std::string>(size, fill);
}

TEST(OutboundQueue, OneWriteAtATimeInOrder) {
    OutboundQueue queue(1000);
    EXPECT_EQ(queue.push(text(10, 'a')), Push::write_now);
    EXPECT_EQ(queue.push(text(20, 'b')), Push::queued);
    EXPECT_EQ(queue.push(text(30, 'c')), Push::queued);
    EXPECT_EQ(queue.unsent_bytes(), 60u);
    EXPECT_EQ(queue.in_flight(), std::string(10, 'a'));
    EXPECT_TRUE(queue.write_finished());
    EXPECT_EQ(queue.in_flight(), std::string(20, 'b'));
    EXPECT_TRUE(queue.write_finished());
    EXPECT_FALSE(queue.write_finished());
    EXPECT_FALSE(queue.writing());
    EXPECT_EQ(queue.unsent_bytes(), 0u);
    EXPECT_EQ(queue.push(text(5)), Push::write_now);
}

// A page that never reads: its answers pile up until the cap, and then the connection goes.
TEST(OutboundQueue, CapsTheUnsentBytes) {
    OutboundQueue queue(100);
    EXPECT_EQ(queue.push(text(40)), Push::write_now);
    EXPECT_EQ(queue.push(text(60)), Push::queued); // exactly at the cap
    EXPECT_EQ(queue.push(text(1)), Push::over_limit);
    EXPECT_EQ(queue.unsent_bytes(), 100u);
    // Once written, there is room again.
    EXPECT_TRUE(queue.write_finished());
    EXPECT_EQ(queue.push(text(40)), Push::queued);
}

TEST(OutboundQueue, OneAnswerLargerThanTheCapStillGoesOutAlone) {
    OutboundQueue queue(100);
    EXPECT_EQ(queue.push(text(500)), Push::write_now);
    EXPECT_EQ(queue.push(text(1)), Push::over_limit);
}

// Closing while a write is in flight: the write still reads the front message, so it must live
// until that write's completion; the completion then starts nothing.
TEST(OutboundQueue, CloseKeepsTheMessageInFlightAliveUntilItsWriteEnds) {
    OutboundQueue queue(1000);
    auto first = text(10, 'a');
    auto second = text(10, 'b');
    std::weak_ptr<const std::string> first_alive = first;
    std::weak_ptr<const std::string> second_alive = second;
    queue.push(std::move(first));
    queue.push(std::move(second));

    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_TRUE(second_alive.expired());
    ASSERT_FALSE(first_alive.expired());
    EXPECT_EQ(queue.in_flight(), std::string(10, 'a'));
    EXPECT_EQ(queue.push(text(1)), Push::closed);

    EXPECT_FALSE(queue.write_finished());
    EXPECT_TRUE(first_alive.expired());
    EXPECT_FALSE(queue.writing());
    EXPECT_EQ(queue.unsent_bytes(), 0u);
}

TEST(OutboundQueue, CloseWithNothingInFlightDropsEverything) {
    OutboundQueue queue(1000);
    queue.close();
    EXPECT_EQ(queue.push(text(1)), Push::closed);
    EXPECT_FALSE(queue.writing());
    EXPECT_EQ(queue.unsent_bytes(), 0u);
}

} // namespace
} // namespace folio::app
