// The capture plug-in's exports when its surroundings change under it, on private X and
// sound servers: a screen that changes size and an X server that dies and comes back (the
// capture goes on by itself), a monitor larger than its screen, a sound server that dies and
// comes back and a new default sink, the host's own sender named for the audio, and the host
// shutting korvel_NDI down.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureExports.h"
#include "capture/DisplayOutputsExport.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XephyrServer.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

using korvel::logging::Error;
using korvel::logging::Fatal;
using korvel::test::AudioProbe;
using korvel::test::CombinedLog;
using korvel::test::PulseServer;
using korvel::test::TempDir;
using korvel::test::XephyrServer;
using korvel::test::XvfbServer;

namespace {

constexpr const char* Source = "recovery";

// Repaints the X root window (xsetroot, on this process's DISPLAY): damage, so a frame.
void paintRoot(const char* colour) {
    std::vector<char*> args = {const_cast<char*>("xsetroot"), const_cast<char*>("-solid"),
                               const_cast<char*>(colour), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "xsetroot", nullptr, nullptr, args.data(), environ), 0);
    ASSERT_EQ(PulseServer::waitClient(child, 5000), 0);
}

struct FrameSize {
    int width = 0;
    int height = 0;
};

// Connects to `Source` and repaints the screen until a frame arrives (of the size `wanted`,
// when it is not 0 x 0: frames taken before a change may still come first), for at most ten
// seconds; the last frame's size (0 x 0 when none came).
FrameSize receiveFrame(FrameSize wanted = FrameSize()) {
    FrameSize size;
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(Source, &info)) {
        return size;
    }
    NDIlib_recv_create_v3_t create;
    create.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    create.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    create.color_format = NDIlib_recv_color_format_BGRX_BGRA;
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&create);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto done = [&] {
        return wanted.width == 0 ? size.width != 0
                                 : size.width == wanted.width && size.height == wanted.height;
    };
    for (int round = 0; !done() && std::chrono::steady_clock::now() < deadline; ++round) {
        if (round % 10 == 0) {
            paintRoot(round % 20 == 0 ? "#204060" : "#604020");
        }
        NDIlib_video_frame_v2_t video;
        if (NDIlib_recv_capture_v2(receiver, &video, nullptr, nullptr, 50) ==
            NDIlib_frame_type_video) {
            size.width = video.xres;
            size.height = video.yres;
            NDIlib_recv_free_video_v2(receiver, &video);
        }
    }
    NDIlib_recv_destroy(receiver);
    return size;
}

// The handle of the display output called `name`; null when there is none.
HMONITOR monitorNamed(const std::string& name) {
    DisplayOutputInfo outputs[8];
    int32_t count = 0;
    if (GetDisplayOutputs(outputs, 8, &count) != 0) {
        return nullptr;
    }
    for (int32_t i = 0; i < count && i < 8; ++i) {
        if (name == outputs[i].name) {
            return outputs[i].monitor;
        }
    }
    return nullptr;
}

// The screen a case captures: an Xvfb, or a resizable Xephyr.
struct Screen {
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<XephyrServer> xephyr;
    const std::string& display() const { return xvfb ? xvfb->display() : xephyr->display(); }
};

struct DisplayChange {
    const char* name;
    bool resizable;
    int width;
    int height;
    // A monitor of the whole screen defined before capturing, and captured; null: the
    // first output.
    const char* monitor;
    std::function<bool(Screen&)> change;
    // Whether capturing goes on by itself after the change, and the size of the frames
    // then; otherwise EnableCapture refuses the screen as it is now.
    bool recovers;
    int newWidth;
    int newHeight;
};

void PrintTo(const DisplayChange& change, std::ostream* out) {
    *out << change.name;
}

class DisplayRecovery : public ::testing::TestWithParam<DisplayChange> {
protected:
    void TearDown() override { Shutdown(); }
    CombinedLog log;
};

}  // namespace

