// AudioCapture end to end: a private PulseAudio server with a null sink, a
// tone played into the sink, and a korvel_NDI sender read back with a runtime
// receiver.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

using korvel::test::AudioProbe;
using korvel::test::CombinedLog;
using korvel::test::PulseServer;
using korvel::test::TempDir;

namespace {

constexpr int Rate = 48000;
constexpr double ToneHz = 440.0;
// Half of full scale: peaks come out at about 16384, which the tests below tell from silence with
// a threshold of 8000.
constexpr double Amplitude = 0.5;

// A stereo tone as raw 16-bit little-endian samples.
void writeTone(const std::string& path, double seconds) {
    std::ofstream out(path, std::ios::binary);
    // Six seconds make 288000 frames of four bytes, two for each channel.
    const int frames = static_cast<int>(seconds * Rate);
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(
            std::lround(Amplitude * 32767.0 * std::sin(2.0 * M_PI * ToneHz * i / Rate)));
        // The same value goes out twice, left then right, which is what lets the first test demand
        // that both channels agree.
        out.write(reinterpret_cast<const char*>(&value), 2);
        out.write(reinterpret_cast<const char*>(&value), 2);
    }
}

// Runs each test against a started NDI library and one named sender. The tests create the sound
// server themselves, because one of them needs there to be none.
class AudioCapturePulse : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(InitializeNDI(), 0);
        ASSERT_EQ(CreateSender("pulse capture test", &handle), 0);
        ASSERT_EQ(GetSender(&handle, &sender), 0);
    }
    void TearDown() override {
        // The capture was given the sender as a plain pointer, so it has to be gone before the
        // sender is destroyed, and the library is shut down last.
        capture.reset();
        probe.reset();
        DestroySender(&handle);
        ShutdownNDI();
    }

    void connectProbe() {
        // The name must match the one given to CreateSender. The wait is for the sender's own view
        // of the connection, since that is what decides whether its audio goes out.
        probe = std::make_unique<AudioProbe>("pulse capture test");
        ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->receiversConnected(); },
                                            std::chrono::milliseconds(5000)));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    CombinedLog log;
    TempDir dir;
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<AudioProbe> probe;
};

}  // namespace

TEST_F(AudioCapturePulse, ToneIntoTheDefaultSinkArrivesInTheSendersAudio) {
    PulseServer server(dir.path());
    ASSERT_TRUE(server.running()) << server.log();
    // Has to come before start(), which opens the default device of whatever server the process is
    // pointed at.
    server.applyToProcess();
    connectProbe();

    capture = std::make_unique<AudioCapture>();
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    writeTone(dir.file("tone.raw"), 6.0);
    // Format, rate and channel count repeat what writeTone produces; raw data has no header to
    // carry them, so a change on one side needs the same change on the other.
    const pid_t player = server.spawnClient({"pacat", "--playback", "--raw", "--format=s16le",
                                             "--rate=48000", "--channels=2", "--latency-msec=20",
                                             "-d", server.sinkName(), dir.file("tone.raw")});
    ASSERT_GT(player, 0);

    // The idle null sink runs ahead, so the tone may come a second or two
    // after the first blocks of silence.
    bool heard = false;
    AudioProbe::Audio audio;
    // receive() counts from the start of the connection, so the request grows by one block of 0.1
    // s a round: 4800, 9600 and so on up to 480000 frames, or 100 rounds.
    for (size_t frames = 4800; !heard && frames <= 48000 * 10; frames += 4800) {
        audio = probe->receive(frames, 2000);
        // With nothing received the subtraction below would wrap around, as the size is unsigned.
        if (audio.frameSamples.empty()) {
            continue;
        }
        // 4800 stereo frames are 9600 samples. Looking at the newest block alone leaves `audio`
        // ending in the loud block that the checks after the loop measure.
        const size_t lastBlock = audio.samples.size() - 4800 * 2;
        int peak = 0;
        for (size_t i = lastBlock; i < audio.samples.size(); ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(audio.samples[i])));
        }
        heard = peak > 8000;
    }
    // Comes before the fatal check, which would leave the test and skip the wait for the player.
    PulseServer::waitClient(player, 10000);
    ASSERT_TRUE(heard) << "no tone among " << audio.frameSamples.size() << " blocks\n"
                       << CombinedLog::dump();
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    for (int samples : audio.frameSamples) {
        EXPECT_EQ(samples, 4800);
    }

    // The last block is inside the tone: its pitch and level are the tone's,
    // and both channels carry it.
    const size_t start = audio.samples.size() - 4800 * 2;
    int crossings = 0;
    int peak = 0;
    // Even offsets are the left channel. Starting one frame in keeps the look back at i - 2 inside
    // the block.
    for (size_t i = start + 2; i < audio.samples.size(); i += 2) {
        if ((audio.samples[i - 2] < 0) != (audio.samples[i] < 0)) {
            ++crossings;
        }
        peak = std::max(peak, std::abs(static_cast<int>(audio.samples[i])));
        EXPECT_NEAR(audio.samples[i], audio.samples[i + 1], 2);
    }
    // Two sign changes make one period, and the block lasts 0.1 s: 88 crossings give 440 Hz. The
    // 5% tolerance of 22 Hz accepts 84 to 92 crossings.
    const double hz = crossings / 2.0 / 0.1;
    EXPECT_NEAR(hz, ToneHz, ToneHz * 0.05);
    EXPECT_NEAR(peak, Amplitude * 32767, 1200);
    capture->stop();
}

