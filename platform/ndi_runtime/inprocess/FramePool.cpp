#include "platform/ndi_runtime/inprocess/FramePool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "platform/os/ModuleReference.h"

namespace ndi_runtime {

FramePool::Lease::Lease(std::shared_ptr<FramePool> owner, Slot* held)
    : pool(std::move(owner)), slot(held) {}

FramePool::Lease::Lease(const Lease& other) : pool(other.pool), slot(other.slot) {
    if (slot != nullptr) {
        pool->hold(slot);
    }
}

FramePool::Lease& FramePool::Lease::operator=(const Lease& other) {
    if (this != &other) {
        Lease copy(other);
        *this = std::move(copy);
    }
    return *this;
}

FramePool::Lease::Lease(Lease&& other) noexcept
    : pool(std::move(other.pool)),
      slot(std::exchange(other.slot, nullptr)),
      given(std::exchange(other.given, nullptr)),
      readsLoan(std::exchange(other.readsLoan, false)) {}

FramePool::Lease& FramePool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        pool = std::move(other.pool);
        slot = std::exchange(other.slot, nullptr);
        given = std::exchange(other.given, nullptr);
        readsLoan = std::exchange(other.readsLoan, false);
    }
    return *this;
}

FramePool::Lease::~Lease() {
    reset();
}

uint8_t* FramePool::Lease::data() const {
    if (slot == nullptr) {
        return nullptr;
    }
    if (!slot->isLoan) {
        return slot->buffer.data();
    }
    std::lock_guard<std::mutex> guard(pool->lock);
    return pool->dataLocked(slot);
}

uint8_t* FramePool::Lease::handOut() {
    if (slot == nullptr || !slot->isLoan) {
        given = data();
        return given;
    }
    std::lock_guard<std::mutex> guard(pool->lock);
    given = pool->dataLocked(slot);
    if (!readsLoan && given == slot->lent) {
        readsLoan = true;
        ++slot->readers;
    }
    return given;
}

void FramePool::Lease::reset() {
    if (slot != nullptr) {
        pool->release(slot, readsLoan);
        slot = nullptr;
    }
    given = nullptr;
    readsLoan = false;
    pool.reset();
}

std::shared_ptr<FramePool> FramePool::create() {
    return std::make_shared<FramePool>();
}

FramePool::~FramePool() {
    if (!maker.joinable()) {
        return;
    }
    if (korvel::os::ModuleReference::processIsExiting()) {
        // At process exit no thread is waited for (on Windows the system has ended it
        // already, maybe inside a wait, so neither its lock nor its condition may be touched).
        maker.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }
    aheadWanted.notify_all();
    maker.join();
}

FramePool::Lease FramePool::acquire(size_t size) {
    std::unique_lock<std::mutex> guard(lock);
    // The buffer being made ahead comes sooner than one made now; two made at once hold each
    // other up.
    aheadMade.wait(guard, [this, size] { return makingSize < size || hasFree(size); });
    Slot* free = nullptr;
    for (const auto& slot : slots) {
        if (slot->holders != 0) {
            continue;
        }
        if (slot->buffer.size() >= size) {
            free = slot.get();
            break;
        }
        if (free == nullptr) {
            free = slot.get();
        }
    }
    if (free == nullptr) {
        slots.push_back(std::make_unique<Slot>());
        free = slots.back().get();
    }
    // Held from here, so nobody else looks at its buffer while it is made anew below.
    free->holders = 1;
    const bool grows = free->buffer.size() < size;
    if (size >= MadeAheadFrom && !hasFree(size)) {
        // A stream of a new size takes several buffers within its first frames (the frame
        // sent, the one each receiver keeps, the one it hands out): made one after the other
        // as they are needed, each held a 3840x2160 stream up for 15-50 ms.
        wantAhead(size, size > largestMade ? 1 : 0);
    }
    largestMade = std::max(largestMade, size);
    if (grows) {
        // A larger frame than this buffer has seen: its memory is replaced once. Made without
        // the lock, beside the one made ahead, and without holding up the readers that give
        // their buffers back meanwhile.
        guard.unlock();
        try {
            free->buffer = korvel::os::FrameBuffer(size);
        } catch (...) {
            guard.lock();
            free->holders = 0;
            throw;
        }
    }
    return Lease(shared_from_this(), free);
}

void FramePool::wantAhead(size_t size, size_t extra) {
    aheadExtra = std::max(aheadExtra, extra);
    aheadSize = std::max(aheadSize, size);
    if (!maker.joinable()) {
        try {
            // The thread keeps the runtime's module loaded while it runs (see
            // ModuleReference): its end never waits for a library being unloaded.
            maker = std::thread([this, module = korvel::os::ModuleReference::acquire()]() mutable {
                makeAhead();
                module.releaseAndEndThread();
            });
        } catch (const std::system_error&) {
            // No thread: the next buffer is made when it is needed, as without one.
            aheadSize = 0;
            aheadExtra = 0;
        }
    }
    aheadWanted.notify_one();
}

