#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/XvfbServer.h"

namespace korvel::test {

// A private X server whose screen can change size, as a real display's mode does: a
// resizable Xephyr shown on a private Xvfb. Its screen takes the sizes of RandR's list
// (xrandr -s). Both servers are stopped by their process ids when the object goes.
class XephyrServer {
public:
    // Throws std::runtime_error when a server does not come up within a few seconds.
    XephyrServer(int width, int height);
    ~XephyrServer();
    XephyrServer(const XephyrServer&) = delete;
    XephyrServer& operator=(const XephyrServer&) = delete;

    // ":N", for xcb_connect or DISPLAY.
    const std::string& display() const { return displayName; }

    // Changes the screen size through the xrandr tool; true when it worked.
    bool resize(int width, int height) const;

private:
    XvfbServer host;
    pid_t process = -1;
    std::string displayName;
};

}  // namespace korvel::test
