// DesktopCapture over the scripted display: set-up and its failures, the frames the capture
// thread commits to a real sender (upright, opaque, with the pointer, padded rows sent as
// they are), the pointer, losses and the recovery from them, and a still screen re-sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/DesktopCapture.h"
#include "platform/display/DisplayStatus.h"
#include "platform/display/scripted/ScriptedDisplay.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/ndi/sending/RemoteReceiver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

using namespace korvel::display;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Fatal;
using korvel::logging::Info;
using korvel::logging::Verbose;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

HMONITOR monitorHandle(uintptr_t value) {
    return reinterpret_cast<HMONITOR>(value);
}

const uint8_t* pixelAt(const Buffer& frame, int x, int y) {
    return static_cast<const uint8_t*>(frame.getBuffer()) +
           static_cast<size_t>(y) * frame.getStride() + static_cast<size_t>(x) * 4;
}

uint32_t valueAt(const Buffer& frame, int x, int y) {
    uint32_t value;
    std::memcpy(&value, pixelAt(frame, x, y), 4);
    return value;
}

// A visible pointer whose shape is `width` x `height` pixels at (left, top).
Pointer pointerAt(int32_t left, int32_t top, uint32_t width = 1, uint32_t height = 1,
                  PointerBlend blend = PointerBlend::Alpha) {
    Pointer pointer;
    pointer.visible = true;
    pointer.left = left;
    pointer.top = top;
    pointer.shape.width = width;
    pointer.shape.height = height;
    pointer.shape.pitch = width * 4;
    pointer.shape.blend = blend;
    return pointer;
}

class DesktopCaptureScripted : public ::testing::Test {
protected:
    // Every frame memory the capture took it gave back, and it never held more than two.
    void expectMemoriesUsedRight() const {
        EXPECT_LE(display->mostFramesHeld(), 2);
        EXPECT_EQ(display->count("acquire with every frame memory held"), 0);
        EXPECT_EQ(display->count("release of a frame not held"), 0);
        EXPECT_EQ(display->count("close with frames held"), 0);
    }

    std::shared_ptr<ScriptedDisplay> display = std::make_shared<ScriptedDisplay>();
    korvel::test::LogCapture log;
};

}  // namespace

TEST_F(DesktopCaptureScripted, SetUpReportsEachFailureWithItsLine) {
    struct Case {
        const char* what;
        void (*arrange)(ScriptedDisplay&);
        uintptr_t monitor;
        // Thrown, or else logged at error level (with false returned).
        const char* thrown;
        const char* logged;
        bool deviceMade;
    };
    const Case cases[] = {
        {"no display",
         [](ScriptedDisplay& d) {
             d.setListResult({DisplayError::NoDisplay, E_FAIL});
         },
         0, nullptr, "Failed to set up Desktop Duplication: No D3DDevice", false},
        {"no device for the output",
         [](ScriptedDisplay& d) {
             d.failOpens({DisplayError::NoDisplay, E_FAIL});
         },
         0, nullptr, "Failed to set up Desktop Duplication: No D3DDevice", false},
        {"no adapter",
         [](ScriptedDisplay& d) {
             d.setListResult({DisplayError::NoAdapter, E_FAIL});
         },
         0, "Failed to get IDXGIAdapter from device", nullptr, false},
        {"monitor on no output", [](ScriptedDisplay&) {}, 0x7001,
         "Failed to get monitor from adapter", nullptr, false},
        {"no outputs at all", [](ScriptedDisplay& d) { d.setOutputs({}); }, 0,
         "Failed to get monitor from adapter", nullptr, false},
        {"output without duplication",
         [](ScriptedDisplay& d) {
             d.failOpens({DisplayError::NoDuplicationOutput, E_NOINTERFACE});
         },
         0, "Failed to get IDXGIOutput1", nullptr, true},
        {"duplication refused",
         [](ScriptedDisplay& d) {
             d.failOpens({DisplayError::DuplicationRefused, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE});
         },
         0, nullptr, "Failed to initialize Desktop Duplication (887A0022)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto scripted = std::make_shared<ScriptedDisplay>();
        c.arrange(*scripted);
        DesktopCapture capture(scripted);
        if (c.thrown) {
            try {
                capture.setupDuplication(monitorHandle(c.monitor));
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.thrown);
            }
        } else {
            EXPECT_FALSE(capture.setupDuplication(monitorHandle(c.monitor)));
            EXPECT_TRUE(log.contains(Error, c.logged));
        }
        EXPECT_TRUE(log.contains(Debug, "Setting up Desktop Duplication ... "));
        EXPECT_EQ(log.contains(Debug, "D3D device created"), c.deviceMade);
        if (std::string(c.what).rfind("no d", 0) == 0) {
            EXPECT_TRUE(log.contains(Fatal, "Failed to create D3D device"));
        }
        EXPECT_EQ(capture.source, nullptr);
        EXPECT_EQ(scripted->sourcesOpen(), 0);
        CaptureTestSender target;
        EXPECT_FALSE(capture.start(&target.sender())) << "nothing to capture";
    }
}

