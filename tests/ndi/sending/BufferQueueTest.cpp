/*
 * Checks a ring of shared buffer pointers through which one producer and one reader pass frames. A
 * commit fills the next slot and lets a read return it, while asking for a write buffer yields
 * whatever pointer that slot still holds, so buffers come back for reuse after a full turn.
 * Blocking calls run on a second thread, where a future that is still pending shows the wait and a
 * later commit, read or stop must end it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ndi/buffers/Buffer.h"
#include "ndi/buffers/BufferQueue.h"

namespace {

using Queue = BufferQueue<std::shared_ptr<Buffer>>;
using Ptr = std::shared_ptr<Buffer>;

// A call still pending after this time counts as waiting. Tests that expect a wait spend it in
// full, so it is short.
constexpr auto Blocked = std::chrono::milliseconds(50);
// Upper bound for a wake-up. The wait returns as soon as the result is ready, so the full time
// passes only when a test fails.
constexpr auto Wakes = std::chrono::seconds(10);

Ptr make() {
    return std::make_shared<Buffer>();
}

}  // namespace

TEST(BufferQueue, NewQueueHandsOutEmptyWriteBufferAndReadWaits) {
    auto queue = std::make_shared<Queue>(3);
    EXPECT_EQ(queue->getWriteBuffer(), nullptr);
    EXPECT_EQ(queue->getWriteBuffer(), nullptr);  // nothing advanced
    // The lambda copies the shared pointer, so the queue outlives the call that waits in it.
    auto reader = std::async(std::launch::async, [queue] { return queue->read(); });
    EXPECT_EQ(reader.wait_for(Blocked), std::future_status::timeout);
    Ptr a = make();
    queue->commit(a);
    ASSERT_EQ(reader.wait_for(Wakes), std::future_status::ready);
    EXPECT_EQ(reader.get(), a);
}

TEST(BufferQueue, FullRingMakesTheProducerWaitForARead) {
    auto queue = std::make_shared<Queue>(3);
    Ptr a = make(), b = make(), c = make();
    queue->commit(a);
    queue->commit(b);
    // The third commit without a read uses the last free slot of three, so the next request for a
    // write buffer has to wait.
    queue->commit(c);
    auto writer = std::async(std::launch::async, [queue] { return queue->getWriteBuffer(); });
    EXPECT_EQ(writer.wait_for(Blocked), std::future_status::timeout);
    EXPECT_EQ(queue->read(), a);
    ASSERT_EQ(writer.wait_for(Wakes), std::future_status::ready);
    // The slot after C is A's slot.
    EXPECT_EQ(writer.get(), a);
}

TEST(BufferQueue, SlotsHandBuffersBackOneRingLater) {
    Queue queue(3);
    Ptr a = make(), b = make(), c = make();
    queue.commit(a);
    queue.commit(b);
    queue.commit(c);
    EXPECT_EQ(queue.read(), a);
    EXPECT_EQ(queue.read(), b);
    EXPECT_EQ(queue.read(), c);
    EXPECT_EQ(queue.getWriteBuffer(), a);
    // Puts A back into its own slot and moves on to B's. A is then the only unread entry, so the
    // read below returns it.
    queue.commit(queue.getWriteBuffer());
    EXPECT_EQ(queue.getWriteBuffer(), b);
    EXPECT_EQ(queue.read(), a);
}

TEST(BufferQueue, ProducerGetsTheBufferTheReaderTookAfterTwoMoreCommits) {
    // This is why the sender keeps a sent buffer locked: the ring alone does not stop
    // the producer from reaching it.
    Queue queue(3);
    Ptr a = make(), b = make(), c = make();
    queue.commit(a);
    EXPECT_EQ(queue.read(), a);
    queue.commit(b);
    queue.commit(c);
    // Two of three slots are unread, so this does not wait. The write position has wrapped from
    // slot 2 to slot 0, which still holds A although the reader has it.
    EXPECT_EQ(queue.getWriteBuffer(), a);
}

TEST(BufferQueue, CommittingAnEmptyPointerReachesTheReaderAsEmpty) {
    Queue queue(3);
    queue.commit(nullptr);
    Ptr b = make();
    queue.commit(b);
    // An empty result therefore does not by itself mean that the queue was stopped.
    EXPECT_EQ(queue.read(), nullptr);
    EXPECT_EQ(queue.read(), b);
    EXPECT_EQ(queue.getCount(), 0);
}

TEST(BufferQueue, StopWakesEveryWaiterWithAnEmptyResult) {
    auto readQueue = std::make_shared<Queue>(3);
    // With a single slot, one commit is enough to make the writer wait.
    auto writeQueue = std::make_shared<Queue>(1);
    writeQueue->commit(make());

    auto reader = std::async(std::launch::async, [q = readQueue] { return q->read(); });
    auto writer = std::async(std::launch::async, [q = writeQueue] { return q->getWriteBuffer(); });
    EXPECT_EQ(reader.wait_for(Blocked), std::future_status::timeout);
    EXPECT_EQ(writer.wait_for(Blocked), std::future_status::timeout);

    readQueue->stop();
    writeQueue->stop();
    ASSERT_EQ(reader.wait_for(Wakes), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(Wakes), std::future_status::ready);
    EXPECT_EQ(reader.get(), nullptr);
    EXPECT_EQ(writer.get(), nullptr);
    // Ended for good, committed buffers included.
    EXPECT_EQ(writeQueue->read(), nullptr);
    EXPECT_TRUE(writeQueue->isStopped());
}

TEST(BufferQueue, OwnerDroppingItsReferenceWhileAThreadWaitsIsSafe) {
    // The waiter's reference keeps the mutex and conditions alive; the owner ends the
    // queue explicitly and lets go before the waiter has returned.
    for (int round = 0; round < 50; ++round) {
        auto queue = std::make_shared<Queue>(3);
        std::atomic<bool> entered{false};
        std::thread reader([q = queue, &entered]() mutable {
            // Set before the read, so stop may arrive before the wait begins or during it. The
            // read must return empty either way.
            entered = true;
            EXPECT_EQ(q->read(), nullptr);
            q.reset();
        });
        while (!entered) {
            std::this_thread::yield();
        }
        queue->stop();
        queue.reset();
        reader.join();
    }
}

TEST(BufferQueue, HandsOverEveryCommitOnceAndRecyclesOneObjectPerSlot) {
    auto queue = std::make_shared<Queue>(3);
    constexpr int Frames = 5000;
    std::thread producer([queue] {
        for (int i = 0; i < Frames; ++i) {
            Ptr buffer = queue->getWriteBuffer();
            // Slots start out empty, so a buffer is made only on the first turn. From frame 3 on,
            // the ring supplies them.
            if (!buffer) {
                buffer = make();
            }
            buffer->create(1, 4);
            queue->commit(buffer);
        }
    });
    const Buffer* slots[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < Frames; ++i) {
        Ptr buffer = queue->read();
        ASSERT_NE(buffer, nullptr);
        if (i < 3) {
            slots[i] = buffer.get();
        } else {
            // Frame i travels in slot i % 3: frame 4999 must be the object first seen as frame 1.
            ASSERT_EQ(buffer.get(), slots[i % 3]) << "frame " << i;
        }
    }
    producer.join();
    // Without these checks, one object shared by all slots would also pass the loop.
    EXPECT_NE(slots[0], slots[1]);
    EXPECT_NE(slots[1], slots[2]);
    EXPECT_NE(slots[0], slots[2]);
    EXPECT_EQ(queue->getCount(), 0);
}
