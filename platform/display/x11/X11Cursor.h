#pragma once

#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/DisplayTypes.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

// The pointer as one output shows it, read through XFixes (the image of the root window has
// no pointer in it): the server's cursor image, read again only after the server announced
// a new one, and where the pointer is, read with every frame. A read is a request and its
// reply, split so that the round trip can be shared with a grab.
class X11Cursor {
public:
    // `output`: where the output lies on the root window. Asks the server to announce
    // changes of the cursor image.
    X11Cursor(std::shared_ptr<X11Connection> connection, Rect output);
    ~X11Cursor();
    X11Cursor(const X11Cursor&) = delete;
    X11Cursor& operator=(const X11Cursor&) = delete;

    // Takes an event the connection received: true when it was the cursor's.
    bool takeEvent(const xcb_generic_event_t& event);

    void startRead();
    // Takes the answer: true when the pointer moved, changed its picture or was hidden since
    // the read before. Without XFixes, or when the server will not show its cursor, the
    // pointer is invisible.
    bool finishRead();

    // Its shape's pixels stay valid until a read finds another picture.
    const Pointer& pointer() const { return current; }

private:
    bool finishImage();
    bool finishPosition();

    std::shared_ptr<X11Connection> connection;
    Rect output;
    xcb_xfixes_get_cursor_image_cookie_t imageRequest{0};
    xcb_query_pointer_cookie_t positionRequest{0};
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
