/*
 * Allocates a frame's bytes with malloc, so they start uninitialised, and throws std::bad_alloc
 * when that fails; size 0 allocates nothing.
 */
#include "platform/ndi_runtime/inprocess/FrameBuffer.h"

#include <cstdlib>
#include <new>

namespace ndi_runtime {

FrameBuffer::FrameBuffer(size_t size) : length(size) {
    if (size == 0) {
        return;
    }
    bytes.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (!bytes) {
        throw std::bad_alloc();
    }
}

void FrameBuffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

}  // namespace ndi_runtime
