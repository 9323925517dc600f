#include "host/ScreenPainter.h"

#include <algorithm>
#include <cstdlib>

namespace host {

ScreenPainter::~ScreenPainter() {
    if (connection) {
        xcb_disconnect(connection);
    }
}

bool ScreenPainter::open(const std::string& display, std::string& error) {
    int screenNumber = 0;
    connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        error = "cannot connect to the X display " +
                (display.empty() ? std::string("$DISPLAY") : display);
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    xcb_screen_t* screen = it.data;
    width = screen->width_in_pixels;
    height = screen->height_in_pixels;
    depth = screen->root_depth;
    window = xcb_generate_id(connection);
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    gc = xcb_generate_id(connection);
    uint32_t gcValues[] = {screen->white_pixel, 0};
    xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

bool ScreenPainter::paint(uint32_t frame) {
    if (!connection || xcb_connection_has_error(connection)) {
        return false;
    }
    auto fill = [&](uint32_t colour, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t rect{x, y, w, h};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &rect);
    };
    // One frame at a time, as a display shows them: with the server grabbed no other client
    // is served between the requests of one paint. Without it a capture now and then read a
    // screen with the background of a frame and no marker yet (a 3840x2160 paint waits for
    // the server up to 16 ms).
    xcb_grab_server(connection);
    // Background slowly cycling through colours, a bar sliding across it.
    uint32_t phase = frame % 256;
    fill(0x202020u + (phase << 16) + ((255 - phase) << 0), 0, 0, uint16_t(width), uint16_t(height));
    uint32_t barWidth = width / 10;
    auto barX = int16_t((frame * 8) % (width + barWidth)) - int16_t(barWidth);
    fill(0xf0c040u, barX, int16_t(height / 3), uint16_t(barWidth), uint16_t(height / 3));
    for (int bit = 0; bit < MarkerBits; ++bit) {
        fill((frame >> bit) & 1 ? 0xffffffu : 0x000000u, int16_t(bit * MarkerSquare), 0,
             MarkerSquare, MarkerSquare);
    }
    xcb_ungrab_server(connection);
    // A round trip: the frame is on the screen when this returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

bool ScreenPainter::draw(uint32_t pixelsWidth, uint32_t pixelsHeight,
                         const std::vector<uint8_t>& pixels) {
    if (!connection || xcb_connection_has_error(connection) ||
        pixels.size() < size_t(pixelsWidth) * pixelsHeight * 4) {
        return false;
    }
    // In bands that fit any request limit.
    for (uint32_t row = 0; row < pixelsHeight; row += 32) {
        const uint32_t rows = std::min<uint32_t>(32, pixelsHeight - row);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(pixelsWidth),
                      uint16_t(rows), 0, int16_t(row), 0, depth, rows * pixelsWidth * 4,
                      pixels.data() + size_t(row) * pixelsWidth * 4);
    }
    // A round trip: the pixels are on the screen when this returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

bool ScreenPainter::decodeMarker(const uint8_t* texels, uint32_t width, uint32_t height,
                                 uint32_t& frame) {
    if (width < uint32_t(MarkerBits * MarkerSquare) || height < uint32_t(MarkerSquare)) {
        return false;
    }
    frame = 0;
    uint32_t y = MarkerSquare / 2;
    for (int bit = 0; bit < MarkerBits; ++bit) {
        uint32_t x = uint32_t(bit * MarkerSquare + MarkerSquare / 2);
        const uint8_t* p = texels + (size_t(y) * width + x) * 4;
        int brightness = p[0] + p[1] + p[2];
        if (brightness > 3 * 200) {
            frame |= 1u << bit;
        } else if (brightness > 3 * 55) {
            return false;  // neither black nor white: not a marker
        }
    }
    // Painted frames count from 1: all black is the screen before the first paint.
    return frame != 0;
}

}  // namespace host
