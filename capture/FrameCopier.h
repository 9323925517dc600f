#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/CaptureBuffers.h"
#include "ndi/core/WorkerThread.h"

class NDISender;

// Copies captured frames into buffers of a sender's video queue, on the caller's thread or,
// for a frame handed over, on a thread of its own while the capture thread grabs the next
// frame. In series with the grab, the copy of a 3840x2160 frame (33 MB: 4 ms, and up to 13 ms
// while other copies of the frame run) left too little of a 60 fps interval, and frames
// painted meanwhile were never seen; so did a wait for the sender's queue. One frame at a
// time: its memory is the caller's until the copy is done.
//
// Without a thread (none could be started) every frame is copied on the caller's.
class FrameCopier {
public:
    // `sender` must outlive the copier.
    explicit FrameCopier(NDISender* sender);
    // Copies the frame handed last, then ends the thread.
    ~FrameCopier();
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    // Buffers for frames of this geometry, made before the next frame is copied.
    void prepare(unsigned int height, unsigned int rowPitch);
    // Hands over `height` rows of `rowPitch` bytes, copied as one block; returns once the
    // frame handed before is copied (waiting for it first).
    void copy(const void* data, unsigned int height, unsigned int rowPitch);
    // Copies such a frame on the caller's thread, after the one handed before.
    void copyHere(const void* data, unsigned int height, unsigned int rowPitch);
    // Waits until the frame handed last is copied: its memory may be let go then.
    void finish();
    // How long the last copy took, with its wait for a slot of the queue.
    std::chrono::steady_clock::duration lastCopyTime() const;

private:
    struct Frame {
        const void* data = nullptr;
        unsigned int height = 0;
        unsigned int rowPitch = 0;
    };

    void run();
    // On the copier's thread (or the caller's, without one).
    void copyNow(const Frame& frame);
    void prepareNow(unsigned int height, unsigned int rowPitch);

    NDISender* const sender;
    CaptureBuffers buffers;
    // The geometry the buffers were last made for.
    unsigned int preparedHeight = 0;
    unsigned int preparedPitch = 0;

    std::mutex lock;
    std::condition_variable changed;
    Frame pending;
    bool hasPending = false;
    unsigned int wantedHeight = 0;
    unsigned int wantedPitch = 0;
    bool prepareWanted = false;
    bool preparing = false;
    std::atomic<std::chrono::steady_clock::rep> lastCopy{0};
    // The copier's thread; `running` is cleared when the copier goes.
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    WorkerThread worker{running, thread};
};
