// AudioCapture through the real Windows audio system under Wine, with a sound server of the
// test's own: Wine records no loopback, so the capture records the default recording device
// (the server's sink monitor) through the same stream code. The test's thread never enters
// COM: the capture thread does, or the device enumerator would refuse it.

#include <gtest/gtest.h>

#include <memory>

#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"
#include "platform/os/Com.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/support/win/WinePlatform.h"

using korvel::audio_capture::WasapiLoopbackBackend;
using korvel::test::AudioProbe;
using korvel::test::CombinedLog;

TEST(AudioCaptureOnWine, RecordsBlocksThroughTheCaptureThreadsOwnApartment) {
    ASSERT_TRUE(korvel::test::hasSoundServer())
        << "needs a sound server: the test program runs through scripts/wine-services.sh";
    CombinedLog log;
    ASSERT_EQ(InitializeNDI(), 0);
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    ASSERT_EQ(CreateSender("wine capture", &handle), 0);
    ASSERT_EQ(GetSender(&handle, &sender), 0);
    {
        AudioProbe probe("wine capture");
        ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->receiversConnected(); },
                                            std::chrono::milliseconds(5000)));
        AudioCapture capture(
            std::make_shared<WasapiLoopbackBackend>(WasapiLoopbackBackend::Source::Recording));
        ASSERT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);
        ASSERT_TRUE(capture.start(sender)) << CombinedLog::dump();
        EXPECT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);

        // An idle null sink hands its first chunk over late: up to a few seconds.
        const AudioProbe::Audio audio = probe.receive(9600, 15000);
        ASSERT_GE(audio.frameSamples.size(), 2u) << CombinedLog::dump();
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        for (int samples : audio.frameSamples) {
            EXPECT_EQ(samples, 4800);
        }
        capture.stop();
        EXPECT_FALSE(CombinedLog::contains("failed with")) << CombinedLog::dump();
    }
    DestroySender(&handle);
    ShutdownNDI();
}