// The output is found among the outputs of every adapter, not only the first one's.
TEST_F(DesktopCaptureScripted, OpensTheOutputThatShowsTheMonitorOnAnyAdapter) {
    display->setOutputs({ScriptedDisplay::output(0x1001, "FIRST"),
                         ScriptedDisplay::output(0x1002, "SECOND"),
                         ScriptedDisplay::output(0x2001, "OTHER", 64, 32, 1)});
    DesktopCapture capture(display);

    ASSERT_TRUE(capture.setupDuplication(monitorHandle(0x2001)));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for OTHER"));
    ASSERT_TRUE(capture.setupDuplication(monitorHandle(0x1002)));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for SECOND"));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for FIRST"));
    // Each output opened after the one before was released: one at a time.
    const std::vector<std::string> calls = display->journal();
    const std::vector<std::string> opens = {"open OTHER", "close", "open SECOND", "close",
                                            "open FIRST"};
    std::vector<std::string> openAndClose;
    for (const std::string& call : calls) {
        if (call.rfind("open", 0) == 0 || call == "close") {
            openAndClose.push_back(call);
        }
    }
    EXPECT_EQ(openAndClose, opens);
    EXPECT_EQ(display->sourcesOpen(), 1);
    capture.releaseDevice();
    EXPECT_EQ(display->sourcesOpen(), 0);
}

// Rows padded past their pixels (drivers pad to 64 or 256 bytes) go as they are, with the
// display's own width: no junk columns on the right. Every pixel goes opaque, whatever the
// desktop image's fourth byte held.
TEST_F(DesktopCaptureScripted, SendsTheDisplaysWidthWithTheRowPitchAsLineStrideAndOpaquePixels) {
    display->setRowPadding(64);
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    for (uint8_t fill : {0x11, 0x22, 0x33}) {
        display->pushFrame(fill);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->getHeight(), 32);
        ASSERT_EQ(frame->getStride(), 64 * 4 + 64);
        EXPECT_EQ(frame->getWidth(), 64);
        for (int row = 0; row < 32; ++row) {
            const uint8_t* line = pixelAt(*frame, 0, row);
            ASSERT_EQ(line[0], fill);
            ASSERT_EQ(line[3], 0xFF) << "opaque";
            ASSERT_EQ(line[64 * 4 - 2], fill);
            ASSERT_EQ(line[64 * 4 - 1], 0xFF);
            // The padding comes along untouched.
            ASSERT_EQ(line[64 * 4], fill ^ 0xFF);
            ASSERT_EQ(line[frame->getStride() - 1], fill ^ 0xFF);
        }
    }
    // Another size: buffers of that geometry.
    display->pushFrame(0x55, 80, 16);
    std::shared_ptr<Buffer> resized = target.nextFrame(3s);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->getHeight(), 16);
    EXPECT_EQ(resized->getStride(), 80 * 4 + 64);
    EXPECT_EQ(resized->getWidth(), 80);

    // Sent, the frame is 80 pixels wide with rows of 384 bytes, and a receiver sees the
    // picture alone.
    RemoteReceiver receiver("korvel capture test", NDIlib_recv_color_format_BGRX_BGRA);
    // Its joining has the last frame sent again first.
    std::shared_ptr<Buffer> again = target.nextFrame(3s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pixelAt(*again, 0, 0)[0], 0x55);
    display->pushFrame(0x66, 80, 16);
    ASSERT_TRUE(korvel::test::waitUntil([&] { return target.committed() > 0; }, 3000ms));
    ASSERT_TRUE(target.sender().sendData());
    RemoteReceiver::Video video;
    // Connection metadata comes first.
    ASSERT_TRUE(korvel::test::waitUntil([&] { return receiver.captureVideo(&video, 50); }, 3s));
    ASSERT_EQ(video.xres, 80);
    EXPECT_EQ(video.yres, 16);
    EXPECT_EQ(video.stride, 80 * 4 + 64);
    for (int row = 0; row < video.yres; ++row) {
        for (int x = 0; x < video.xres; ++x) {
            const uint8_t* pixel = &video.pixels[static_cast<size_t>(row) * video.stride + x * 4];
            ASSERT_EQ(pixel[0], 0x66) << x << "," << row;
            ASSERT_EQ(pixel[3], 0xFF) << x << "," << row;
        }
    }
    capture.stop();
    expectMemoriesUsedRight();
}