// A sound server that dies loses the device; the capture thread opens it again by itself
// once the server is back, and a stop while there is none returns at once.
TEST_F(AudioCapturePulse, ASoundServerThatDiesAndComesBackIsCapturedAgainByItself) {
    PulseServer server(dir.path());
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();
    connectProbe();

    capture = std::make_unique<AudioCapture>();
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    // A block must have arrived before the kill, so that what follows is the loss of a working
    // stream and not a failed start.
    ASSERT_FALSE(probe->receive(4800, 10000).frameSamples.empty()) << CombinedLog::dump();
    server.kill();
    EXPECT_TRUE(CombinedLog::waitFor(
        "AudioCaptureClient::GetBuffer failed with AUDCLNT_E_DEVICE_INVALIDATED", 5000))
        << CombinedLog::dump();
    EXPECT_TRUE(CombinedLog::waitFor("Audio capturing lost the playback device", 5000));
    EXPECT_TRUE(CombinedLog::waitFor("Failed to select default audio playback device", 5000));

    server.restart();
    ASSERT_TRUE(server.running()) << server.log();
    EXPECT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", 5000))
        << CombinedLog::dump();
    // Asking for nothing without waiting tells how many blocks are already here. If that is 12,
    // the next line asks for 14 and fails with 13: two new blocks must come from the restarted
    // server.
    const size_t before = probe->receive(0, 0).frameSamples.size();
    EXPECT_GT(probe->receive(4800 * (before + 2), 10000).frameSamples.size(), before + 1)
        << CombinedLog::dump();
    // However many tries the outage took, the reason is logged once.
    EXPECT_EQ(CombinedLog::count("Failed to select default audio playback device"), 1);

    // Gone again, and stopped while it retries.
    server.kill();
    // The first loss already left this line in the log, so waitFor would return at once; the count
    // has to reach two.
    EXPECT_TRUE(korvel::test::waitUntil(
        [] { return CombinedLog::count("Audio capturing lost the playback device") == 2; },
        std::chrono::milliseconds(5000)));
    // Gives the thread time to get into its retries, so that stop() has to interrupt them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopping = std::chrono::steady_clock::now();
    capture->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
    EXPECT_TRUE(CombinedLog::contains("Stopped audio capturing ("));
    EXPECT_TRUE(CombinedLog::contains("Audio capturing thread stopped ..."));
    EXPECT_FALSE(sender->isAudioEnabled());
}

// When the server names another default sink, the capture follows it: a tone played into
// the new default sink reaches the sender.
TEST_F(AudioCapturePulse, TheNewDefaultSinksSoundIsCapturedAfterASwitch) {
    PulseServer server(dir.path());
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();
    ASSERT_GE(server.addSink("headphones"), 0) << server.log();
    connectProbe();
    capture = std::make_unique<AudioCapture>();
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    // The switch must hit a running capture. Made earlier, it could be over before the first
    // device is opened, and nothing would be followed.
    ASSERT_TRUE(CombinedLog::waitFor("Starting audio capturing (", 5000));

    ASSERT_TRUE(server.setDefaultSink("headphones"));
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", 5000))
        << CombinedLog::dump();
    EXPECT_TRUE(
        CombinedLog::contains(korvel::logging::Info, "The default playback device changed from "));
    writeTone(dir.file("tone.raw"), 6.0);
    const pid_t player = server.spawnClient({"pacat", "--playback", "--raw", "--format=s16le",
                                             "--rate=48000", "--channels=2", "--latency-msec=20",
                                             "-d", "headphones", dir.file("tone.raw")});
    ASSERT_GT(player, 0);
    bool heard = false;
    for (size_t frames = 4800; !heard && frames <= 48000 * 10; frames += 4800) {
        const AudioProbe::Audio audio = probe->receive(frames, 2000);
        // Scans the newest 9600 samples, or all of them when there are fewer, which keeps the
        // unsigned subtraction from wrapping.
        for (size_t i = audio.samples.size() >= 9600 ? audio.samples.size() - 9600 : 0;
             i < audio.samples.size(); ++i) {
            heard = heard || std::abs(static_cast<int>(audio.samples[i])) > 8000;
        }
    }
    PulseServer::waitClient(player, 10000);
    EXPECT_TRUE(heard) << CombinedLog::dump();
    capture->stop();
}

TEST_F(AudioCapturePulse, MissingSoundServerIsNoPlaybackDevice) {
    // All three variables lead into the empty temporary directory, so a sound server of the user
    // running the tests cannot be found in place of the missing one.
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
    capture = std::make_unique<AudioCapture>();

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture->start(sender));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // The same three lines, in the same order, as the scripted "no playback device" case.
    // Requiring the first to be found and each later one to follow it also proves that none is
    // missing.
    const int report =
        CombinedLog::indexOf("IMMDeviceEnumerator::GetDefaultAudioEndpoint failed with 0x80070490");
    const int selected = CombinedLog::indexOf("Failed to select default audio playback device");
    const int setUp = CombinedLog::indexOf("Failed to set up audio capture");
    EXPECT_GE(report, 0) << CombinedLog::dump();
    EXPECT_GT(selected, report);
    EXPECT_GT(setUp, selected);
    EXPECT_FALSE(sender->isAudioEnabled());
}
