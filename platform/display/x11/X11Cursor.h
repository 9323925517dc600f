#pragma once

#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/DisplayTypes.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

// The pointer as one output shows it, read through XFixes: the server's cursor image (the
// image of the root window has no pointer in it) and where it lies. A read is a request and
// its reply, split so that the round trip can be shared with a grab.
class X11Cursor {
public:
    // `output`: where the output lies on the root window.
    X11Cursor(std::shared_ptr<X11Connection> connection, Rect output);
    ~X11Cursor();
    X11Cursor(const X11Cursor&) = delete;
    X11Cursor& operator=(const X11Cursor&) = delete;

    void startRead();
    // Takes the answer: true when the pointer moved, changed its picture or was hidden since
    // the read before. Without XFixes, or when the server will not show its cursor, the
    // pointer is invisible.
    bool finishRead();

    // Its shape's pixels stay valid until a read finds another picture.
    const Pointer& pointer() const { return current; }

private:
    std::shared_ptr<X11Connection> connection;
    Rect output;
    xcb_xfixes_get_cursor_image_cookie_t pending{0};
    bool reading = false;
    bool known = false;
    uint32_t serverSerial = 0;
    // B, G, R, A premultiplied: the server's ARGB words as they lie in memory here.
    std::vector<uint32_t> pixels;
    Pointer current;
};

}  // namespace korvel::display