// A capture running when the screen changes size, or when the X server dies and comes back,
// goes on by itself: the source is lost and opened again for the screen as it is now, with
// no call of the host's. A monitor rectangle that no longer fits on its screen cannot be
// opened again: the capture keeps trying, and EnableCapture refuses it at set-up instead of
// failing every frame.
TEST_P(DisplayRecovery, ACaptureRunningAtTheChangeGoesOnByItself) {
    const DisplayChange& c = GetParam();
    Screen screen;
    if (c.resizable) {
        screen.xephyr = std::make_unique<XephyrServer>(c.width, c.height);
    } else {
        screen.xvfb = std::make_unique<XvfbServer>(c.width, c.height);
    }
    setenv("DISPLAY", screen.display().c_str(), 1);
    HMONITOR monitor = nullptr;
    if (c.monitor) {
        const std::string geometry =
            std::to_string(c.width) + "/100x" + std::to_string(c.height) + "/100+0+0";
        ASSERT_TRUE(XvfbServer::setMonitor(screen.display(), c.monitor, geometry, "none"));
        monitor = monitorNamed(c.monitor);
        ASSERT_NE(monitor, nullptr);
    }
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(EnableCapture(Source, monitor, 30), 0) << CombinedLog::dump();
    const FrameSize before = receiveFrame();
    EXPECT_EQ(before.width, c.width);
    EXPECT_EQ(before.height, c.height);

    CombinedLog::clear();
    ASSERT_TRUE(c.change(screen));
    if (c.recovers) {
        const FrameSize after = receiveFrame(FrameSize{c.newWidth, c.newHeight});
        EXPECT_EQ(after.width, c.newWidth) << CombinedLog::dump();
        EXPECT_EQ(after.height, c.newHeight);
        EXPECT_TRUE(
            CombinedLog::contains(Error, "Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST"))
            << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains("Desktop Duplication set up again for"));
    } else {
        EXPECT_TRUE(korvel::test::waitUntil(
            [] { return CombinedLog::contains(Error, "Desktop Duplication failed with"); },
            std::chrono::milliseconds(5000)))
            << CombinedLog::dump();
        EXPECT_EQ(EnableCapture(Source, monitor, 30), 1) << CombinedLog::dump();
        EXPECT_TRUE(
            CombinedLog::contains(Error, "Failed to initialize Desktop Duplication (887A0004)"))
            << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains(
            Error, "Failed to enable capturing: Failed to create D3DDevice for selected display"));
        paintRoot("#102030");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(CombinedLog::contains("Failed to map target texture")) << CombinedLog::dump();
    }
    EXPECT_EQ(DisableCapture(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DisplayRecovery,
    ::testing::Values(
        DisplayChange{"ScreenMadeSmaller", true, 640, 480, nullptr,
                      [](Screen& s) { return s.xephyr->resize(320, 240); }, true, 320, 240},
        DisplayChange{"ScreenMadeLarger", true, 320, 240, nullptr,
                      [](Screen& s) { return s.xephyr->resize(640, 480); }, true, 640, 480},
        DisplayChange{"XServerDiedAndCameBack", false, 320, 240, nullptr,
                      [](Screen& s) {
                          s.xvfb->kill();
                          s.xvfb->restart();
                          return s.xvfb->running();
                      },
                      true, 320, 240},
        DisplayChange{"ScreenMadeSmallerThanItsMonitor", true, 640, 480, "WHOLE",
                      [](Screen& s) { return s.xephyr->resize(320, 240); }, false, 0, 0}),
    [](const ::testing::TestParamInfo<DisplayChange>& info) { return info.param.name; });

namespace {

// A private screen and sound server, and the plug-in publishing both as `Source`.
class CaptureRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DISPLAY", x.display().c_str(), 1);
        ASSERT_TRUE(pulse.running()) << pulse.log();
        pulse.applyToProcess();
        ASSERT_EQ(Initialize(), 0);
        ASSERT_EQ(EnableCapture(Source, nullptr, 30), 0) << CombinedLog::dump();
    }
    void TearDown() override { Shutdown(); }

    // True when at least one block of the plug-in's audio arrives within ten seconds.
    static bool audioArrives() {
        AudioProbe probe(Source);
        return !probe.receive(1, 10000).frameSamples.empty();
    }

    TempDir dir;
    XvfbServer x{320, 240};
    PulseServer pulse{dir.path()};
    CombinedLog log;
};

}  // namespace

