// The queue between the MIDI thread and the device's: order kept, nothing lost or made up,
// with both ends running at once (and under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <thread>

#include "live/SpscQueue.h"

using namespace tallisk;

namespace {

TEST(SpscQueue, KeepsOrderAcrossThreadsAndRefusesWhenFull)
{
    constexpr uint32_t COUNT = 200000;
    SpscQueue<uint32_t, 64> queue;
    std::thread producer([&] {
        // Each side yields when it cannot go on, so that on a busy core the other one runs.
        for (uint32_t i = 1; i <= COUNT;)
            if (queue.push(i))
                ++i;
            else
                std::this_thread::yield();
    });
    uint32_t expected = 1;
    while (expected <= COUNT) {
        uint32_t value = 0;
        if (!queue.pop(value)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(value, expected);
        ++expected;
    }
    producer.join();
    uint32_t value = 0;
    EXPECT_FALSE(queue.pop(value));

    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_TRUE(queue.push(i));
    EXPECT_FALSE(queue.push(64));
    ASSERT_NE(queue.front(), nullptr);
    EXPECT_EQ(*queue.front(), 0u);
    queue.pop();
    EXPECT_TRUE(queue.push(64));
}

} // namespace
