#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

// A client of its own that draws on the X root window, as an application would.
class ScreenPainter {
public:
    explicit ScreenPainter(const std::string& display);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Puts BGRX pixels (X = 0) at the top left and waits until the server has them.
    void draw(int width, int height, const std::vector<uint8_t>& pixels);

    // Every pixel of a row differs from its neighbours; `seed` changes all of them.
    static std::vector<uint8_t> pattern(int width, int height, uint8_t seed);

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_gcontext_t m_gc;
};
