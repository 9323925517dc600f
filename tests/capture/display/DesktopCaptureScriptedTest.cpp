// DesktopCapture over the scripted display: device and duplication set-up, the
// capture loop's frames into the sender's queue, and every failure it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/DesktopCapture.h"
#include "platform/display/DisplayResult.h"
#include "platform/display/scripted/ScriptedDisplay.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/support/LogCapture.h"

using namespace korvel::display;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Fatal;
using korvel::logging::Verbose;
using namespace std::chrono_literals;

namespace {

HMONITOR monitorHandle(uintptr_t value) {
    return reinterpret_cast<HMONITOR>(value);
}

ScriptedDisplay::Output output(uintptr_t handle, const wchar_t* name, uint32_t width = 64,
                               uint32_t height = 32) {
    ScriptedDisplay::Output result;
    result.monitor = monitorHandle(handle);
    result.deviceName = name;
    result.width = width;
    result.height = height;
    return result;
}

std::vector<std::string> startingWith(const std::vector<std::string>& journal,
                                      const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& call : journal) {
        if (call.rfind(prefix, 0) == 0) {
            result.push_back(call);
        }
    }
    return result;
}

class DesktopCaptureScripted : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedDisplay> display = std::make_shared<ScriptedDisplay>();
    korvel::test::LogCapture log;
};

}  // namespace

TEST_F(DesktopCaptureScripted, TriesTheDriverTypesInOrderAndKeepsTheDeviceUntilItIsRemoved) {
    display->setDriverResult(DriverType::Hardware, DXGI_ERROR_UNSUPPORTED);
    display->setDriverResult(DriverType::Warp, E_FAIL);
    DesktopCapture capture(display);

    ASSERT_TRUE(capture.createDevice());
    EXPECT_NE(capture.device, nullptr);
    EXPECT_NE(capture.context, nullptr);
    EXPECT_TRUE(log.contains(Debug, "D3D device created"));
    ASSERT_TRUE(capture.createDevice());
    const std::vector<std::string> tries = {"createDevice hardware", "createDevice warp",
                                            "createDevice reference"};
    EXPECT_EQ(startingWith(display->journal(), "createDevice"), tries);

    // A removed device never works again: the next set-up makes a new one.
    const std::shared_ptr<IDisplayDevice> removed = capture.device;
    display->setDeviceRemovedReason(DXGI_ERROR_DEVICE_REMOVED);
    ASSERT_TRUE(capture.createDevice());
    EXPECT_NE(capture.device, removed);
    EXPECT_TRUE(log.contains(Debug, "D3D device removed (DXGI_ERROR_DEVICE_REMOVED): creating it"));
    std::vector<std::string> twice = tries;
    twice.insert(twice.end(), tries.begin(), tries.end());
    EXPECT_EQ(startingWith(display->journal(), "createDevice"), twice);
}

TEST_F(DesktopCaptureScripted, NoDeviceFailsSetUpWithoutThrowing) {
    // Qualified: winnt.h has a DriverType of its own.
    using korvel::display::DriverType;
    for (DriverType type : {DriverType::Hardware, DriverType::Warp, DriverType::Reference}) {
        display->setDriverResult(type, DXGI_ERROR_UNSUPPORTED);
    }
    DesktopCapture capture(display);

    EXPECT_FALSE(capture.createDevice());
    EXPECT_TRUE(log.contains(Fatal, "Failed to create D3D device"));
    EXPECT_FALSE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Debug, "Setting up Desktop Duplication ... "));
    EXPECT_TRUE(log.contains(Error, "Failed to set up Desktop Duplication: No D3DDevice"));
    EXPECT_EQ(capture.device, nullptr);
    EXPECT_EQ(capture.duplication, nullptr);
}

