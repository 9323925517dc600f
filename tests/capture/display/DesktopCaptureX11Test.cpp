// DesktopCapture on a private Xvfb: what is drawn on the screen arrives in the sender's
// queue byte for byte (opaque), the pointer is drawn where it is, and a server that dies
// and comes back is captured again by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/DesktopCapture.h"
#include "host/ScreenPainter.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/capture/display/TestPicture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XPointer.h"
#include "tests/support/XvfbServer.h"

using korvel::display::X11DisplayBackend;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Info;
using korvel::test::XPointer;
using korvel::test::XvfbServer;
using namespace std::chrono_literals;

namespace {

// The picture as it is sent: every pixel opaque.
std::vector<uint8_t> opaque(std::vector<uint8_t> pixels) {
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 0xFF;
    }
    return pixels;
}

bool sameBytes(const Buffer& frame, const std::vector<uint8_t>& pixels) {
    return static_cast<size_t>(frame.getBufferSize()) == pixels.size() &&
           std::equal(pixels.begin(), pixels.end(), static_cast<const uint8_t*>(frame.getBuffer()));
}

// The next frame that shows `pixels`, waiting through the ones drawn in bands before it.
bool frameShows(CaptureTestSender& target, const std::vector<uint8_t>& pixels) {
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<Buffer> next = target.nextFrame(2s);
        if (!next) {
            return false;
        }
        if (sameBytes(*next, pixels)) {
            return true;
        }
    }
    return false;
}

// Pixels of the frame that differ from `background`, and how far from (x, y) the farthest
// lies.
struct Marks {
    int count = 0;
    int farthest = 0;
};

Marks marksAround(const Buffer& frame, uint32_t background, int x, int y) {
    Marks marks;
    const auto* bytes = static_cast<const uint8_t*>(frame.getBuffer());
    for (int row = 0; row < frame.getHeight(); ++row) {
        for (int column = 0; column < frame.getWidth(); ++column) {
            uint32_t value;
            std::memcpy(&value, bytes + static_cast<size_t>(row) * frame.getStride() + column * 4,
                        4);
            if (value != background) {
                ++marks.count;
                marks.farthest =
                    std::max({marks.farthest, std::abs(column - x), std::abs(row - y)});
            }
        }
    }
    return marks;
}

}  // namespace

TEST(DesktopCaptureX11, CapturesWhatIsDrawnOnTheScreen) {
    korvel::test::LogCapture log;
    XvfbServer server(320, 200);
    XPointer pointer(server.display());
    ASSERT_TRUE(pointer.hide());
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
    EXPECT_EQ(frame->getWidth(), 320);
    EXPECT_TRUE(sameBytes(*frame, opaque(first))) << "the screen's pixels, alpha 255";

    const std::vector<uint8_t> second = testPicture(320, 200, 101);
    ASSERT_TRUE(painter.draw(320, 200, second));
    // Drawing in bands may give a frame per band; the last one holds the whole picture.
    EXPECT_TRUE(frameShows(target, opaque(second)));
    capture.stop();
}

// The X server keeps the pointer out of the root window's image: the capture draws the
// cursor's picture in, where the pointer is when the frame is taken.
TEST(DesktopCaptureX11, ThePointerIsDrawnWhereItIs) {
    XvfbServer server(320, 200);
    host::ScreenPainter painter;
    std::string error;
    ASSERT_TRUE(painter.open(server.display(), error)) << error;
    const std::vector<uint8_t> grey(320 * 200 * 4, 0x80);
    const uint32_t background = 0xFF808080u;
    XPointer user(server.display());
    ASSERT_TRUE(user.moveTo(100, 60));
    ASSERT_TRUE(painter.draw(320, 200, grey));

    CaptureTestSender target;
    DesktopCapture capture(std::make_shared<X11DisplayBackend>(server.display()));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    Marks marks = marksAround(*frame, background, 100, 60);
    EXPECT_GT(marks.count, 10) << "the server's cursor";
    EXPECT_LE(marks.farthest, 32) << "around the hot spot";

    ASSERT_TRUE(user.moveTo(250, 150));
    const std::vector<uint8_t> darker(320 * 200 * 4, 0x70);
    ASSERT_TRUE(painter.draw(320, 200, darker));
    bool moved = false;
    for (int i = 0; i < 20 && !moved; ++i) {
        frame = target.nextFrame(2s);
        ASSERT_NE(frame, nullptr);
        marks = marksAround(*frame, 0xFF707070u, 250, 150);
        moved = marks.count > 10 && marks.farthest <= 32;
    }
    EXPECT_TRUE(moved) << "drawn at its new place only";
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

// A dead server loses the source; the thread tries again, silently, while there is none (a
// stop then ends it at once) and captures the server that comes back on the display.
TEST(DesktopCaptureX11, AServerThatDiesAndComesBackIsCapturedAgainByItself) {
    korvel::test::LogCapture log;
    XvfbServer server(320, 200);
    CaptureTestSender target;
    DesktopCapture capture(std::make_shared<X11DisplayBackend>(server.display()));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    ASSERT_NE(target.nextFrame(5s), nullptr);

    server.kill();
    ASSERT_TRUE(korvel::test::waitUntil(
        [&] {
            return log.contains(Error, "Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST");
        },
        5s));
    std::this_thread::sleep_for(1s);  // a few tries against no server
    EXPECT_EQ(log.count("Desktop Duplication failed with"), 1u);
    EXPECT_EQ(log.count("Failed to create D3D device"), 0u);
    EXPECT_TRUE(capture.isRunning());

    server.restart();
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(korvel::test::waitUntil(
        [&] { return log.contains(Info, "Desktop Duplication set up again for screen"); }, 10s));
    // Connected only now: libXau hands every connecting thread one buffer of its own (see
    // X11Connection::open), and the capture thread connects while it tries.
    host::ScreenPainter painter;
    std::string error;
    ASSERT_TRUE(painter.open(server.display(), error)) << error;
    XPointer pointer(server.display());
    ASSERT_TRUE(pointer.hide());
    const std::vector<uint8_t> picture = testPicture(320, 200, 7);
    ASSERT_TRUE(painter.draw(320, 200, picture));
    EXPECT_TRUE(frameShows(target, opaque(picture)));

    // Dead again, and stopped while it tries.
    server.kill();
    ASSERT_TRUE(korvel::test::waitUntil(
        [&] { return log.count("Desktop Duplication failed with") == 2; }, 5s));
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    capture.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}
