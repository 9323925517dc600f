#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ndi_runtime/inprocess/FrameBuffer.h"

namespace ndi_runtime {

// Frame memory used over and over: a sender fills a buffer for each frame it delivers, every
// receiver it delivers to holds the buffer until it drops or frees the frame, and then the
// buffer serves a later frame. Once each buffer has seen the largest frame of a stream no
// memory is allocated. Holds are counted under the pool's lock, so a buffer is written again
// only after every reader let go of it.
//
// A stream of large frames always has one buffer more ready than it holds: when the last free
// one is taken, a thread of the pool's own makes the next (two more at a stream's first frame).
// Made by the sender itself when a receiver holds a frame longer than usual, a 3840x2160 buffer
// held the sending thread up for up to 50 ms, and with it the producer waiting for the sender.
class FramePool : public std::enable_shared_from_this<FramePool> {
    struct Slot;

public:
    // A shared hold of one buffer; copies share it. An empty lease holds nothing.
    class Lease {
    public:
        Lease() = default;
        Lease(const Lease& other);
        Lease& operator=(const Lease& other);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        uint8_t* data() const;
        explicit operator bool() const { return slot != nullptr; }
        void reset();

    private:
        friend class FramePool;
        Lease(std::shared_ptr<FramePool> pool, Slot* slot);

        std::shared_ptr<FramePool> pool;
        Slot* slot = nullptr;
    };

    // Leases keep the pool alive, so it is always shared: create() makes one.
    static std::shared_ptr<FramePool> create();
    FramePool() = default;
    // Waits for a buffer being made ahead; not while the process exits, when there is no
    // thread left to wait for.
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // Frames at least this large get a buffer made ahead; smaller ones cost little to make.
    static constexpr size_t MadeAheadFrom = size_t(1) << 20;

    // A buffer of at least `size` bytes that nobody holds; a new one while all are held.
    Lease acquire(size_t size);
    // Buffers the pool owns, held or not.
    size_t buffers() const;

private:
    struct Slot {
        FrameBuffer buffer{0};
        size_t holders = 0;
    };

    void hold(Slot* slot);
    void release(Slot* slot);
    // Called with `lock` held.
    bool hasFree(size_t size) const;
    void makeAhead();

    mutable std::mutex lock;
    std::vector<std::unique_ptr<Slot>> slots;
    // The size of the buffer to make ahead; 0 while none is wanted.
    size_t aheadSize = 0;
    // The size of the buffer being made ahead now; 0 while none is.
    size_t makingSize = 0;
    // Buffers to make ahead beyond the one that keeps a buffer free.
    size_t aheadExtra = 0;
    // The largest frame a buffer was given for.
    size_t largestMade = 0;
    bool closing = false;
    std::condition_variable aheadWanted;
    std::condition_variable aheadMade;
    std::thread maker;
};

}  // namespace ndi_runtime
