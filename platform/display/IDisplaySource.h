#pragma once

#include <cstdint>

#include "platform/display/DisplayStatus.h"
#include "platform/display/DisplayTypes.h"

namespace korvel::display {

// One opened output: hands out each new image of it, and every change of the pointer. Used
// by one thread at a time. Released, it lets go of everything it holds on the platform (the
// duplication and its device, the X connection); every frame it handed out is released
// before.
//
// A frame's pixels are memory the source keeps, in one of a fixed number of frame memories
// (the number asked for at opening): a caller may hold that many frames at once, the last
// one kept to be read again while the next is acquired into another memory, or one per
// buffer of a sender's queue, sent from where the source put them (X11: a shared-memory
// segment the server writes; Windows: a mapped staging texture) until the sender lets go.
class IDisplaySource {
public:
    virtual ~IDisplaySource() = default;

    // The output as it was found at opening.
    virtual const OutputInfo& output() const = 0;

    // Waits up to `timeoutMs` for a new image or a change of the pointer. None: `frame`
    // holds it (a pointer-only change holds no memory, but is released all the same).
    // Timeout: nothing changed. Lost or AcquireFailed: the source is of no further use. A
    // skipped frame's kind (frameSkipped()): that frame could not be read, the next may be.
    // With every frame memory held, AcquireFailed (DXGI_ERROR_INVALID_CALL) at once.
    virtual DisplayStatus acquireNextFrame(uint32_t timeoutMs, Frame& frame) = 0;

    // Gives the frame's memory back; its pixels may be overwritten from then on.
    virtual void releaseFrame(const Frame& frame) = 0;
};

}  // namespace korvel::display
