/*
 * Chooses the next buffer to fill by trying locks first, and waits only if the slot's buffer and
 * all spare ones are taken.
 */
#include "capture/CaptureBuffers.h"

#include <mutex>

#include "ndi/buffers/Buffer.h"

namespace {

// In no queue slot and not kept by the sender: only our list refers to it.
bool heldByNobodyElse(const std::shared_ptr<Buffer>& buffer) {
    // The one reference is the list's own, so callers must loop by reference: a copied pointer
    // would raise the count to 2.
    return buffer.use_count() == 1;
}

}  // namespace

std::shared_ptr<Buffer> CaptureBuffers::lockForFilling(const std::shared_ptr<Buffer>& slotBuffer) {
    if (slotBuffer && slotBuffer->tryLock()) {
        return slotBuffer;
    }
    for (const std::shared_ptr<Buffer>& own : buffers) {
        if (heldByNobodyElse(own) && own->tryLock()) {
            return own;
        }
    }
    if (slotBuffer) {
        slotBuffer->lock();
        return slotBuffer;
    }
    buffers.push_back(std::make_shared<Buffer>());
    buffers.back()->lock();
    return buffers.back();
}

void CaptureBuffers::prepare(unsigned int height, unsigned int stride, size_t count) {
    for (const std::shared_ptr<Buffer>& own : buffers) {
        if (heldByNobodyElse(own) && own->tryLock()) {
            // Adopts the lock tryLock() took, so it is released even if create() throws.
            std::unique_lock<Buffer> filling(*own, std::adopt_lock);
            own->create(height, stride);
        }
    }
    while (buffers.size() < count) {
        auto made = std::make_shared<Buffer>();
        made->create(height, stride);
        buffers.push_back(std::move(made));
    }
}
