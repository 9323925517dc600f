#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/platform/audio_capture/win/ComApartment.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::audio_capture {
namespace {

using Clock = std::chrono::steady_clock;

class WasapiWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel::test::hasSoundServer())
            << "needs a sound server: the test program runs through scripts/wine-services.sh";
        ASSERT_EQ(apartment.result(), S_OK);
    }

    ComApartment apartment;
};

// The loopback of the default playback device opens as far as the system lets it: Wine
// ignores the loopback flag and opens a playback stream, which has no packets to give.
TEST_F(WasapiWithServer, OpensTheDefaultPlaybackDevicesLoopbackAsFarAsTheSystemGoes) {
    WasapiLoopbackBackend backend;
    OpenResult opened = backend.open();
    if (korvel::test::runningUnderWine()) {
        EXPECT_FALSE(opened.stream);
        EXPECT_EQ(opened.failure.step, LoopbackStep::CaptureService);
        EXPECT_EQ(opened.failure.code, AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    } else {
        ASSERT_TRUE(opened.stream);
        EXPECT_EQ(opened.stream->format().bitsPerSample, 16u);
    }
}

// The default recording device (the sink's monitor, where Wine's capture works) through the
// same stream code: the float mix format made 16-bit, 100 ms of buffer, packets as the
// device's period signals them.
TEST_F(WasapiWithServer, RecordsTheDefaultRecordingDeviceIn16BitPackets) {
    WasapiLoopbackBackend backend(WasapiLoopbackBackend::Source::Recording);
    OpenResult opened = backend.open();
    ASSERT_TRUE(opened.stream) << static_cast<int>(opened.failure.step) << " " << std::hex
                               << opened.failure.code;
    EXPECT_EQ(opened.conversion, FormatConversion::Int16);
    LoopbackStream& stream = *opened.stream;
    EXPECT_EQ(stream.format().sampleRate, 48000u);
    EXPECT_EQ(stream.format().channels, 2u);
    EXPECT_EQ(stream.format().bitsPerSample, 16u);
    EXPECT_EQ(stream.format().encoding, SampleEncoding::Integer);
    EXPECT_GE(stream.bufferFrames(), 4800u);
    EXPECT_FALSE(stream.deviceName().empty());

    // An idle null sink hands its first recorded chunk over late: up to a few seconds.
    uint32_t recorded = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(8);
    while (recorded < 4800 && Clock::now() < deadline) {
        const ReadResult read = stream.read(500);
        ASSERT_TRUE(read.status == ReadStatus::Frames || read.status == ReadStatus::Timeout)
            << static_cast<int>(read.status) << " " << std::hex << read.failure.code;
        if (read.status == ReadStatus::Frames) {
            ASSERT_NE(read.packet.samples, nullptr);
            EXPECT_EQ(stream.read(0).status, ReadStatus::Failed) << "a held packet comes first";
            recorded += read.packet.frames;
            ASSERT_TRUE(stream.release().released);
        }
    }
    EXPECT_GE(recorded, 4800u) << "frames recorded within the deadline";
}

TEST_F(WasapiWithServer, RegistersTheCallingThreadWithTheScheduler) {
    WasapiLoopbackBackend backend;
    uint32_t taskIndex = 0;
    std::unique_ptr<ISchedulerTask> task = backend.registerThread("Pro Audio", &taskIndex);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->setPriorityCritical());
    task.reset();
    EXPECT_FALSE(backend.registerThread(nullptr, &taskIndex));
}

}  // namespace
}  // namespace korvel::audio_capture
