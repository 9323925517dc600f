// AudioCapture through the real Windows loopback code, over fake devices (Wine's loopback
// delivers nothing), feeding a real korvel_NDI sender read back with a runtime receiver:
// a device lost without any signal is noticed, a new default device is followed, and the
// platform is used from the capture thread alone, in its multithreaded apartment.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"
#include "platform/os/Com.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/capture/audio/win/FakeAudioSystem.h"

using korvel::audio_capture::WasapiLoopbackBackend;
using korvel::logging::Debug;
using korvel::logging::Info;
using korvel::logging::Warning;
using korvel::test::AudioProbe;
using korvel::test::CombinedLog;
using korvel::test::FakeAudioSystem;

namespace {

constexpr int Timeout = 5000;

class WasapiRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitializeNDI(), 0);
        ASSERT_EQ(CreateSender("wasapi capture test", &handle), 0);
        ASSERT_EQ(GetSender(&handle, &sender), 0);
        devices.addDevice(L"speakers");
        devices.addDevice(L"headphones", 44100, 1);
        capture = std::make_unique<AudioCapture>(std::make_shared<WasapiLoopbackBackend>(
            WasapiLoopbackBackend::Source::PlaybackLoopback, devices.factory()));
        probe = std::make_unique<AudioProbe>("wasapi capture test");
        ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->receiversConnected(); },
                                            std::chrono::milliseconds(Timeout)));
    }
    void TearDown() override {
        capture.reset();
        probe.reset();
        DestroySender(&handle);
        ShutdownNDI();
    }

    // Ten packets of 480 frames (one block) into `device`; their samples.
    std::vector<int16_t> playBlock(const std::wstring& device, int first, int channels,
                                   int frames = 480) {
        std::vector<int16_t> sent;
        for (int i = 0; i < 10; ++i) {
            const std::vector<int16_t> samples =
                korvel::test::numberedSamples(first + i * frames, frames, channels);
            sent.insert(sent.end(), samples.begin(), samples.end());
            devices.pushPacket(device, samples);
        }
        EXPECT_TRUE(devices.waitUntilDrained(device, Timeout));
        return sent;
    }

    CombinedLog log;
    FakeAudioSystem devices;
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<AudioProbe> probe;
};

}  // namespace

// Pulled out, or its format changed: the device's event stops and nothing is said; only
// asking the stream tells. The capture asks after its wait ends without a signal too, and
// opens the default device, which is now the headphones.
TEST_F(WasapiRecovery, ADeviceLostWithoutAnySignalIsNoticedAndTheNewDefaultOpened) {
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    const std::vector<int16_t> first = playBlock(L"speakers", 0, 2);
    ASSERT_EQ(probe->receive(4800, Timeout).samples, first);

    devices.setDefault(L"headphones", false);
    devices.loseSilently(L"speakers");
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device headphones",
                                     3 * AudioCapture::WaitTimeoutMs + Timeout))
        << CombinedLog::dump();
    EXPECT_TRUE(CombinedLog::contains(
        Debug, "AudioCaptureClient::GetBuffer failed with AUDCLNT_E_DEVICE_INVALIDATED"));
    EXPECT_TRUE(CombinedLog::contains(
        Warning,
        "Audio capturing lost the playback device speakers: opening the default playback device "
        "again"));

    const std::vector<int16_t> second = playBlock(L"headphones", 7000, 1, 441);
    const AudioProbe::Audio audio = probe->receive(4800 + 4410, Timeout);
    ASSERT_EQ(audio.frameSamples, std::vector<int>({4800, 4410})) << CombinedLog::dump();
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(std::vector<int16_t>(audio.samples.begin() + 9600, audio.samples.end()), second);
    capture->stop();
}

// The system's notifications: a new default device (headphones plugged in), and the device
// in use going away; each is followed at once.
TEST_F(WasapiRecovery, NotifiedChangesAreFollowedAtOnce) {
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    ASSERT_EQ(probe->receive(4800, Timeout).samples, playBlock(L"speakers", 0, 2));

    devices.setDefault(L"headphones", true);
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device headphones",
                                     Timeout))
        << CombinedLog::dump();
    EXPECT_TRUE(CombinedLog::contains(
        Info, "The default playback device changed from speakers: audio capturing follows it"));
    EXPECT_FALSE(CombinedLog::contains("failed with")) << CombinedLog::dump();
    playBlock(L"headphones", 100, 1, 441);
    EXPECT_EQ(probe->receive(4800 + 4410, Timeout).frameSamples, std::vector<int>({4800, 4410}));

    // The headphones go, the speakers are the default again.
    CombinedLog::clear();
    devices.setDefault(L"speakers", false);
    devices.removeWithNotification(L"headphones");
    ASSERT_TRUE(
        CombinedLog::waitFor("Audio capturing continues on the playback device speakers", Timeout))
        << CombinedLog::dump();
    EXPECT_TRUE(
        CombinedLog::contains(Warning, "Audio capturing lost the playback device headphones"));
    playBlock(L"speakers", 200, 2);
    EXPECT_EQ(probe->receive(4800 + 4410 + 4800, Timeout).frameSamples,
              std::vector<int>({4800, 4410, 4800}));
    capture->stop();
}

// Every call into the audio system comes from the capture thread, which has entered the
// multithreaded apartment itself; the host's thread makes none and stays out of COM.
TEST_F(WasapiRecovery, TheAudioSystemIsUsedFromTheCaptureThreadInItsOwnApartment) {
    ASSERT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);
    ASSERT_TRUE(capture->start(sender)) << CombinedLog::dump();
    playBlock(L"speakers", 0, 2);
    devices.setDefault(L"headphones", true);
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device headphones",
                                     Timeout));
    capture->stop();
    EXPECT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);

    const std::vector<FakeAudioSystem::Call> calls = devices.calls();
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    for (const FakeAudioSystem::Call& call : calls) {
        threads.insert(call.thread);
        names.insert(call.name);
        EXPECT_EQ(call.apartment, korvel::os::ComApartment::MultiThreaded) << call.name;
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    for (const char* name :
         {"CoCreateInstance", "GetDefaultAudioEndpoint", "Activate", "GetMixFormat", "Initialize",
          "GetService", "SetEventHandle", "GetBufferSize", "RegisterEndpointNotificationCallback",
          "Start", "GetBuffer", "ReleaseBuffer", "Stop",
          "UnregisterEndpointNotificationCallback"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}
