#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/FrameBuffer.h"

namespace ndi_runtime {

// Frame memory used over and over: a sender fills a buffer for each frame it delivers, every
// receiver it delivers to holds the buffer until it drops or frees the frame, and then the
// buffer serves a later frame. Once each buffer has seen the largest frame of a stream no
// memory is allocated. Holds are counted under the pool's lock, so a buffer is written again
// only after every reader let go of it.
//
// A sender may also lend its caller's own memory (a frame sent asynchronously, which the caller
// keeps unchanged until its next send): the receivers' leases then read it in place, and no
// copy is made. When the loan ends, the holders that have not taken the frame out yet get a
// copy from the pool, and those reading the caller's memory are waited for.
//
// A stream of large frames always has one buffer more ready than it holds: when the last free
// one is taken, a thread of the pool's own makes the next (two more at a stream's first frame).
// A stream of large loans has one ready too, for the copy at a loan's end.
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

        // Where the pixels are now: for a loan the lender's memory, or the copy made when
        // the loan ended.
        uint8_t* data() const;
        explicit operator bool() const { return slot != nullptr; }
        void reset();

        // data(), for a reader that takes the frame out and reads it until this lease lets
        // go: a loan's memory handed out so counts as read, and the loan's end waits for it.
        uint8_t* handOut();
        // What handOut() gave; null before.
        uint8_t* handedOut() const { return given; }

    private:
        friend class FramePool;
        Lease(std::shared_ptr<FramePool> pool, Slot* slot);

        std::shared_ptr<FramePool> pool;
        Slot* slot = nullptr;
        uint8_t* given = nullptr;
        // handOut() gave the lender's memory.
        bool readsLoan = false;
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
    // Lends the `size` bytes at `data` to the lease returned and its copies, which read them in
    // place. The lender keeps them unchanged until it ends the loan with reclaim().
    Lease lend(const uint8_t* data, size_t size);
    // Ends the loan that `loan` (from lend()) holds, and releases it: holders that have not
    // handed the memory out yet are given a copy of it in a buffer of this pool; those that
    // have are waited for, at most `limit`. False when the limit passed with the memory still
    // handed out: those holders go on reading the lender's memory.
    bool reclaim(Lease& loan, std::chrono::milliseconds limit);
    // Buffers the pool owns, held or not.
    size_t buffers() const;

private:
    struct Slot {
        korvel::os::FrameBuffer buffer{0};
        size_t holders = 0;
        // A loan: the lender's memory. Once the loan ended, holders that had not read it find
        // the pixels in `copy` (a buffer slot this slot holds once), if one was needed.
        bool isLoan = false;
        uint8_t* lent = nullptr;
        size_t lentSize = 0;
        Slot* copy = nullptr;
        // Holders that handed the lender's memory out.
        size_t readers = 0;
    };

    void hold(Slot* slot);
    void release(Slot* slot, bool readsLoan);
    // Called with `lock` held.
    uint8_t* dataLocked(const Slot* slot) const;
    // Called with `lock` held.
    bool hasFree(size_t size) const;
    void makeAhead();
    // Has the pool's thread make a buffer of `size` ahead, and `extra` more; called with
    // `lock` held.
    void wantAhead(size_t size, size_t extra);

    mutable std::mutex lock;
    std::vector<std::unique_ptr<Slot>> slots;
    // Slots of loans, used again once nobody holds them.
    std::vector<std::unique_ptr<Slot>> loans;
    std::condition_variable loanRead;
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
