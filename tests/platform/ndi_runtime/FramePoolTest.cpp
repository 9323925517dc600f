// The runtime's frame pool: a stream of large frames finds its next buffer made already.
#include "platform/ndi_runtime/inprocess/FramePool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using ndi_runtime::FramePool;

namespace {

// The pool's buffer count once it reaches `count`, or what it is after `timeout`.
size_t waitForBuffers(const FramePool& pool, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pool.buffers() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pool.buffers();
}

}  // namespace

TEST(FramePool, TheNextLargeBufferIsMadeBeforeItIsNeeded) {
    const size_t frame = size_t(1920) * 1080 * 4;
    std::shared_ptr<FramePool> pool = FramePool::create();
    std::vector<FramePool::Lease> held;
    held.push_back(pool->acquire(frame));
    // Taking the last free buffer has the next one made meanwhile, so the sender that takes
    // it later does not wait for the memory.
    for (size_t holding = 1; holding <= 3; ++holding) {
        // At least: the stream's first frame has one more made ahead as well.
        ASSERT_GE(waitForBuffers(*pool, holding + 1, std::chrono::seconds(10)), holding + 1);
        held.push_back(pool->acquire(frame));
        EXPECT_GE(pool->buffers(), holding + 1);
        EXPECT_LE(pool->buffers(), holding + 2);
    }
    // Given back, they serve again: no more are made.
    held.clear();
    const size_t made = waitForBuffers(*pool, 5, std::chrono::seconds(10));
    for (int frames = 0; frames < 8; ++frames) {
        FramePool::Lease lease = pool->acquire(frame);
        ASSERT_TRUE(lease);
    }
    EXPECT_EQ(pool->buffers(), made);
}

TEST(FramePool, AStreamOfANewSizeHasTwoBuffersMadeAheadAtItsFirstFrame) {
    const size_t frame = size_t(1920) * 1080 * 4;
    std::shared_ptr<FramePool> pool = FramePool::create();
    std::vector<FramePool::Lease> held;
    held.push_back(pool->acquire(frame));
    // Within a stream's first frames one buffer is sent, one kept by each receiver and one
    // handed out: the two after the first are made at once, and no more.
    EXPECT_EQ(waitForBuffers(*pool, 3, std::chrono::seconds(10)), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 3u);
    // Taking them is taking the last free one: one more is made, as for every stream.
    held.push_back(pool->acquire(frame));
    held.push_back(pool->acquire(frame));
    EXPECT_EQ(waitForBuffers(*pool, 4, std::chrono::seconds(10)), 4u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 4u);
    // A larger size is a new stream: two are made ahead for it again.
    held.push_back(pool->acquire(frame * 2));
    EXPECT_EQ(waitForBuffers(*pool, 6, std::chrono::seconds(10)), 6u);
}

TEST(FramePool, SmallFramesGetNoBufferAhead) {
    std::shared_ptr<FramePool> pool = FramePool::create();
    FramePool::Lease lease = pool->acquire(4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 1u);
}

// A loan that ends while a receiver has not taken its frame out gives that receiver a copy:
// the buffer for it is made while the loan runs, and the copy takes it instead of making one.
TEST(FramePool, ALargeLoanHasABufferMadeAheadForTheCopyAtItsEnd) {
    const size_t frame = size_t(1920) * 1080 * 4;
    std::vector<uint8_t> lenderMemory(frame, 0x5A);
    std::shared_ptr<FramePool> pool = FramePool::create();
    FramePool::Lease loan = pool->lend(lenderMemory.data(), frame);
    FramePool::Lease queued = loan;  // a receiver's, not taken out yet
    EXPECT_EQ(waitForBuffers(*pool, 1, std::chrono::seconds(10)), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 1u) << "one for the copy, no more";

    EXPECT_TRUE(pool->reclaim(loan, std::chrono::milliseconds(1000)));
    lenderMemory.assign(frame, 0);
    ASSERT_NE(queued.data(), lenderMemory.data());
    EXPECT_EQ(queued.data()[0], 0x5A);
    EXPECT_EQ(queued.data()[frame - 1], 0x5A);
    // The copy took the one made ahead, and as any taker of the last free buffer has the
    // next made: the next loan finds it ready.
    EXPECT_EQ(waitForBuffers(*pool, 2, std::chrono::seconds(10)), 2u);
    FramePool::Lease next = pool->lend(lenderMemory.data(), frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 2u);
    queued.reset();
    EXPECT_TRUE(pool->reclaim(next, std::chrono::milliseconds(1000)));
    FramePool::Lease small = pool->lend(lenderMemory.data(), 4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool->buffers(), 2u) << "a small loan gets none";
}
