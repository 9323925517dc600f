#pragma once

#include <xcb/xcb.h>

#include <string>

#include "platform/display/DisplayTypes.h"

namespace korvel::display {

// A monitor of the X screen as the server lists it: the handle the host passes
// to choose it, its name and where it lies on the root window.
struct X11Monitor {
    HMONITOR handle = nullptr;
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace korvel::display
