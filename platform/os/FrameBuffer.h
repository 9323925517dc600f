#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvel::os {

// Uninitialised bytes of a frame. Frames are overwritten in full, so the memory is taken from
// malloc without the zero-fill a vector would pay for, and put in place at once (FrameMemory).
// A size of 0 holds nothing.
class FrameBuffer {
public:
    explicit FrameBuffer(size_t size);

    uint8_t* data() const { return bytes.get(); }
    size_t size() const { return length; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
        size_t size;
    };
    std::unique_ptr<uint8_t, Free> bytes;
    size_t length;
};

}  // namespace korvel::os
