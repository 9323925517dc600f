#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ndi_runtime/inprocess/FrameBuffer.h"

namespace ndi_runtime {

// Frame memory used over and over: a sender fills a buffer for each frame it delivers, every
// receiver it delivers to holds the buffer until it drops or frees the frame, and then the
// buffer serves a later frame. Once each buffer has seen the largest frame of a stream no
// memory is allocated. Holds are counted under the pool's lock, so a buffer is written again
// only after every reader let go of it.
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
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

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

    mutable std::mutex lock;
    std::vector<std::unique_ptr<Slot>> slots;
};

}  // namespace ndi_runtime