TEST_F(DesktopCaptureScripted, SetUpFailuresThrowTheirTexts) {
    struct Case {
        const char* what;
        void (*arrange)(ScriptedDisplay&);
        uintptr_t monitor;
        const char* text;
    };
    const Case cases[] = {
        {"no DXGI device", [](ScriptedDisplay& d) { d.setQueryDxgiDeviceResult(E_NOINTERFACE); }, 0,
         "Failed to get IDXGIDevice from device"},
        {"no adapter", [](ScriptedDisplay& d) { d.setGetAdapterResult(E_FAIL); }, 0,
         "Failed to get IDXGIAdapter from device"},
        {"monitor on another adapter", [](ScriptedDisplay&) {}, 0x2001,
         "Failed to get monitor from adapter"},
        {"adapter without outputs", [](ScriptedDisplay& d) { d.setAdapters({{}}); }, 0,
         "Failed to get monitor from adapter"},
        {"no IDXGIOutput1", [](ScriptedDisplay& d) { d.setQueryOutput1Result(E_NOINTERFACE); }, 0,
         "Failed to get IDXGIOutput1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto scripted = std::make_shared<ScriptedDisplay>();
        scripted->setAdapters(
            {{output(0x1001, L"FIRST"), output(0x1002, L"SECOND")}, {output(0x2001, L"OTHER")}});
        c.arrange(*scripted);
        DesktopCapture capture(scripted);
        try {
            capture.setupDuplication(monitorHandle(c.monitor));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_EQ(capture.duplication, nullptr);
        EXPECT_EQ(scripted->count("duplicateOutput"), 0);
    }
}

TEST_F(DesktopCaptureScripted, DuplicatesTheOutputThatShowsTheMonitor) {
    display->setAdapters({{output(0x1001, L"FIRST"), output(0x1002, L"SECOND")}});
    DesktopCapture capture(display);

    ASSERT_TRUE(capture.setupDuplication(monitorHandle(0x1002)));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for SECOND"));
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Debug, "Desktop Duplication set up for FIRST"));
    EXPECT_EQ(display->count("createDevice hardware"), 1);

    display->setDuplicateOutputResult(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    EXPECT_FALSE(capture.setupDuplication(nullptr));
    EXPECT_TRUE(log.contains(Error, "Failed to initialize Desktop Duplication (887A0022)"));
    EXPECT_EQ(capture.duplication, nullptr);
}

TEST_F(DesktopCaptureScripted, CommitsEachFrameAsOneBlockOfHeightTimesRowPitch) {
    display->setAdapters({{output(0x1001, L"FIRST", 64, 32)}});
    display->setRowPadding(64);  // the pitch exceeds the row's pixels
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    for (uint8_t fill : {0x11, 0x22, 0x33, 0x44}) {
        display->pushFrame(fill);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->getHeight(), 32);
        ASSERT_EQ(frame->getStride(), 64 * 4 + 64);
        const auto* bytes = static_cast<const uint8_t*>(frame->getBuffer());
        for (int row = 0; row < 32; ++row) {
            const uint8_t* line = bytes + row * frame->getStride();
            ASSERT_EQ(line[0], fill);
            ASSERT_EQ(line[64 * 4 - 1], fill);
            // The bytes between the last pixel and the pitch come along.
            ASSERT_EQ(line[64 * 4], fill ^ 0xFF);
            ASSERT_EQ(line[frame->getStride() - 1], fill ^ 0xFF);
        }
    }
    // One staging texture while the size holds, and a second only while a copy goes on beside
    // the next grab (a grab slowed by a loaded machine hands the copy over): never more, and
    // new ones for a new size.
    const std::vector<std::string> made = startingWith(display->journal(), "createTexture2D");
    EXPECT_GE(made.size(), 1u);
    EXPECT_LE(made.size(), 2u);
    for (const std::string& texture : made) {
        EXPECT_EQ(texture, "createTexture2D 64x32");
    }
    display->pushFrame(0x55, 80, 16);
    std::shared_ptr<Buffer> resized = target.nextFrame(3s);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->getHeight(), 16);
    EXPECT_EQ(resized->getStride(), 80 * 4 + 64);
    const std::vector<std::string> all = startingWith(display->journal(), "createTexture2D");
    ASSERT_GE(all.size(), made.size() + 1);
    EXPECT_LE(all.size(), made.size() + 2);
    for (size_t index = made.size(); index < all.size(); ++index) {
        EXPECT_EQ(all[index], "createTexture2D 80x16");
    }

    capture.stop();
    EXPECT_EQ(capture.sender, nullptr);
    EXPECT_EQ(capture.captureThread, nullptr);
    EXPECT_FALSE(capture.running);
    // Every acquired frame was given back, every mapped texture too, and none was copied
    // into while its memory was still being read.
    const std::vector<std::string> journal = display->journal();
    EXPECT_EQ(journal.back(), "releaseFrame");
    EXPECT_EQ(display->count("map"), display->count("unmap"));
    EXPECT_EQ(display->count("copyResource into a mapped texture"), 0);
}