// A source that lends its memory (X11's shared-memory segments, Windows' mapped staging
// textures) has each upright frame sent from there: made opaque and with the pointer drawn
// in place, held until whoever reads it lets go, never grabbed into meanwhile. An image sent
// again is a copy that shows the pointer where it is then, not where it was drawn.
TEST_F(DesktopCaptureScripted, LentFramesAreSentFromTheSourcesMemoryUntilTheirReadersLetGo) {
    display->setLendsMemory(true);
    display->setRowPadding(64);
    display->setPointer(pointerAt(10, 5), {0xFF, 0xFF, 0xFF, 0xFF});
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    const int memories = target.sender().getWriteBufferCount();

    // Every frame the test takes out of the queue it keeps: none of them may change.
    std::vector<std::pair<std::shared_ptr<Buffer>, uint8_t>> kept;
    for (int i = 0; i < memories + 3; ++i) {
        display->pushFrame(static_cast<uint8_t>(0x10 + i));
    }
    for (int i = 0; i < memories; ++i) {
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_TRUE(display->isLentMemory(frame->getBuffer())) << "sent from where it lies";
        ASSERT_EQ(frame->getStride(), 64 * 4 + 64);
        EXPECT_EQ(frame->getWidth(), 64);
        const uint8_t fill = pixelAt(*frame, 0, 0)[0];
        EXPECT_EQ(pixelAt(*frame, 0, 0)[3], 0xFF) << "opaque";
        EXPECT_EQ(pixelAt(*frame, 64, 0)[0], fill ^ 0xFF) << "the padding as it was";
        EXPECT_EQ(valueAt(*frame, 10, 5), 0xFFFFFFFFu) << "the pointer";
        kept.emplace_back(std::move(frame), fill);
    }
    EXPECT_EQ(target.nextFrame(300ms), nullptr) << "every memory is held by its reader";
    for (const auto& [frame, fill] : kept) {
        EXPECT_EQ(pixelAt(*frame, 20, 20)[0], fill) << "not grabbed into while held";
        EXPECT_EQ(valueAt(*frame, 10, 5), 0xFFFFFFFFu);
    }
    EXPECT_EQ(display->count("acquire with every frame memory held"), 0);
    EXPECT_LE(display->mostFramesHeld(), memories);

    // Let go of, the memories serve again: the frames pushed meanwhile come.
    kept.clear();
    std::shared_ptr<Buffer> later;
    for (int i = 0; i < 3; ++i) {
        later = target.nextFrame(3s);
        ASSERT_NE(later, nullptr) << i;
        EXPECT_TRUE(display->isLentMemory(later->getBuffer()));
    }
    EXPECT_EQ(pixelAt(*later, 0, 0)[0], 0x10 + memories + 2);

    // The pointer moves over the still screen; a receiver joins: the last image goes again,
    // copied, with the pointer at its new place and the screen back where it was.
    display->setPointer(pointerAt(30, 20), {0xFF, 0xFF, 0xFF, 0xFF});
    display->pushPointerOnly();
    ASSERT_TRUE(display->waitFor("releaseFrame", 1, 3s));
    std::this_thread::sleep_for(100ms);
    RemoteReceiver receiver("korvel capture test", NDIlib_recv_color_format_BGRX_BGRA);
    ASSERT_TRUE(receiver.connected());
    std::shared_ptr<Buffer> again = target.nextFrame(3s);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(display->isLentMemory(again->getBuffer())) << "a copy";
    EXPECT_EQ(valueAt(*again, 30, 20), 0xFFFFFFFFu);
    const uint8_t fill = static_cast<uint8_t>(0x10 + memories + 2);
    EXPECT_EQ(valueAt(*again, 10, 5), 0xFF000000u | fill * 0x010101u) << "no pointer left";
    EXPECT_EQ(valueAt(*later, 10, 5), 0xFFFFFFFFu) << "the lent frame as it was sent";
    capture.stop();
    EXPECT_EQ(display->count("release of a frame not held"), 0);
}

