/*
 * Sends a generated tone through the in-process runtime, receives it through the exports and lets
 * SDL's disk driver write the mix to a file, which is then measured. The SDL variables have to be
 * set before receiveTone, because the output is opened while the tone is received. receiveTone
 * releases the output at its end, and only then is the file complete enough to read. A second test
 * runs the same path with a driver that does not exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/receiving/NDIAudioReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int Rate = 48000;
// At 48000 Hz one frame lasts 1600 / 48000 s, about 33.3 ms.
constexpr int FrameSamples = 1600;
constexpr float ToneAmplitude = 0.5f;
constexpr double Pi = 3.14159265358979323846;

// A remote source publishing a 1 kHz stereo tone through the in-process runtime.
class ToneSender {
public:
    ToneSender() {
        NDIlib_send_create_t create;
        create.p_ndi_name = "Tone";
        // Sending does not pace itself; play sets the pace with its own deadlines.
        create.clock_audio = false;
        sender = NDIlib_send_create(&create);
        ndi_runtime_test::SenderInfo info;
        if (ndi_runtime_test::findSender("Tone", &info)) {
            fullName = info.fullName;
            urlAddress = info.urlAddress;
        }
    }
    ~ToneSender() { NDIlib_send_destroy(sender); }

    // Polls up to 500 times with 2 ms between, so it gives up after about a second.
    bool waitForReceiver() const {
        for (int i = 0; i < 500; ++i) {
            if (NDIlib_send_get_no_connections(sender, 0) > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Builds a planar frame: the left plane, then an identical right plane 1600 floats, or 6400
    // bytes, further on.
    void sendFrame() {
        std::vector<float> planes(2 * FrameSamples);
        for (int i = 0; i < FrameSamples; ++i) {
            const float value =
                ToneAmplitude * static_cast<float>(std::sin(2 * Pi * 1000.0 * (sent + i) / Rate));
            planes[i] = value;
            planes[FrameSamples + i] = value;
        }
        // Carries the phase into the next frame. A frame holds 33 1/3 periods of 48 samples, so
        // starting each one at zero would put a jump in the tone at every frame border.
        sent += FrameSamples;
        NDIlib_audio_frame_v2_t frame;
        frame.sample_rate = Rate;
        frame.no_channels = 2;
        frame.no_samples = FrameSamples;
        frame.p_data = planes.data();
        frame.channel_stride_in_bytes = FrameSamples * static_cast<int>(sizeof(float));
        NDIlib_send_send_audio_v2(sender, &frame);
    }

    // A short burst first, as a source with some latency would start; then in real time.
    void play(std::chrono::milliseconds duration) {
        // Four frames put about 133 ms of audio ahead of real time.
        for (int i = 0; i < 4; ++i) {
            sendFrame();
        }
        const auto start = std::chrono::steady_clock::now();
        const auto frameTime = std::chrono::microseconds(1000000LL * FrameSamples / Rate);
        auto next = start;
        while (std::chrono::steady_clock::now() - start < duration) {
            // Deadlines are added up from the start rather than from the last wake-up, so one late
            // wake-up does not delay all later frames.
            next += frameTime;
            std::this_thread::sleep_until(next);
            sendFrame();
        }
    }

    NDIlib_send_instance_t sender = nullptr;
    std::string fullName;
    std::string urlAddress;
    long long sent = 0;
};

// Takes the file as interleaved stereo floats without a header and keeps every second sample. A
// trailing partial float or unpaired sample is left out, and a file that cannot be read gives an
// empty result.
std::vector<float> readLeftChannel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> interleaved(bytes.size() / sizeof(float));
    std::memcpy(interleaved.data(), bytes.data(), interleaved.size() * sizeof(float));
    std::vector<float> left;
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        left.push_back(interleaved[i]);
    }
    return left;
}

class AudioPlaybackTest : public ::testing::Test {
protected:
    // Receives the tone the way the host does: through the exports, volume 0.5.
    void receiveTone(std::chrono::milliseconds duration) {
        ASSERT_EQ(InitializeNDI(), 0);
        {
            // The inner scope destroys the sender before ShutdownNDI, while the runtime is still
            // initialised.
            ToneSender tone;
            ASSERT_NE(tone.sender, nullptr);
            NDISourceInfo source;
            source.name = tone.fullName.c_str();
            source.urlAddress = tone.urlAddress.c_str();
            NDIReceiverSettings settings;
            NDIReceiverData data;
            ASSERT_EQ(GetOrCreateReceiver(&source, &settings, &data), 0);
            ASSERT_EQ(StartReceiving(&data), 0);
            ASSERT_TRUE(tone.waitForReceiver());
            ASSERT_EQ(SetReceiverVolume(&data, 0.5f), 0);
            tone.play(duration);
            // What is queued plays out before the receiver goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_EQ(DestroyReceiver(&data), 0);
        }
        EXPECT_EQ(ShutdownNDI(), 0);
        for (const auto& receiver : ndi_runtime_test::receivers()) {
            EXPECT_GT(receiver.counters.audio.captured, 0);
            // Zero means that every captured frame was given back before its receiver was
            // destroyed.
            EXPECT_EQ(receiver.outstandingAtDestroy, 0);
        }
        // Closes the output, so the disk driver's file is complete.
        NDIAudioReceiver::releaseAudioOutput();
    }
};

TEST_F(AudioPlaybackTest, ToneReachesTheMixAtHalfAmplitudeWithNoGaps) {
    korvel::test::TempDir dir;
    const std::string file = dir.file("mix.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    receiveTone(std::chrono::milliseconds(2000));

    const std::vector<float> mix = readLeftChannel(file);
    // Silence before and after the tone is cut off. The tone peaks at 0.5 * 0.5 = 0.25, so the
    // 0.01 threshold can cost only a sample or so at a zero crossing.
    size_t first = 0;
    while (first < mix.size() && std::fabs(mix[first]) < 0.01f) {
        ++first;
    }
    size_t last = mix.size();
    // last is one past the end, and the comparison with first keeps an all-silent file from
    // running below zero.
    while (last > first && std::fabs(mix[last - 1]) < 0.01f) {
        --last;
    }
    ASSERT_LT(first, last) << "nothing was played";
    // 48000 * 19 / 10 is 91200 samples, or 1.9 s, which leaves a tenth of a second of tolerance.
    EXPECT_GT(last - first, static_cast<size_t>(Rate * 19 / 10)) << "about 2 s of tone expected";

    // Every 10 ms window from the first buffer to the end holds the tone at -6 dB.
    const size_t window = Rate / 100;
    const double sourceRms = ToneAmplitude / std::sqrt(2.0);
    int windows = 0;
    int outside = 0;
    double worst = 0;
    double lowest = 0;
    double highest = -100;
    for (size_t start = first; start + window <= last; start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            sum += static_cast<double>(mix[i]) * mix[i];
        }
        const double rms = std::sqrt(sum / window);
        // Half the amplitude gives 20 * log10(0.5), about -6.02 dB. The floor of 1e-9 keeps a
        // silent window away from log10(0) and still far outside the tolerance.
        const double gainDb = 20 * std::log10(std::max(rms, 1e-9) / sourceRms);
        ++windows;
        lowest = std::min(lowest, gainDb);
        highest = std::max(highest, gainDb);
        if (std::fabs(gainDb + 6.02) > 0.5) {
            ++outside;
            worst = std::fabs(gainDb + 6.02) > std::fabs(worst + 6.02) ? gainDb : worst;
        }
    }
    std::printf("%d windows of 10 ms, gain from %.3f dB to %.3f dB\n", windows, lowest, highest);
    // 1.9 s hold 190 full windows. Without this bound, a loop that measured nothing would pass the
    // next check.
    EXPECT_GT(windows, 180);
    EXPECT_EQ(outside, 0) << "windows off -6 dB by more than 0.5 dB (worst " << worst << " dB)";
}

TEST_F(AudioPlaybackTest, WithoutAnyDriverTheReceiverRunsSilentAndNothingCrashes) {
    korvel::test::LogCapture capture;
    setenv("SDL_AUDIODRIVER", "korvel-no-such-driver", 1);
    receiveTone(std::chrono::milliseconds(500));
    // The first check fixes the level, the second that the repeated failure does not repeat the
    // line.
    EXPECT_TRUE(capture.contains(korvel::logging::Error, "Critical audio output error"));
    EXPECT_EQ(capture.count("Critical audio output error"), 1u) << "logged when it starts";
}

}  // namespace
