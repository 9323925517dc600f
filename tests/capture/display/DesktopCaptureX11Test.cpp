// DesktopCapture on a private Xvfb: what is drawn on the screen arrives in the
// sender's queue byte for byte, and a server that dies ends only the capture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/DesktopCapture.h"
#include "host/ScreenPainter.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/capture/display/TestPicture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XvfbServer.h"

using korvel::display::X11DisplayBackend;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::test::XvfbServer;
using namespace std::chrono_literals;

namespace {

bool sameBytes(const Buffer& frame, const std::vector<uint8_t>& pixels) {
    return static_cast<size_t>(frame.getBufferSize()) == pixels.size() &&
           std::equal(pixels.begin(), pixels.end(), static_cast<const uint8_t*>(frame.getBuffer()));
}

}  // namespace

TEST(DesktopCaptureX11, CapturesWhatIsDrawnOnTheScreen) {
    korvel::test::LogCapture log;
    XvfbServer server(320, 200);
    host::ScreenPainter painter;
    std::string error;
    ASSERT_TRUE(painter.open(server.display(), error)) << error;
    const std::vector<uint8_t> first = testPicture(320, 200, 0);
    ASSERT_TRUE(painter.draw(320, 200, first));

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

    const std::vector<uint8_t> second = testPicture(320, 200, 101);
    ASSERT_TRUE(painter.draw(320, 200, second));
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

    // Setting capture up again on the dead server fails with a message, not a crash: the
    // removed device is made anew, which finds no server.
    EXPECT_FALSE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Debug, "D3D device removed (DXGI_ERROR_DEVICE_REMOVED)"));
    EXPECT_TRUE(log.contains(Error, "Failed to set up Desktop Duplication: No D3DDevice"));
}