// A portrait monitor's image comes as the system scans it out: turned, it is sent upright
// with the turned size.
TEST_F(DesktopCaptureScripted, TurnedImagesAreSentUprightWithTheTurnedSize) {
    // The image, 3 x 2:  A B C
    //                    D E F
    const uint32_t A = 0x0A, B = 0x0B, C = 0x0C, D = 0x0D, E = 0x0E, F = 0x0F;
    struct Case {
        Rotation rotation;
        int width;
        int height;
        std::vector<uint32_t> upright;  // row by row
    };
    const Case cases[] = {
        {Rotation::None, 3, 2, {A, B, C, D, E, F}},
        {Rotation::Clockwise90, 2, 3, {D, A, E, B, F, C}},
        {Rotation::Clockwise180, 3, 2, {F, E, D, C, B, A}},
        {Rotation::Clockwise270, 2, 3, {C, F, B, E, A, D}},
    };
    CaptureTestSender target;
    display->setOutputs({ScriptedDisplay::output(0x1001, "PORTRAIT", 3, 2)});
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rotation));
        ScriptedDisplay::Image image;
        image.rotation = c.rotation;
        image.padding = 8;
        for (uint32_t letter : {A, B, C, D, E, F}) {
            const uint8_t pixel[4] = {static_cast<uint8_t>(letter), 0x20, 0x30, 0x00};
            image.pixels.insert(image.pixels.end(), pixel, pixel + 4);
        }
        display->pushImage(image);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->getWidth(), c.width);
        ASSERT_EQ(frame->getHeight(), c.height);
        ASSERT_GE(frame->getStride(), c.width * 4);
        std::vector<uint32_t> upright;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(valueAt(*frame, x, y) & 0xFFFFFF00u, 0xFF302000u) << x << "," << y;
                upright.push_back(valueAt(*frame, x, y) & 0xFF);
            }
        }
        EXPECT_EQ(upright, c.upright);
    }
    capture.stop();
}

