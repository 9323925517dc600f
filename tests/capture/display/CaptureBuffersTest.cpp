// CaptureBuffers: which buffer the capture fills, and the memory it makes ahead.
#include "capture/CaptureBuffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ndi/buffers/Buffer.h"

using namespace std::chrono_literals;

namespace {

// Holds a buffer's lock on a thread of its own, as the sender holds a frame it sent until
// its next send.
class LockedElsewhere {
public:
    explicit LockedElsewhere(std::shared_ptr<Buffer> held) : buffer(std::move(held)) {
        std::promise<void> locked;
        std::future<void> taken = locked.get_future();
        thread = std::thread([this, &locked] {
            buffer->lock();
            locked.set_value();
            std::unique_lock<std::mutex> guard(mutex);
            changed.wait(guard, [this] { return letGo; });
            // Seen by the filler before it can have the lock.
            released = true;
            buffer->unlock();
        });
        taken.wait();
    }
    ~LockedElsewhere() { release(); }
    LockedElsewhere(const LockedElsewhere&) = delete;
    LockedElsewhere& operator=(const LockedElsewhere&) = delete;

    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            letGo = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::atomic<bool> released{false};

private:
    std::shared_ptr<Buffer> buffer;
    std::mutex mutex;
    std::condition_variable changed;
    bool letGo = false;
    std::thread thread;
};

}  // namespace

TEST(CaptureBuffers, PreparedBuffersAreFilledWithoutNewMemory) {
    CaptureBuffers buffers;
    buffers.prepare(16, 256, 4);
    ASSERT_EQ(buffers.size(), 4u);

    // Four frames while every buffer filled is kept by a slot: all four are ours, made ahead.
    std::vector<std::shared_ptr<Buffer>> slots;
    std::set<void*> memory;
    for (int frame = 0; frame < 4; ++frame) {
        std::shared_ptr<Buffer> filled = buffers.lockForFilling(nullptr);
        ASSERT_NE(filled, nullptr);
        std::unique_lock<Buffer> filling(*filled, std::adopt_lock);
        void* before = filled->getBuffer();
        ASSERT_NE(before, nullptr);
        filled->create(16, 256);
        EXPECT_EQ(filled->getBuffer(), before) << "frame " << frame;
        memory.insert(before);
        slots.push_back(filled);
    }
    EXPECT_EQ(memory.size(), 4u);
    EXPECT_EQ(buffers.size(), 4u);

    // A fifth with all of them kept: one more is made.
    std::shared_ptr<Buffer> fifth = buffers.lockForFilling(nullptr);
    fifth->unlock();
    EXPECT_EQ(buffers.size(), 5u);
    EXPECT_EQ(memory.count(fifth->getBuffer()), 0u);

    // A new size: those nobody else holds are made over now, the kept ones stay as they are.
    slots.pop_back();
    buffers.prepare(8, 128, 5);
    std::shared_ptr<Buffer> next = buffers.lockForFilling(nullptr);
    std::unique_lock<Buffer> filling(*next, std::adopt_lock);
    EXPECT_EQ(next->getHeight(), 8);
    EXPECT_EQ(next->getStride(), 128);
    EXPECT_EQ(slots.front()->getHeight(), 16);
}

TEST(CaptureBuffers, TheSlotsBufferIsTakenUnlessTheSenderHoldsItsLock) {
    CaptureBuffers buffers;
    buffers.prepare(4, 64, 2);
    std::shared_ptr<Buffer> slot = buffers.lockForFilling(nullptr);
    slot->unlock();

    // Free: refilled in place.
    std::shared_ptr<Buffer> filled = buffers.lockForFilling(slot);
    EXPECT_EQ(filled, slot);
    filled->unlock();

    // Held by the sender: another buffer, at once.
    LockedElsewhere sent(slot);
    filled = buffers.lockForFilling(slot);
    EXPECT_NE(filled, slot);
    EXPECT_FALSE(sent.released);
    filled->unlock();
}

TEST(CaptureBuffers, WaitsForTheSlotsBufferOnlyWhenAllOursAreInUse) {
    CaptureBuffers buffers;
    buffers.prepare(4, 64, 2);
    // Both kept by queue slots; the first also held by the sender until it lets go.
    std::shared_ptr<Buffer> first = buffers.lockForFilling(nullptr);
    first->unlock();
    std::shared_ptr<Buffer> second = buffers.lockForFilling(nullptr);
    second->unlock();
    ASSERT_NE(first, second);
    LockedElsewhere sent(first);
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        sent.release();
    });

    std::shared_ptr<Buffer> filled = buffers.lockForFilling(first);
    EXPECT_EQ(filled, first);
    EXPECT_TRUE(sent.released);
    filled->unlock();
    sender.join();
    EXPECT_EQ(buffers.size(), 2u);
}
