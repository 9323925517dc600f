#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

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
    // The server went away or the stream broke: nothing will work again.
    bool failed() const { return xcb_connection_has_error(connection) != 0; }

    // Reads the screen's size as it is now (a resize changes it) and drops the events
    // queued until then: they tell of sizes before this one or belong to duplications
    // that are gone. Only while nothing else reads this connection's events; false when
    // the server cannot be reached.
    bool refreshScreen();

    // Bytes per row of a full-depth image of `width` pixels.
    uint32_t rowPitch(uint32_t width) const;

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
};

}  // namespace korvel::display