// The pointer is drawn into what is sent: alpha-blended shapes over the picture, masked ones
// replacing or inverting it, clipped at the frame's edges; an invisible one not at all.
TEST_F(DesktopCaptureScripted, ThePointerIsDrawnIntoTheSentFrames) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    // 2 x 2: opaque white, half-covering black, transparent, transparent.
    Pointer pointer = pointerAt(10, 5, 2, 2);
    display->setPointer(pointer, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80,  //
                                  0, 0, 0, 0, 0, 0, 0, 0});
    display->pushFrame(0x40);
    std::shared_ptr<Buffer> frame = target.nextFrame(3s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(valueAt(*frame, 10, 5), 0xFFFFFFFFu);
    EXPECT_EQ(valueAt(*frame, 11, 5), 0xFF202020u) << "0x40 half covered";
    EXPECT_EQ(valueAt(*frame, 10, 6), 0xFF404040u);
    EXPECT_EQ(valueAt(*frame, 9, 5), 0xFF404040u);
    EXPECT_EQ(valueAt(*frame, 12, 5), 0xFF404040u);

    // Masked: alpha 0 replaces, alpha 255 XORs (0xFFFFFF inverts); half off the top left.
    pointer = pointerAt(-1, -1, 2, 2, PointerBlend::Masked);
    display->setPointer(pointer, {0x11, 0x11, 0x11, 0x00, 0x12, 0x12, 0x12, 0x00,  //
                                  0x13, 0x13, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    display->pushFrame(0x40);
    frame = target.nextFrame(3s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(valueAt(*frame, 0, 0), 0xFFBFBFBFu) << "inverted";
    EXPECT_EQ(valueAt(*frame, 1, 0), 0xFF404040u);

    // Past the bottom right corner only its first pixel shows.
    pointer.left = 63;
    pointer.top = 31;
    display->setPointer(pointer, {0x11, 0x11, 0x11, 0x00, 0x12, 0x12, 0x12, 0x00,  //
                                  0x13, 0x13, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    display->pushFrame(0x40);
    frame = target.nextFrame(3s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(valueAt(*frame, 63, 31), 0xFF111111u);
    EXPECT_EQ(valueAt(*frame, 62, 31), 0xFF404040u);

    pointer.visible = false;
    display->setPointer(pointer, {0x11, 0x11, 0x11, 0x00, 0x12, 0x12, 0x12, 0x00,  //
                                  0x13, 0x13, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    display->pushFrame(0x40);
    frame = target.nextFrame(3s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(valueAt(*frame, 63, 31), 0xFF404040u);
    capture.stop();
    expectMemoriesUsedRight();
}

// A change of the pointer alone brings no new image: nothing is copied or sent for it, and
// the pointer shows where it went in the next frame that is sent.
TEST_F(DesktopCaptureScripted, APointerOnlyChangeSendsNothingAndShowsInTheNextFrame) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    Pointer pointer = pointerAt(4, 4);
    display->setPointer(pointer, {0xFF, 0xFF, 0xFF, 0xFF});
    display->pushFrame(0x10);
    std::shared_ptr<Buffer> first = target.nextFrame(3s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(valueAt(*first, 4, 4), 0xFFFFFFFFu);

    pointer.left = 20;
    display->setPointer(pointer, {0xFF, 0xFF, 0xFF, 0xFF});
    for (int i = 0; i < 5; ++i) {
        display->pushPointerOnly();
    }
    ASSERT_TRUE(korvel::test::waitUntil([&] { return display->stepsLeft() == 0; }, 3000ms));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(target.committed(), 0) << "nothing sent for the pointer alone";

    display->pushFrame(0x20);
    std::shared_ptr<Buffer> next = target.nextFrame(3s);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(valueAt(*next, 20, 4), 0xFFFFFFFFu);
    EXPECT_EQ(valueAt(*next, 4, 4), 0xFF202020u);
    capture.stop();
    expectMemoriesUsedRight();
}

// A lost source (a desktop switch, a mode change, a full-screen application) or a failed
// acquisition no longer ends capturing: the source is released and the output opened again,
// and frames flow on without any call of the host's. One line at the loss, one at the
// recovery.
TEST_F(DesktopCaptureScripted, ALostSourceIsOpenedAgainAndFramesFlowOnByThemselves) {
    struct Case {
        DisplayStatus failure;
        const char* line;
    };
    const Case cases[] = {
        {{DisplayError::Lost, DXGI_ERROR_ACCESS_LOST},
         "Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST"},
        {{DisplayError::Lost, DXGI_ERROR_DEVICE_REMOVED},
         "Desktop Duplication failed with DXGI_ERROR_DEVICE_REMOVED"},
        {{DisplayError::AcquireFailed, DXGI_ERROR_INVALID_CALL},
         "Desktop Duplication failed with DXGI_ERROR_INVALID_CALL"},
        {{DisplayError::AcquireFailed, E_FAIL}, "Desktop Duplication failed with 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        auto scripted = std::make_shared<ScriptedDisplay>();
        CaptureTestSender target;
        DesktopCapture capture(scripted);
        ASSERT_TRUE(capture.setupDuplication(nullptr));
        target.start(capture);

        scripted->pushFrame(0x01);
        ASSERT_NE(target.nextFrame(3s), nullptr);
        scripted->pushFailure(c.failure);
        scripted->pushFrame(0x02);
        std::shared_ptr<Buffer> after = target.nextFrame(3s);
        ASSERT_NE(after, nullptr) << "frames flow again";
        EXPECT_EQ(pixelAt(*after, 0, 0)[0], 0x02);
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_TRUE(log.contains(Error, c.line));
        EXPECT_EQ(log.count("Desktop Duplication set up again for SCRIPTED1"), 1u);
        EXPECT_TRUE(log.contains(Info, "Desktop Duplication set up again for SCRIPTED1"));
        EXPECT_EQ(scripted->count("open SCRIPTED1"), 2);
        EXPECT_EQ(scripted->count("close"), 1);
        EXPECT_TRUE(capture.isRunning());
        capture.stop();
        EXPECT_LE(scripted->mostFramesHeld(), 2);
        EXPECT_EQ(scripted->count("close with frames held"), 0);
    }
}

// The source opened after a loss counts its pointer shapes anew: the first one it hands out
// is drawn, not the last of the source before that happened to have the same number.
TEST_F(DesktopCaptureScripted, AfterALossThePointerIsTheNewSourcesOwn) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    const Pointer pointer = pointerAt(3, 3);
    display->setPointer(pointer, {0xAA, 0xAA, 0xAA, 0xFF});
    display->pushFrame(0x10);
    std::shared_ptr<Buffer> before = target.nextFrame(3s);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(valueAt(*before, 3, 3), 0xFFAAAAAAu);

    display->pushFailure({DisplayError::Lost, DXGI_ERROR_ACCESS_LOST});
    ASSERT_TRUE(display->waitFor("close", 1, 3s));
    display->setPointer(pointer, {0x55, 0x55, 0x55, 0xFF});
    display->pushFrame(0x10);
    std::shared_ptr<Buffer> after = target.nextFrame(3s);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(valueAt(*after, 3, 3), 0xFF555555u);
    capture.stop();
}

// While the output cannot be opened again the thread tries with a pause that doubles from
// 50 ms to at most 2 s, silently; a stop ends a pause at once; once an opening works,
// frames flow.
TEST_F(DesktopCaptureScripted, TriesAgainWithAGrowingBoundedPauseUntilItWorksOrIsStopped) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    display->pushFrame(0x01);
    ASSERT_NE(target.nextFrame(3s), nullptr);

    // Three failed tries, then one that works.
    display->failOpens({DisplayError::NoDisplay, DXGI_ERROR_UNSUPPORTED}, 3);
    display->pushFailure({DisplayError::Lost, DXGI_ERROR_ACCESS_LOST});
    display->pushFrame(0x02);
    std::shared_ptr<Buffer> after = target.nextFrame(5s);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(pixelAt(*after, 0, 0)[0], 0x02);
    EXPECT_EQ(display->count("open failed"), 3);
    EXPECT_EQ(log.count("Desktop Duplication failed with"), 1u);
    EXPECT_EQ(log.count("Failed to create D3D device"), 0u) << "the tries are silent";
    EXPECT_EQ(log.count("set up again"), 1u);

    // Failing for good: the pauses between tries grow, up to 2 s.
    display->failOpens({DisplayError::NoDisplay, DXGI_ERROR_UNSUPPORTED});
    display->pushFailure({DisplayError::Lost, DXGI_ERROR_ACCESS_LOST});
    std::vector<Clock::time_point> tries;
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(display->waitFor("open failed", 3 + n, 10s)) << n;
        tries.push_back(Clock::now());
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < tries.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(tries[i] - tries[i - 1]).count());
    }
    // 100, 200, 400, 800, 1600, 2000, 2000 ms.
    EXPECT_GE(gaps[0], 90);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_GE(gaps[i], gaps[i - 1] * 1.5) << i;
    }
    EXPECT_GE(gaps[5], 1900);
    EXPECT_LT(gaps[5], 2900) << "bounded";
    EXPECT_GE(gaps[6], 1900);
    EXPECT_LT(gaps[6], 2900) << "bounded";

    const auto before = Clock::now();
    capture.stop();
    EXPECT_LT(Clock::now() - before, 500ms) << "the stop ends the pause";
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(log.count("Desktop Duplication failed with"), 2u);
    EXPECT_EQ(log.count("set up again"), 1u);
}

// A receiver that connects while the screen is still gets the last picture at once, and
// again at least once a second; with nobody connected nothing is re-sent.
TEST_F(DesktopCaptureScripted, AReceiverThatJoinsAStillScreenGetsItsPicture) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    display->pushFrame(0x33);
    ASSERT_NE(target.nextFrame(3s), nullptr);
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(target.committed(), 0) << "nobody to send it to";

    RemoteReceiver receiver("korvel capture test", NDIlib_recv_color_format_BGRX_BGRA);
    ASSERT_TRUE(receiver.connected());
    const auto joined = Clock::now();
    std::shared_ptr<Buffer> again = target.nextFrame(3s);
    ASSERT_NE(again, nullptr);
    EXPECT_LT(Clock::now() - joined, 700ms);
    EXPECT_EQ(pixelAt(*again, 0, 0)[0], 0x33);
    const auto first = Clock::now();
    std::shared_ptr<Buffer> later = target.nextFrame(3s);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(pixelAt(*later, 0, 0)[0], 0x33);
    EXPECT_LT(Clock::now() - first, 1600ms) << "at least once a second";
    EXPECT_EQ(display->count("open SCRIPTED1"), 1);
    capture.stop();
    expectMemoriesUsedRight();
}

// While the screen changes, a receiver that joins gets the next frame, not the last one sent
// again: an image sent twice would put every frame behind it back by one.
TEST_F(DesktopCaptureScripted, AReceiverThatJoinsAChangingScreenGetsNoImageTwice) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    std::atomic<bool> changing{true};
    std::thread screen([&] {
        for (uint8_t fill = 1; changing; ++fill) {
            display->pushFrame(fill);
            std::this_thread::sleep_for(20ms);
        }
    });
    struct Stop {
        std::atomic<bool>& changing;
        std::thread& screen;
        ~Stop() {
            changing = false;
            screen.join();
        }
    } stop{changing, screen};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(target.nextFrame(500ms), nullptr);
    }
    // The capture asks for the receivers a few times a second: the window below is long
    // enough for it to have seen the join.
    RemoteReceiver receiver("korvel capture test", NDIlib_recv_color_format_BGRX_BGRA);
    ASSERT_TRUE(receiver.connected());
    int frames = 0;
    int sentTwice = 0;
    int lastFill = -1;
    for (const auto end = Clock::now() + 600ms; Clock::now() < end;) {
        std::shared_ptr<Buffer> frame = target.nextFrame(500ms);
        ASSERT_NE(frame, nullptr);
        const int fill = pixelAt(*frame, 0, 0)[0];
        sentTwice += fill == lastFill ? 1 : 0;
        lastFill = fill;
        ++frames;
    }
    EXPECT_GT(frames, 10);
    EXPECT_EQ(sentTwice, 0);
    capture.stop();
}

TEST_F(DesktopCaptureScripted, TheNextFrameIsAcquiredWhileTheOneBeforeWaitsToBeCopied) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    // Should the test end early, a queue nobody reads is ended first: a capture waiting in it
    // is let go, and the test fails instead of waiting for ever.
    struct EndQueue {
        std::shared_ptr<NDISender::VideoQueue> queue;
        ~EndQueue() { queue->stop(); }
    } endQueue{target.sender().getBufferQueue()};
    target.start(capture);

    // Nobody reads the queue: three frames fill its three slots, the fourth waits for a slot.
    // The capture acquires a fifth meanwhile (into its other frame memory), as the screen
    // changes on while a copy waits.
    const int capacity = endQueue.queue->getCapacity();
    ASSERT_EQ(capacity, 3);
    for (uint8_t fill = 1; fill <= 5; ++fill) {
        display->pushFrame(fill);
    }
    ASSERT_TRUE(korvel::test::waitUntil([&] { return display->stepsLeft() == 0; }, 3000ms));
    EXPECT_EQ(target.committed(), capacity);

    // Read as the sending thread reads (locked, so nothing is filled into a buffer being
    // read), every frame comes in order, none lost and none overwritten by a later one.
    for (uint8_t fill = 1; fill <= 5; ++fill) {
        ASSERT_TRUE(korvel::test::waitUntil([&] { return target.committed() > 0; }, 3000ms))
            << int(fill);
        std::shared_ptr<Buffer> frame =
            endQueue.queue->read([](const std::shared_ptr<Buffer>& buffer) {
                if (buffer) {
                    buffer->lock();
                }
            });
        ASSERT_NE(frame, nullptr);
        std::lock_guard<Buffer> reading(*frame, std::adopt_lock);
        EXPECT_EQ(static_cast<const uint8_t*>(frame->getBuffer())[0], fill);
    }
    capture.stop();
    expectMemoriesUsedRight();
}

TEST_F(DesktopCaptureScripted, BuffersTheSenderStillHoldsAreNotWaitedFor) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    // Three frames into the queue's three slots, read as the sending thread reads them.
    std::vector<std::shared_ptr<Buffer>> read;
    for (uint8_t fill : {0x01, 0x02, 0x03}) {
        display->pushFrame(fill);
        read.push_back(target.nextFrame(3s));
        ASSERT_NE(read.back(), nullptr);
    }
    // The sender still holds two of them, the frame it sent before (asynchronously sent
    // pixels are held until the next send) and the one it sends: the next frames go into
    // other buffers at once, and theirs stay untouched.
    std::vector<std::shared_ptr<Buffer>> next;
    {
        std::lock_guard<Buffer> sentBefore(*read[0]);
        std::lock_guard<Buffer> sending(*read[1]);
        for (uint8_t fill : {0x04, 0x05}) {
            display->pushFrame(fill);
            next.push_back(target.nextFrame(3s));
            ASSERT_NE(next.back(), nullptr);
            EXPECT_EQ(static_cast<const uint8_t*>(next.back()->getBuffer())[0], fill);
        }
        EXPECT_EQ(static_cast<const uint8_t*>(read[0]->getBuffer())[0], 0x01);
        EXPECT_EQ(static_cast<const uint8_t*>(read[1]->getBuffer())[0], 0x02);
    }
    for (const std::shared_ptr<Buffer>& frame : next) {
        EXPECT_NE(frame, read[0]);
        EXPECT_NE(frame, read[1]);
    }

    // Let go, they serve again.
    for (uint8_t fill : {0x06, 0x07, 0x08, 0x09}) {
        display->pushFrame(fill);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(frame->getBuffer())[0], fill);
    }
    capture.stop();
}

