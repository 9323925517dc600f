#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// A fixed ring of shared buffers between one producer and one reader. A slot keeps its
// buffer after it was read, so the producer is handed the same object again one ring
// later and refills it: once every slot has been used nothing is allocated per frame.
//
// Threads that wait in the queue hold a shared reference to it, so its mutex and
// conditions outlive them; the owner ends the queue with stop(), which wakes them all
// with an empty result.
template <typename T>
class BufferQueue {
public:
    explicit BufferQueue(int capacity)
        : buffers(std::make_unique<T[]>(capacity > 0 ? capacity : 1)),
          stopped(false),
          capacity(capacity > 0 ? capacity : 1),
          writeIndex(0),
          readIndex(0),
          count(0) {}

    ~BufferQueue() { stop(); }

    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // The buffer to fill next (empty if its slot was never committed to). Waits while the
    // ring is full. Does not advance: a second call before the commit gives the same one.
    T getWriteBuffer() {
        std::unique_lock<std::mutex> guard(mutex);
        notFull.wait(guard, [this] { return count.load() != capacity || stopped.load(); });
        if (stopped) {
            return T();
        }
        return buffers[writeIndex];
    }

    // Neither waits nor checks for room: getWriteBuffer waited for it.
    void commit(T buffer) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            buffers[writeIndex] = std::move(buffer);
            writeIndex = (writeIndex + 1) % capacity;
            ++count;
        }
        notEmpty.notify_all();
    }

    // The next committed buffer; waits while none is committed. Empty once stopped.
    T read() {
        T result;
        {
            std::unique_lock<std::mutex> guard(mutex);
            notEmpty.wait(guard, [this] { return count.load() != 0 || stopped.load(); });
            if (!stopped) {
                result = buffers[readIndex];
                readIndex = (readIndex + 1) % capacity;
                --count;
            }
        }
        notFull.notify_one();
        return result;
    }

    // As read(), for a reader that must own the buffer before the producer can be handed
    // it again: `take` runs on the buffer while its slot still counts as unread, so the
    // producer cannot get it back meanwhile. `take` runs without the queue's mutex and may
    // wait (for the buffer's own lock, say). A queue stopped while `take` runs still
    // gives out the buffer taken.
    template <typename Take>
    T read(Take&& take) {
        T result;
        {
            std::unique_lock<std::mutex> guard(mutex);
            notEmpty.wait(guard, [this] { return count.load() != 0 || stopped.load(); });
            if (stopped) {
                guard.unlock();
                notFull.notify_one();
                return T();
            }
            result = buffers[readIndex];
        }
        // With one reader only a commit could change this slot, and the producer commits
        // to it only once it counts as read.
        take(result);
        {
            std::lock_guard<std::mutex> guard(mutex);
            readIndex = (readIndex + 1) % capacity;
            --count;
        }
        notFull.notify_one();
        return result;
    }

    // Ends the queue for good: every waiting and later call returns an empty result.
    void stop() {
        {
            // Taking the mutex orders the flag before a waiter's next check, so no
            // wake-up is lost between its test and its wait.
            std::lock_guard<std::mutex> guard(mutex);
            stopped = true;
        }
        notFull.notify_all();
        notEmpty.notify_all();
    }

    bool isStopped() const { return stopped; }
    int getCapacity() const { return capacity; }
    // Committed and not yet read.
    int getCount() const { return count; }

private:
    std::unique_ptr<T[]> buffers;
    std::atomic<bool> stopped;
    int32_t capacity;
    int32_t writeIndex;
    int32_t readIndex;
    std::atomic<int32_t> count;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
};
