// DesktopCapture on a private Xvfb: what is drawn on the screen arrives in the
// sender's queue byte for byte, and a server that dies ends only the capture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "capture/DesktopCapture.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XvfbServer.h"

using korvel::display::X11DisplayBackend;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::test::XvfbServer;
using namespace std::chrono_literals;

namespace {

// Draws BGRX pixels (X = 0) on the root window from a client of its own.
void draw(const std::string& display, int width, int height, const std::vector<uint8_t>& pixels) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    for (int row = 0; row < height; row += 32) {
        const int rows = std::min(32, height - row);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(row), 0, 24,
                      static_cast<uint32_t>(rows * width * 4),
                      pixels.data() + static_cast<size_t>(row) * width * 4);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

std::vector<uint8_t> pattern(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y + 2 * seed);
            p[2] = static_cast<uint8_t>(x * y + seed);
            p[3] = 0;
        }
    }
    return pixels;
}

bool sameBytes(const Buffer& frame, const std::vector<uint8_t>& pixels) {
    return static_cast<size_t>(frame.getBufferSize()) == pixels.size() &&
           std::equal(pixels.begin(), pixels.end(), static_cast<const uint8_t*>(frame.getBuffer()));
}

}  // namespace

TEST(DesktopCaptureX11, CapturesWhatIsDrawnOnTheScreen) {
    korvel::test::LogCapture log;
    XvfbServer server(320, 200);
    const std::vector<uint8_t> first = pattern(320, 200, 0);
    draw(server.display(), 320, 200, first);

    CaptureTestSender target;
    DesktopCapture capture(std::make_shared<X11DisplayBackend>(server.display()));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for screen"));
    target.start(capture);

    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getHeight(), 200);
    EXPECT_EQ(frame->getStride(), 320 * 4);
    EXPECT_TRUE(sameBytes(*frame, first));

    const std::vector<uint8_t> second = pattern(320, 200, 101);
    draw(server.display(), 320, 200, second);
    // Drawing in bands may give a frame per band; the last one holds the whole picture.
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        std::shared_ptr<Buffer> next = target.nextFrame(2s);
        ASSERT_NE(next, nullptr);
        seen = sameBytes(*next, second);
    }
    EXPECT_TRUE(seen);
    capture.stop();
}

TEST(DesktopCaptureX11, MonitorNotOnTheScreenIsNotFound) {
    XvfbServer server(64, 64);
    DesktopCapture capture(std::make_shared<X11DisplayBackend>(server.display()));
    try {
        capture.setupDuplication(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x7fffff)));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to get monitor from adapter");
    }
}

TEST(DesktopCaptureX11, ServerDyingMidCaptureEndsTheThreadWithTheFailureLine) {
    korvel::test::LogCapture log;
    XvfbServer server(320, 200);
    CaptureTestSender target;
    DesktopCapture capture(std::make_shared<X11DisplayBackend>(server.display()));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    ASSERT_NE(target.nextFrame(5s), nullptr);

    server.kill();
    const auto before = std::chrono::steady_clock::now();
    capture.captureThread->join();  // ends by itself, without a stop
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(log.contains(Error, "Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST"));
    capture.stop();

    // Setting capture up again on the dead server fails with a message, not a crash.
    EXPECT_THROW(capture.setupDuplication(nullptr), std::runtime_error);
}