TEST_F(DesktopCaptureScripted, AFrameThatCannotBeReadIsSkippedWithItsLines) {
    struct Case {
        DisplayStatus failure;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {{DisplayError::NoDesktopImage, E_NOINTERFACE},
         {"Failed to get desktop duplication texture"}},
        {{DisplayError::StagingOutOfMemory, E_OUTOFMEMORY},
         {"Failed to create staging texture: Out of memory",
          "Failed to copy desktop texture: No staging texture available"}},
        {{DisplayError::NoStagingTexture, E_INVALIDARG},
         {"Failed to copy desktop texture: No staging texture available"}},
        {{DisplayError::MapFailed, E_FAIL}, {"Failed to map target texture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        log.clear();
        auto scripted = std::make_shared<ScriptedDisplay>();
        CaptureTestSender target;
        DesktopCapture capture(scripted);
        ASSERT_TRUE(capture.setupDuplication(nullptr));
        target.start(capture);

        scripted->pushFailure(c.failure);
        scripted->pushFailure(c.failure);
        scripted->pushFrame(0x30);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(pixelAt(*frame, 0, 0)[0], 0x30);
        for (const char* line : c.lines) {
            EXPECT_EQ(log.count(line), 2u) << line;
            EXPECT_TRUE(log.contains(Error, line));
        }
        EXPECT_FALSE(log.contains(Error, "Desktop Duplication failed"));
        EXPECT_EQ(scripted->count("open SCRIPTED1"), 1) << "the source goes on";
        capture.stop();
    }
}

TEST_F(DesktopCaptureScripted, StillScreenOnlyTimesOutAndStopEndsTheWait) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    ASSERT_TRUE(display->waitFor("acquireNextFrame", 3, 3s));
    EXPECT_EQ(target.committed(), 0);

    const auto before = Clock::now();
    capture.stop();
    // At most one acquisition timeout of 100 ms, with room for a loaded machine.
    EXPECT_LT(Clock::now() - before, 800ms);
    EXPECT_TRUE(log.contains(Verbose, "Stopping capturing thread ..."));
    EXPECT_TRUE(log.contains(Verbose, "Capturing thread stopped ..."));
    EXPECT_EQ(capture.sender, nullptr);
    EXPECT_EQ(capture.captureThread, nullptr);
    EXPECT_FALSE(capture.running);

    // A stop without a thread only clears the flag and the sender.
    log.clear();
    capture.sender = &target.sender();
    capture.running = true;
    capture.stop();
    EXPECT_FALSE(capture.running);
    EXPECT_EQ(capture.sender, nullptr);
    EXPECT_EQ(log.count("capturing thread"), 0u);
    EXPECT_EQ(log.count("Capturing thread"), 0u);
}
