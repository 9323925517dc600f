// The capture plug-in's exports end to end in one process: a private Xvfb
// screen and a private PulseAudio null sink published as one NDI source,
// received with a runtime receiver.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureExports.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

using korvel::test::CombinedLog;
using korvel::test::PulseServer;
using korvel::test::TempDir;
using korvel::test::XvfbServer;

namespace {

// Repaints the X root window in `colour` (through xsetroot, with this
// process's DISPLAY), which the display capture sees as damage.
void paintRoot(const std::string& colour) {
    std::vector<char*> args = {const_cast<char*>("xsetroot"), const_cast<char*>("-solid"),
                               const_cast<char*>(colour.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "xsetroot", nullptr, nullptr, args.data(), environ), 0);
    ASSERT_EQ(PulseServer::waitClient(child, 5000), 0);
}

// A runtime receiver of the published source `name`, in BGRX; null when there is none.
NDIlib_recv_instance_t connectTo(const char* name) {
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(name, &info)) {
        return nullptr;
    }
    NDIlib_recv_create_v3_t create;
    create.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    create.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    create.color_format = NDIlib_recv_color_format_BGRX_BGRA;
    return NDIlib_recv_create_v3(&create);
}

// Connects to `name` and repaints the screen in `colour` until a frame shows it, for at
// most ten seconds.
bool receiveColour(const char* name, const std::string& colour, uint8_t red) {
    NDIlib_recv_instance_t receiver = connectTo(name);
    if (!receiver) {
        return false;
    }
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; !seen && std::chrono::steady_clock::now() < deadline; ++round) {
        if (round % 10 == 0) {
            paintRoot(colour);
        }
        NDIlib_video_frame_v2_t video;
        if (NDIlib_recv_capture_v2(receiver, &video, nullptr, nullptr, 50) ==
            NDIlib_frame_type_video) {
            // Away from the middle, where the X server's pointer starts and is drawn in.
            const uint8_t* pixel =
                video.p_data + (video.yres / 4) * video.line_stride_in_bytes + (video.xres / 4) * 4;
            seen = pixel[2] == red && pixel[1] == 0 && pixel[0] == 0;
            NDIlib_recv_free_video_v2(receiver, &video);
        }
    }
    NDIlib_recv_destroy(receiver);
    return seen;
}

// A private 640x480 screen and sound server for this process, and the capture
// plug-in initialised and publishing both as `Source`.
class CaptureEndToEnd : public ::testing::Test {
protected:
    static constexpr const char* Source = "end to end";

    void SetUp() override {
        setenv("DISPLAY", x.display().c_str(), 1);
        ASSERT_TRUE(pulse.running()) << pulse.log();
        pulse.applyToProcess();
        startCapture();
    }

    void startCapture() {
        ASSERT_EQ(Initialize(), 0);
        ASSERT_EQ(EnableCapture(Source, nullptr, 30), 0) << CombinedLog::dump();
        ASSERT_EQ(EnableAudio(true), 0) << CombinedLog::dump();
    }

    TempDir dir;
    XvfbServer x{640, 480};
    PulseServer pulse{dir.path()};
    CombinedLog log;
};

}  // namespace

TEST_F(CaptureEndToEnd, OneSourceCarriesTheScreenAndTheSinksSound) {
    NDIlib_recv_instance_t receiver = connectTo(Source);
    ASSERT_NE(receiver, nullptr);

    // Each repaint is a new frame; the tone is a second client of the sink.
    {
        std::ofstream tone(dir.file("tone.raw"), std::ios::binary);
        for (int i = 0; i < 48000 * 6; ++i) {
            const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
            tone.write(reinterpret_cast<const char*>(&v), 2);
            tone.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    const pid_t player =
        pulse.spawnClient({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                           "--channels=2", "-d", pulse.sinkName(), dir.file("tone.raw")});
    ASSERT_GT(player, 0);

    bool sawRed = false;
    bool heardTone = false;
    int blocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int paints = 0;
    while ((!sawRed || !heardTone) && std::chrono::steady_clock::now() < deadline) {
        if (!sawRed && paints++ % 10 == 0) {
            paintRoot(paints % 20 == 1 ? "#ff0000" : "#ff0001");
        }
        NDIlib_video_frame_v2_t video;
        NDIlib_audio_frame_v2_t audio;
        switch (NDIlib_recv_capture_v2(receiver, &video, &audio, nullptr, 50)) {
            case NDIlib_frame_type_video: {
                EXPECT_EQ(video.xres, 640);
                EXPECT_EQ(video.yres, 480);
                // BGRX: a pixel of a red root window, away from the pointer in the middle.
                const uint8_t* pixel = video.p_data + 120 * video.line_stride_in_bytes + 160 * 4;
                sawRed = sawRed || (pixel[2] == 0xff && pixel[1] == 0 && pixel[0] <= 1);
                NDIlib_recv_free_video_v2(receiver, &video);
                break;
            }
            case NDIlib_frame_type_audio: {
                ++blocks;
                EXPECT_EQ(audio.no_samples, 4800);
                EXPECT_EQ(audio.sample_rate, 48000);
                float peak = 0;
                for (int s = 0; s < audio.no_samples; ++s) {
                    peak = std::max(peak, std::fabs(audio.p_data[s]));
                }
                heardTone = heardTone || peak > 0.4f;
                NDIlib_recv_free_audio_v2(receiver, &audio);
                break;
            }
            default:
                break;
        }
    }
    EXPECT_TRUE(sawRed) << CombinedLog::dump();
    EXPECT_TRUE(heardTone) << blocks << " audio blocks\n" << CombinedLog::dump();
    PulseServer::waitClient(player, 10000);

    NDIlib_recv_destroy(receiver);
    EXPECT_EQ(DisableCapture(), 0);
    EXPECT_FALSE(SenderExists(Source));
    EXPECT_EQ(Shutdown(), 0);
}

// The host shuts korvel_NDI down under a running capture (it may, both are its plug-ins):
// the capture threads go on without a sender, and the capture plug-in sets up anew.
TEST_F(CaptureEndToEnd, TheHostShuttingNdiDownUnderARunningCaptureLeavesItSafe) {
    ASSERT_TRUE(receiveColour(Source, "#800000", 0x80)) << CombinedLog::dump();

    ASSERT_EQ(ShutdownNDI(), 0);
    EXPECT_FALSE(SenderExists(Source));
    ndi_runtime_test::SenderInfo info;
    EXPECT_FALSE(ndi_runtime_test::findSender(Source, &info));
    // New screen contents for the display thread; the sink's silence for the audio thread.
    for (const char* colour : {"#000080", "#008000", "#000040"}) {
        paintRoot(colour);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    EXPECT_EQ(Shutdown(), 0);
    startCapture();
    EXPECT_TRUE(receiveColour(Source, "#c00000", 0xc0)) << CombinedLog::dump();
    EXPECT_EQ(DisableCapture(), 0);
    EXPECT_EQ(Shutdown(), 0);
}
