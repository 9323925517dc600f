#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace host {

// Paints a moving picture on an X screen through XCB: a full-screen window with
// a sliding bar and, in the top-left corner, the frame number as 24 black or
// white squares, so the receiving side can tell which frame it got.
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

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // Reads the frame number back from BGRA texels of a captured screen; false for a screen
    // that shows no painted frame.
    static bool decodeMarker(const uint8_t* texels, uint32_t width, uint32_t height,
                             uint32_t& frame);

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

}  // namespace host