FramePool::Lease FramePool::lend(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    // A loan that ends while a receiver has not taken its frame out yet gives that receiver
    // a copy: a buffer for it is kept ready. Made then, a 3840x2160 buffer held the sender up
    // for 40-80 ms, and the frames behind it were lost.
    if (size >= MadeAheadFrom && !hasFree(size) && makingSize < size) {
        wantAhead(size, 0);
    }
    // The copy is a frame of this stream, not the first of a new one.
    largestMade = std::max(largestMade, size);
    Slot* free = nullptr;
    for (const auto& slot : loans) {
        if (slot->holders == 0) {
            free = slot.get();
            break;
        }
    }
    if (free == nullptr) {
        loans.push_back(std::make_unique<Slot>());
        free = loans.back().get();
        free->isLoan = true;
    }
    free->holders = 1;
    // Only read through the leases; the frame record it comes from is const.
    free->lent = const_cast<uint8_t*>(data);
    free->lentSize = size;
    free->copy = nullptr;
    free->readers = 0;
    return Lease(shared_from_this(), free);
}

bool FramePool::reclaim(Lease& loan, std::chrono::milliseconds limit) {
    Slot* const slot = loan.slot;
    if (slot == nullptr || !slot->isLoan) {
        loan.reset();
        return true;
    }
    std::unique_lock<std::mutex> guard(lock);
    // Beside the loan itself and the readers, holders have not taken the frame out yet (it
    // waits in a receiver's queue): they read a copy from now on.
    if (slot->copy == nullptr && slot->holders > 1 + slot->readers) {
        guard.unlock();
        Lease copy = acquire(slot->lentSize);
        std::memcpy(copy.data(), slot->lent, slot->lentSize);
        guard.lock();
        // The loan's slot keeps the copy's hold until its last holder goes.
        slot->copy = std::exchange(copy.slot, nullptr);
    }
    const bool returned = loanRead.wait_for(guard, limit, [slot] { return slot->readers == 0; });
    guard.unlock();
    loan.reset();
    return returned;
}

uint8_t* FramePool::dataLocked(const Slot* slot) const {
    if (!slot->isLoan) {
        return slot->buffer.data();
    }
    return slot->copy != nullptr ? slot->copy->buffer.data() : slot->lent;
}

bool FramePool::hasFree(size_t size) const {
    for (const auto& slot : slots) {
        if (slot->holders == 0 && slot->buffer.size() >= size) {
            return true;
        }
    }
    return false;
}

void FramePool::makeAhead() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        aheadWanted.wait(guard, [this] { return closing || aheadSize != 0; });
        if (closing) {
            return;
        }
        const size_t size = aheadSize;
        makingSize = size;
        guard.unlock();
        std::unique_ptr<Slot> made;
        try {
            made = std::make_unique<Slot>();
            made->buffer = korvel::os::FrameBuffer(size);
        } catch (const std::bad_alloc&) {
            made.reset();
        }
        guard.lock();
        makingSize = 0;
        bool madeOne = made != nullptr;
        if (madeOne) {
            try {
                slots.push_back(std::move(made));
            } catch (const std::bad_alloc&) {
                // The list could not grow: the buffer goes, as if it could not be made.
                madeOne = false;
            }
        }
        // Out of memory: the sender's own attempt reports it.
        if (!madeOne) {
            aheadSize = 0;
            aheadExtra = 0;
        } else if (aheadExtra > 0) {
            --aheadExtra;
        } else if (hasFree(aheadSize)) {
            aheadSize = 0;
        }
        aheadMade.notify_all();
    }
}

size_t FramePool::buffers() const {
    std::lock_guard<std::mutex> guard(lock);
    return slots.size();
}

void FramePool::hold(Slot* slot) {
    std::lock_guard<std::mutex> guard(lock);
    ++slot->holders;
}

void FramePool::release(Slot* slot, bool readsLoan) {
    std::lock_guard<std::mutex> guard(lock);
    --slot->holders;
    if (readsLoan && --slot->readers == 0) {
        loanRead.notify_all();
    }
    if (slot->isLoan && slot->holders == 0) {
        // Nobody reads the lender's memory or the copy any more: the slot serves a new loan.
        if (slot->copy != nullptr) {
            --slot->copy->holders;
            slot->copy = nullptr;
        }
        slot->lent = nullptr;
        slot->lentSize = 0;
    }
}

}  // namespace ndi_runtime
