/*
 * Draws BGRX pixels straight onto the root window of an X server over its own connection, and
 * makes seeded pictures to draw. A draw returns only once the server has handled it, so a capture
 * can be checked against the same bytes.
 */
#include "tests/capture/display/ScreenPainter.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

ScreenPainter::ScreenPainter(const std::string& display) {
    m_connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, and that too must be disconnected.
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        throw std::runtime_error("ScreenPainter cannot connect to " + display);
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_gc = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, m_gc, m_root, 0, nullptr);
}

ScreenPainter::~ScreenPainter() {
    xcb_disconnect(m_connection);
}

void ScreenPainter::draw(int width, int height, const std::vector<uint8_t>& pixels) {
    // In bands that fit any request limit.
    for (int row = 0; row < height; row += 32) {
        // A height of 200 gives six bands of 32 rows and a last one of 8, from row 192.
        const int rows = std::min(32, height - row);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_gc,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                      static_cast<int16_t>(row), 0, 24, static_cast<uint32_t>(rows * width * 4),
                      pixels.data() + static_cast<size_t>(row) * width * 4);
    }
    // The reply comes after the server has processed the bands sent before it.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

std::vector<uint8_t> ScreenPainter::pattern(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Sums wrap at 256: x = 300 with seed 9 gives 53.
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y + 2 * seed);
            p[2] = static_cast<uint8_t>(x * y + seed);
            p[3] = 0;
        }
    }
    return pixels;
}
