#include "platform/os/FrameBuffer.h"

#include <cstdlib>
#include <new>

#include "platform/os/FrameMemory.h"

namespace korvel::os {

FrameBuffer::FrameBuffer(size_t size) : bytes(nullptr, Free{size}), length(size) {
    if (size == 0) {
        return;
    }
    bytes.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (!bytes) {
        throw std::bad_alloc();
    }
    FrameMemory::prepare(bytes.get(), size);
}

void FrameBuffer::Free::operator()(uint8_t* p) const {
    FrameMemory::release(p, size);
    std::free(p);
}

}  // namespace korvel::os
