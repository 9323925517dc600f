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
#include "platform/display/DisplayTypes.h"

class NDISender;
class PointerOverlay;

// Copies captured frames into buffers of a sender's video queue, on the caller's thread or,
// for a frame handed over, on a thread of its own while the capture thread grabs the next
// frame. In series with the grab, the copy of a 3840x2160 frame (33 MB: 4 ms, and up to 13 ms
// while other copies of the frame run) left too little of a 60 fps interval, and frames
// painted meanwhile were never seen; so did a wait for the sender's queue. One frame at a
// time: its memory, and the pointer drawn into it, are the caller's until the copy is done.
//
// Each frame is sent upright and opaque, with the pointer drawn in (UprightCopy,
// PointerOverlay), in as many buffers as the sender says its producers fill in turn.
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

    // An image to copy: `height` rows of `rowPitch` bytes holding `width` 4-byte pixels, to
    // be turned by `rotation`; `pointer` (may be null) is drawn into the copy.
    struct Frame {
        const void* data = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int rowPitch = 0;
        korvel::display::Rotation rotation = korvel::display::Rotation::None;
        const PointerOverlay* pointer = nullptr;
    };

    // Buffers for frames of this geometry (of the sent frame), made before the next frame is
    // copied.
    void prepare(unsigned int height, unsigned int stride);
    // Hands a frame over; returns once the frame handed before is copied (waiting for it
    // first).
    void copy(const Frame& frame);
    // Copies a frame on the caller's thread, after the one handed before.
    void copyHere(const Frame& frame);
    // Waits until the frame handed last is copied: its memory may be let go then.
    void finish();
    // How long the last copy took, with its wait for a slot of the queue.
    std::chrono::steady_clock::duration lastCopyTime() const;

private:
    void run();
    // On the copier's thread (or the caller's, without one).
    void copyNow(const Frame& frame);
    void prepareNow(unsigned int height, unsigned int stride);

    NDISender* const sender;
    CaptureBuffers buffers;
    // The geometry the buffers were last made for.
    unsigned int preparedHeight = 0;
    unsigned int preparedStride = 0;

    std::mutex lock;
    std::condition_variable changed;
    Frame pending;
    bool hasPending = false;
    unsigned int wantedHeight = 0;
    unsigned int wantedStride = 0;
    bool prepareWanted = false;
    bool preparing = false;
    std::atomic<std::chrono::steady_clock::rep> lastCopy{0};
    // The copier's thread; `running` is cleared when the copier goes.
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    WorkerThread worker{running, thread};
};
