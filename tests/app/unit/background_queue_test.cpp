// Work taken off the loop: done in the order it came, on a thread other than the caller's, and
// finished before the queue goes.
#include "app/background_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace folio::app {
namespace {

TEST(BackgroundQueue, DoesItsWorkInOrderOffTheCallersThreadAndAllOfItBeforeItGoes) {
    std::vector<int> done;
    std::vector<std::thread::id> threads;
    {
        BackgroundQueue queue;
        for (int i = 0; i < 20; ++i) {
            queue.post([&done, &threads, i] {
                if (i == 0) {
                    // What comes after waits for what came before.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                done.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    }
    ASSERT_EQ(done.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(done[static_cast<std::size_t>(i)], i);
        EXPECT_NE(threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
    }
}

} // namespace
} // namespace folio::app
