// The PulseAudio backend of the loopback layer against a private server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

using namespace korvel::audio_capture;
using korvel::test::PulseServer;
using korvel::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<LoopbackStream> openStream(PulseLoopbackBackend& backend) {
    OpenResult opened = backend.open();
    EXPECT_TRUE(opened.stream) << static_cast<int>(opened.failure.step) << " " << std::hex
                               << opened.failure.code;
    EXPECT_EQ(opened.conversion, FormatConversion::Int16);
    return std::move(opened.stream);
}

// Reads (and releases) until the stream is lost or `limit` has passed; the last result.
ReadResult readUntilLost(LoopbackStream& stream, std::chrono::milliseconds limit) {
    ReadResult result;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        result = stream.read(500);
        if (result.status == ReadStatus::Frames) {
            EXPECT_TRUE(stream.release().released);
        } else if (result.status == ReadStatus::Lost) {
            break;
        }
    }
    return result;
}

class PulseLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << server.log();
        server.applyToProcess();
    }

    TempDir dir;
    PulseServer server{dir.path()};
    PulseLoopbackBackend backend;
};

}  // namespace

TEST(LoopbackBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<PulseLoopbackBackend>(LoopbackBackend::createDefault()));
}

TEST(PulseLoopbackBackend, RecordsTheDefaultSinksMonitorIn16BitSamplesOfItsRateAndChannels) {
    TempDir dir;
    PulseServer::Options options;
    options.rate = 44100;
    options.channels = 1;
    PulseServer server(dir.path(), options);
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();

    PulseLoopbackBackend backend;
    std::unique_ptr<LoopbackStream> stream = openStream(backend);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->format().sampleRate, 44100u);
    EXPECT_EQ(stream->format().channels, 1u);
    EXPECT_EQ(stream->format().bitsPerSample, 16u);
    EXPECT_EQ(stream->format().encoding, SampleEncoding::Integer);
    EXPECT_EQ(stream->bufferFrames(), 4410u);
    EXPECT_FALSE(stream->deviceName().empty());
}

TEST_F(PulseLoopback, DeliversWholeFramePacketsAndAWakeEndsAWait) {
    std::unique_ptr<LoopbackStream> stream = openStream(backend);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->bufferFrames(), 4800u);

    // The idle null sink may take a couple of seconds to deliver its first chunk.
    uint32_t total = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (total < 9600 && Clock::now() < deadline) {
        const ReadResult read = stream->read(1000);
        ASSERT_NE(read.status, ReadStatus::Lost);
        ASSERT_NE(read.status, ReadStatus::Failed);
        if (read.status == ReadStatus::Frames) {
            ASSERT_GT(read.packet.frames, 0u);
            ASSERT_NE(read.packet.samples, nullptr);
            // A held packet must be released before the next one.
            EXPECT_EQ(stream->read(0).status, ReadStatus::Failed);
            ASSERT_TRUE(stream->release().released);
            total += read.packet.frames;
        }
    }
    EXPECT_GE(total, 9600u) << server.log();

    // A suspended sink records nothing: once drained, a read waits, and a wake from another
    // thread ends the wait long before its time.
    ASSERT_TRUE(server.control({"suspend-sink", server.sinkName(), "1"}));
    int timeouts = 0;
    while (timeouts < 2 && Clock::now() < deadline + std::chrono::seconds(5)) {
        const ReadResult read = stream->read(200);
        if (read.status == ReadStatus::Frames) {
            stream->release();
        } else {
            timeouts += read.status == ReadStatus::Timeout ? 1 : 0;
        }
    }
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stream->wake();
    });
    const auto before = Clock::now();
    const ReadResult woken = stream->read(60000);
    waker.join();
    EXPECT_EQ(woken.status, ReadStatus::Timeout);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
}

TEST_F(PulseLoopback, ADeadServerLosesTheStreamAndWakesTheReader) {
    std::unique_ptr<LoopbackStream> stream = openStream(backend);
    ASSERT_TRUE(stream);
    server.kill();
    const ReadResult result = readUntilLost(*stream, std::chrono::seconds(5));
    EXPECT_EQ(result.status, ReadStatus::Lost);
    EXPECT_EQ(result.loss, LossReason::DeviceLost);
    EXPECT_EQ(result.failure.step, LoopbackStep::ReadPacket);
    EXPECT_EQ(result.failure.code, codes::DeviceInvalidated);
    const auto closing = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(3));
}

// Another default sink, or the end of ours, ends the stream: its owner opens the default
// sink again, and gets the new one.
TEST_F(PulseLoopback, ANewDefaultSinkOrARemovedSinkLosesTheStream) {
    const int second = server.addSink("second");
    ASSERT_GE(second, 0) << server.log();
    std::unique_ptr<LoopbackStream> stream = openStream(backend);
    ASSERT_TRUE(stream);
    const std::string first = stream->deviceName();

    ASSERT_TRUE(server.setDefaultSink("second"));
    ReadResult result = readUntilLost(*stream, std::chrono::seconds(5));
    EXPECT_EQ(result.status, ReadStatus::Lost);
    EXPECT_EQ(result.loss, LossReason::DefaultDeviceChanged);
    stream = openStream(backend);
    ASSERT_TRUE(stream);
    EXPECT_NE(stream->deviceName(), first);

    // The default sink goes away: the server falls back to the first, and the stream is lost.
    ASSERT_TRUE(server.removeSink(second));
    result = readUntilLost(*stream, std::chrono::seconds(5));
    EXPECT_EQ(result.status, ReadStatus::Lost);
    stream = openStream(backend);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->deviceName(), first);
}

TEST(PulseLoopbackBackend, NoServerMeansNoDefaultDevice) {
    TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir.file("absent")).c_str(), 1);
    PulseLoopbackBackend backend;
    const auto before = Clock::now();
    const OpenResult opened = backend.open();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure.step, LoopbackStep::DefaultDevice);
    EXPECT_EQ(opened.failure.code, codes::NotFound);
}
