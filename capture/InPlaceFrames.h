#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/DisplayTypes.h"
#include "platform/display/IDisplaySource.h"

class Buffer;
class NDISender;
class PointerOverlay;

// Frames sent from where the source put them: each frame memory a source lends (X11: the
// shared-memory segment the server wrote; Windows: the mapped staging texture) is the memory
// of one Buffer of the sender's queue, so the grab is the only copy between the screen and
// the queue. The pointer is drawn in place and a frame not yet opaque is made so in place.
//
// A lent frame stays held (not released to the source, which would grab into it again)
// until nothing but this object refers to its Buffer: the sender's queue and the runtime
// have let go of it. Its Buffer keeps the source's memory in place (keepFrameMemory) as long
// as anyone holds it, after the source is gone too. Used by the capture thread.
class InPlaceFrames {
public:
    // Whether `frame` can be sent from its own memory: writable, upright, lent by `source`.
    static bool canSend(korvel::display::IDisplaySource& source,
                        const korvel::display::Frame& frame);

    // Finishes `frame` in place (opaque, the pointer drawn in) and commits it to `sender`'s
    // queue, waiting for room there. The frame is held from now on. False when its Buffer
    // is in use after all (nothing committed: the caller copies it).
    bool send(korvel::display::IDisplaySource& source, const korvel::display::Frame& frame,
              PointerOverlay& pointer, NDISender& sender);

    // Gives back to `source` every frame whose Buffer nobody else holds, except the one in
    // `keepSlot` (the last image, sent again while the screen is still).
    void releaseUnused(korvel::display::IDisplaySource& source, uint32_t keepSlot);
    // Gives back every frame whose Buffer nobody else holds, the last image's too; the
    // others stay held until a later call finds them free.
    void releaseAll(korvel::display::IDisplaySource& source);
    // Forgets the source: its frames went with it. Buffers held elsewhere keep their memory.
    void forget();
    // How many frames are held.
    size_t held() const;

private:
    struct Entry {
        // The memory the buffer lies in, kept while the buffer is.
        std::shared_ptr<void> memory;
        std::shared_ptr<Buffer> buffer;
        korvel::display::Frame frame;
        bool held = false;
    };

    std::vector<Entry> entries;
};
