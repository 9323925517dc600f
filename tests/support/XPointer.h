#pragma once

#include <xcb/xcb.h>

#include <string>

namespace korvel::test {

// The mouse pointer of a private X server, as a user would move it, or out of the picture
// for a test that compares what was drawn with what was captured. Holds a connection of its
// own while it lives: the server takes back a cursor when its client goes.
class XPointer {
public:
    explicit XPointer(const std::string& display);
    ~XPointer();
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // Gives the root window a fully transparent cursor: captured frames show nothing of it.
    bool hide();
    // Puts the pointer's hot spot at (x, y) of the root window.
    bool moveTo(int x, int y);

private:
    // Waits until the server has done everything sent before; false when it is gone.
    bool sync();

    xcb_connection_t* connection;
    xcb_screen_t* screen = nullptr;
};

}  // namespace korvel::test