TEST_F(DesktopCaptureScripted, TheNextFrameIsGrabbedWhileTheOneBeforeWaitsToBeCopied) {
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
    // The capture grabs a fifth meanwhile (into a second staging texture), as the screen
    // changes on while a copy waits.
    const int capacity = endQueue.queue->getCapacity();
    ASSERT_EQ(capacity, 3);
    for (uint8_t fill = 1; fill <= 5; ++fill) {
        display->pushFrame(fill);
    }
    ASSERT_TRUE(display->waitFor("copyResource", 5, 3s));
    EXPECT_EQ(target.committed(), capacity);

    // Read as the sending thread reads (locked, so nothing is filled into a buffer being
    // read), every frame comes in order, none lost and none overwritten by a later one.
    for (uint8_t fill = 1; fill <= 5; ++fill) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (target.committed() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_GT(target.committed(), 0) << int(fill);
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
    EXPECT_EQ(display->count("map"), display->count("unmap"));
    EXPECT_EQ(display->count("copyResource into a mapped texture"), 0);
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

TEST_F(DesktopCaptureScripted, PerFrameFailuresSkipTheFrameAndGoOn) {
    struct Case {
        const char* what;
        void (*fail)(ScriptedDisplay&, bool);
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"system memory",
         [](ScriptedDisplay& d, bool on) { d.setSystemMemory(on); },
         {"System memory duplication not implemented"}},
        {"no texture",
         [](ScriptedDisplay& d, bool on) { d.setQueryTextureResult(on ? E_NOINTERFACE : S_OK); },
         {"Failed to get desktop duplication texture"}},
        {"staging out of memory",
         [](ScriptedDisplay& d, bool on) { d.setCreateTextureResult(on ? E_OUTOFMEMORY : S_OK); },
         {"Failed to create staging texture: Out of memory",
          "Failed to copy desktop texture: No staging texture available"}},
        {"staging refused",
         [](ScriptedDisplay& d, bool on) { d.setCreateTextureResult(on ? E_INVALIDARG : S_OK); },
         {"Failed to copy desktop texture: No staging texture available"}},
        {"map failure",
         [](ScriptedDisplay& d, bool on) { d.setMapResult(on ? DXGI_ERROR_DEVICE_REMOVED : S_OK); },
         {"Failed to map target texture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto scripted = std::make_shared<ScriptedDisplay>();
        CaptureTestSender target;
        DesktopCapture capture(scripted);
        ASSERT_TRUE(capture.setupDuplication(nullptr));
        c.fail(*scripted, true);
        target.start(capture);

        scripted->pushFrame(0x10);
        scripted->pushFrame(0x20);
        ASSERT_TRUE(scripted->waitFor("acquireNextFrame", 3, 3s));
        EXPECT_EQ(target.committed(), 0);
        for (const char* line : c.lines) {
            // Once for each of the two frames.
            EXPECT_EQ(log.count(line), 2u) << line;
        }
        EXPECT_FALSE(log.contains(Error, "Desktop Duplication failed"));

        c.fail(*scripted, false);
        scripted->pushFrame(0x30);
        std::shared_ptr<Buffer> frame = target.nextFrame(3s);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(frame->getBuffer())[0], 0x30);
        capture.stop();
    }
}

TEST_F(DesktopCaptureScripted, AFailedAcquisitionEndsTheThreadWithTheCodeInTheLine) {
    struct Case {
        HRESULT code;
        const char* line;
    };
    const Case cases[] = {
        {DXGI_ERROR_ACCESS_LOST, "Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST"},
        {DXGI_ERROR_DEVICE_REMOVED, "Desktop Duplication failed with DXGI_ERROR_DEVICE_REMOVED"},
        {DXGI_ERROR_INVALID_CALL, "Desktop Duplication failed with DXGI_ERROR_INVALID_CALL"},
        {E_FAIL, "Desktop Duplication failed with 0x80004005"},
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
        scripted->pushFailure(c.code);
        scripted->pushFrame(0x02);  // never taken: the thread has ended
        capture.captureThread->join();
        EXPECT_TRUE(log.contains(Error, c.line));
        EXPECT_EQ(target.committed(), 0);
        // The thread leaves the flag to the next stop.
        EXPECT_TRUE(capture.running);
        capture.stop();
        EXPECT_FALSE(capture.running);
    }
}

TEST_F(DesktopCaptureScripted, StillScreenOnlyTimesOutAndStopEndsTheWait) {
    CaptureTestSender target;
    DesktopCapture capture(display);
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    ASSERT_TRUE(display->waitFor("acquireNextFrame", 3, 3s));
    EXPECT_EQ(target.committed(), 0);
    EXPECT_EQ(display->count("copyResource"), 0);

    const auto before = std::chrono::steady_clock::now();
    capture.stop();
    // At most one acquisition timeout of 500 ms, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1200ms);
    EXPECT_TRUE(log.contains(Verbose, "Stopping capturing thread ..."));
    EXPECT_TRUE(log.contains(Verbose, "Capturing thread stopped ..."));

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
