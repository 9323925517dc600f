#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Draws on an X screen through a connection of its own, as an application would: a
// full-screen window that shows either the demo's moving picture (a sliding bar and, in
// the top-left corner, the frame number as 24 black or white squares, so the receiving
// side can tell which frame it got) or pixels given by the caller.
class ScreenPainter {
public:
    static constexpr int MarkerBits = 24;
    static constexpr int MarkerSquare = 16;

    ScreenPainter() = default;
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Connects to `display` (empty: $DISPLAY) and maps the window.
    bool open(const std::string& display, std::string& error);
    // Draws frame `frame` and waits until the server has executed it.
    bool paint(uint32_t frame);
    // Puts `width` x `height` BGRX pixels at the top left and waits until the server has
    // them.
    bool draw(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels);

    // Reads the frame number back from BGRA texels of a captured screen; false for a screen
    // that shows no painted frame.
    static bool decodeMarker(const uint8_t* texels, uint32_t width, uint32_t height,
                             uint32_t& frame);

private:
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace host
