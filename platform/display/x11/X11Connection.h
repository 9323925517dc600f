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
    xcb_visualid_t rootVisual() const { return visual; }
    // Of the root depth's image format; 0 when the server names none.
    uint8_t bitsPerPixel() const { return pixelBits; }
    uint8_t scanlinePad() const { return padBits; }
    bool hasShm() const { return shmPresent; }
    // The server can draw into pixmaps in shared memory.
    bool hasShmPixmaps() const { return shmPixmapsPresent; }
    uint8_t shmOpcode() const { return shmMajor; }
    bool hasDamage() const { return damagePresent; }
    uint8_t damageEventBase() const { return firstDamageEvent; }
    uint8_t damageOpcode() const { return damageMajor; }
    // RENDER 0.6 or later (pictures of windows and pixmaps, Composite).
    bool hasRender() const { return renderPresent; }
    uint8_t renderOpcode() const { return renderMajor; }
    // The file descriptor of the connection's socket.
    int descriptor() const { return xcb_get_file_descriptor(connection); }
    bool hasMonitors() const { return monitorsPresent; }
    // XFixes 2 or later: the pointer's image can be read.
    bool hasXFixes() const { return xfixesPresent; }
    uint8_t xfixesEventBase() const { return firstXFixesEvent; }
    uint8_t xfixesOpcode() const { return xfixesMajor; }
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
    xcb_visualid_t visual = 0;
    uint8_t pixelBits = 0;
    uint8_t padBits = 0;
    bool shmPresent = false;
    bool shmPixmapsPresent = false;
    uint8_t shmMajor = 0;
    bool damagePresent = false;
    uint8_t firstDamageEvent = 0;
    uint8_t damageMajor = 0;
    bool renderPresent = false;
    uint8_t renderMajor = 0;
    bool monitorsPresent = false;
    bool xfixesPresent = false;
    uint8_t firstXFixesEvent = 0;
    uint8_t xfixesMajor = 0;
};

}  // namespace korvel::display
