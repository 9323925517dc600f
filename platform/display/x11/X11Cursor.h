#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/DisplayTypes.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Wire.h"

namespace korvel::display {

// The pointer as one output shows it, read through XFixes (the image of the root window has
// no pointer in it): the server's cursor image, read again only after the server announced
// a new one, and where the pointer is, read with every frame. A read is a request and its
// reply, split so that the round trip can be shared with a grab; both go over the source's
// X11Wire.
class X11Cursor {
public:
    // `output`: where the output lies on the root window.
    X11Cursor(std::shared_ptr<X11Connection> connection, Rect output);
    X11Cursor(const X11Cursor&) = delete;
    X11Cursor& operator=(const X11Cursor&) = delete;

    // Asks the server to announce changes of the cursor image.
    void selectEvents(X11Wire& wire);
    // Takes an event the connection received: true when it was the cursor's.
    bool takeEvent(const uint8_t* event);

    // Sends the read's request; 0 when there is nothing to read (no XFixes).
    uint64_t startRead(X11Wire& wire);
    // Takes the answer (null: none came): true when the pointer moved, changed its picture
    // or was hidden since the read before. Without XFixes, or when the server will not show
    // its cursor, the pointer is invisible.
    bool finishRead(const uint8_t* reply, size_t size);

    // Its shape's pixels stay valid until a read finds another picture.
    const Pointer& pointer() const { return current; }

private:
    bool finishImage(const uint8_t* reply, size_t size);
    bool finishPosition(const uint8_t* reply);

    std::shared_ptr<X11Connection> connection;
    Rect output;
    bool readingImage = false;
    bool readingPosition = false;
    // The server announced a new image (or none was read yet).
    bool imageStale = true;
    // The hot spot of the image read last.
    int32_t hotX = 0;
    int32_t hotY = 0;
    // B, G, R, A premultiplied: the server's ARGB words as they lie in memory here.
    std::vector<uint32_t> pixels;
    Pointer current;
};

}  // namespace korvel::display
