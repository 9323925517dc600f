/*
 * Drives one ring of three slots through wrap-around, overflow at both ends, a push to the front
 * and a clear. The steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "ndi/receiving/AudioBufferRing.h"

namespace {

TEST(AudioBufferRingTest, KeepsQueueOrderAcrossWrapAroundAndRefusesOverflow) {
    AudioBufferRing ring(3);
    std::vector<std::shared_ptr<AudioBuffer>> buffers;
    for (int i = 0; i < 5; ++i) {
        buffers.push_back(std::make_shared<AudioBuffer>());
    }
    ring.push_back(buffers[0]);
    ring.push_back(buffers[1]);
    ring.pop_front();
    ring.push_back(buffers[2]);
    // Buffers 0 and 1 went in and 0 came out, so this fourth push reuses the freed slot and leaves
    // 1, 2, 3.
    ring.push_back(buffers[3]);  // wraps
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring.front(), buffers[1]);
    EXPECT_EQ(ring[1], buffers[2]);
    EXPECT_EQ(ring.back(), buffers[3]);
    EXPECT_THROW(ring.push_back(buffers[4]), std::length_error);
    EXPECT_THROW(ring.push_front(buffers[4]), std::length_error);

    ring.pop_front();
    ring.push_front(buffers[4]);
    EXPECT_EQ(ring.front(), buffers[4]);
    EXPECT_EQ(ring[1], buffers[2]);

    // Popped and cleared slots let go of their buffers.
    ring.clear();
    EXPECT_TRUE(ring.empty());
    for (const auto& buffer : buffers) {
        // One owner is left, the vector; a slot still holding its pointer would make it two.
        EXPECT_EQ(buffer.use_count(), 1);
    }
}

}  // namespace
