#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/DisplayTypes.h"

namespace korvel::display {

// One XCB connection to an X server and what the display layer needs to know of
// its screen. XCB, not Xlib: a dead server then shows as a connection error
// instead of ending the process.
class X11Connection {
public:
    // Null when the server cannot be reached; an empty name means the DISPLAY variable.
    static std::shared_ptr<X11Connection> open(const std::string& displayName);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection; }
    xcb_window_t root() const { return rootWindow; }
    uint16_t screenWidth() const { return widthInPixels; }
    uint16_t screenHeight() const { return heightInPixels; }
    uint8_t rootDepth() const { return depth; }
    // Of the root depth's image format; 0 when the server names none.
    uint8_t bitsPerPixel() const { return pixelBits; }
    uint8_t scanlinePad() const { return padBits; }
    bool hasShm() const { return shmPresent; }
    bool hasDamage() const { return damagePresent; }
    uint8_t damageEventBase() const { return firstDamageEvent; }
    bool hasMonitors() const { return monitorsPresent; }
    // XFixes 2 or later: the pointer's image can be read.
    bool hasXFixes() const { return xfixesPresent; }
    uint8_t xfixesEventBase() const { return firstXFixesEvent; }
    // The server went away or the stream broke: nothing will work again.
    bool failed() const { return xcb_connection_has_error(connection) != 0; }

    // Bytes per row of a full-depth image of `width` pixels.
    uint32_t rowPitch(uint32_t width) const;

    // The screen's monitors as the server lists them now (the server announces no change of
    // the list), or the whole screen as the one output "screen" when it lists none. A
    // monitor's handle is its name atom: unique per monitor, never 0, and the same in every
    // listing of the same server.
    void readOutputs(std::vector<OutputInfo>& outputs);

private:
    explicit X11Connection(xcb_connection_t* connection);
    void queryScreen(int screenNumber);
    void queryExtensions();

    xcb_connection_t* connection;
    xcb_window_t rootWindow = 0;
    uint16_t widthInPixels = 0;
    uint16_t heightInPixels = 0;
    uint8_t depth = 0;
    uint8_t pixelBits = 0;
    uint8_t padBits = 0;
    bool shmPresent = false;
    bool damagePresent = false;
    uint8_t firstDamageEvent = 0;
    bool monitorsPresent = false;
    bool xfixesPresent = false;
    uint8_t firstXFixesEvent = 0;
};

}  // namespace korvel::display