// The sound of the plug-in's source comes back by itself: after the sound server died and
// came back, and after the server named another default sink. No export is called between,
// and EnableAudio(true) then finds capturing running.
TEST_F(CaptureRecovery, AudioComesBackAfterASoundServerRestartAndADefaultSinkChangeByItself) {
    ASSERT_EQ(EnableAudio(true), 0) << CombinedLog::dump();
    ASSERT_TRUE(audioArrives()) << CombinedLog::dump();

    pulse.kill();
    EXPECT_TRUE(korvel::test::waitUntil(
        [] {
            return CombinedLog::contains(korvel::logging::Warning,
                                         "Audio capturing lost the playback device");
        },
        std::chrono::milliseconds(5000)))
        << CombinedLog::dump();
    pulse.restart();
    ASSERT_TRUE(pulse.running()) << pulse.log();
    EXPECT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", 10000))
        << CombinedLog::dump();
    EXPECT_TRUE(audioArrives()) << CombinedLog::dump();

    ASSERT_GE(pulse.addSink("headphones"), 0) << pulse.log();
    CombinedLog::clear();
    ASSERT_TRUE(pulse.setDefaultSink("headphones"));
    EXPECT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", 10000))
        << CombinedLog::dump();
    EXPECT_TRUE(audioArrives()) << CombinedLog::dump();

    CombinedLog::clear();
    EXPECT_EQ(EnableAudio(true), 0);
    EXPECT_TRUE(CombinedLog::contains("Audio capturing already running"));
    EXPECT_EQ(DisableCapture(), 0);
}

// While the plug-in publishes its own sender, the host's sender named for the audio is
// refused and nothing changes; DisableCapture then takes down the plug-in's sender and
// leaves the host's alone.
TEST_F(CaptureRecovery, TheHostsSenderIsRefusedForAudioWhileThePluginPublishesItsOwn) {
    for (bool audioRunning : {true, false}) {
        SCOPED_TRACE(audioRunning ? "audio running" : "video only");
        if (audioRunning) {
            ASSERT_EQ(EnableAudio(true), 0) << CombinedLog::dump();
        }
        NDISenderHandle host;
        ASSERT_EQ(CreateSender("host", &host), 0);
        CombinedLog::clear();
        EXPECT_EQ(EnableAudioForSender(&host, true), 1);
        EXPECT_TRUE(CombinedLog::contains(Error, "Failed to enable audio capture: "))
            << CombinedLog::dump();
        NDISender* hostSender = nullptr;
        ASSERT_EQ(GetSender(&host, &hostSender), 0);
        EXPECT_FALSE(hostSender->isAudioEnabled());
        if (audioRunning) {
            EXPECT_TRUE(audioArrives()) << CombinedLog::dump();
        }

        EXPECT_EQ(DisableCapture(), 0);
        ndi_runtime_test::SenderInfo info;
        EXPECT_FALSE(SenderExists(Source));
        EXPECT_FALSE(ndi_runtime_test::findSender(Source, &info));
        EXPECT_TRUE(SenderExists("host"));
        ASSERT_EQ(DestroySender(&host), 0);
        ASSERT_EQ(EnableCapture(Source, nullptr, 30), 0) << CombinedLog::dump();
    }
}

// After the host's own ShutdownNDI the plug-in initialises korvel_NDI again, whether the
// host calls Initialize first or goes straight to EnableCapture.
TEST_F(CaptureRecovery, ThePluginInitialisesKorvelNdiAgainAfterTheHostShutItDown) {
    struct Path {
        const char* name;
        bool initializeFirst;
    };
    for (const Path& path : {Path{"Initialize", true}, Path{"EnableCapture", false}}) {
        SCOPED_TRACE(path.name);
        ASSERT_EQ(ShutdownNDI(), 0);
        EXPECT_FALSE(SenderExists(Source));
        CombinedLog::clear();
        if (path.initializeFirst) {
            EXPECT_EQ(Initialize(), 0);
            EXPECT_EQ(ndi_runtime_test::libraryState().references, 1);
        }
        EXPECT_EQ(EnableCapture(Source, nullptr, 30), 0) << CombinedLog::dump();
        EXPECT_FALSE(CombinedLog::contains(Fatal, "Failed to create NDI sender"));
        EXPECT_GT(receiveFrame().width, 0) << CombinedLog::dump();
    }
}
