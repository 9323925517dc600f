#include "platform/audio/win/XAudio2OutputBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/audio_capture/win/WasapiLoopbackBackend.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::audio_capture {
namespace {

// Records the default recording endpoint (the null sink's monitor) as 16-bit stereo
// through the capture backend, and keeps the loudest sample seen.
class MonitorRecorder {
public:
    MonitorRecorder() {
        // Wine's XAudio2 has put the thread in a single-threaded apartment already;
        // either apartment serves the device enumerator.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        comInitialized = SUCCEEDED(com);
        if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
            return;
        }
        OpenResult opened = backend.open();
        stream = std::move(opened.stream);
        started = stream && stream->format().bitsPerSample == 16 && stream->format().channels == 2;
    }
    ~MonitorRecorder() {
        stream.reset();
        if (comInitialized) {
            ::CoUninitialize();
        }
    }

    // Must be checked before loudest(), which uses `packets` without a test for null.
    bool ready() const { return started; }

    // Takes every packet waiting; the loudest sample so far.
    int loudest() {
        for (;;) {
            const ReadResult read = stream->read(0);
            if (read.status != ReadStatus::Frames) {
                break;
            }
            if (!read.packet.silent) {
                const auto* samples = reinterpret_cast<const int16_t*>(read.packet.samples);
                for (UINT32 i = 0; i < read.packet.frames * 2; ++i) {
                    loudestSample = std::max(loudestSample, std::abs(static_cast<int>(samples[i])));
                }
            }
            stream->release();
        }
        return loudestSample;
    }

private:
    bool comInitialized = false;
    bool started = false;
    WasapiLoopbackBackend backend{WasapiLoopbackBackend::Source::Recording};
    std::unique_ptr<LoopbackStream> stream;
    int loudestSample = 0;
};

}  // namespace
}  // namespace korvel::audio_capture

namespace {

using Clock = std::chrono::steady_clock;
using DirectX::AudioOutputFormat;
using DirectX::AudioOutputVoice;
using DirectX::XAudio2OutputBackend;
using korvel::test::waitUntil;

const AudioOutputFormat Stereo16{48000, 2, 16};

// 100 ms of a 440 Hz tone at half scale, interleaved stereo 16-bit.
std::vector<uint8_t> toneBuffer() {
    // 4800 frames hold exactly 44 periods of 440 Hz, so copies queued one after another join
    // without a click.
    constexpr int Frames = 4800;
    std::vector<int16_t> samples(Frames * 2);
    for (int i = 0; i < Frames; ++i) {
        const auto value =
            static_cast<int16_t>(16000 * std::sin(2 * 3.14159265358979 * 440 * i / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Opens the backend for each test. A failed assertion in SetUp keeps the test body from running,
// so the tests can rely on an open backend.
class XAudio2Output : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel::test::hasSoundServer())
            << "needs a sound server: the test program runs through scripts/wine-services.sh";
        ASSERT_TRUE(backend.open(2, 48000));
        ASSERT_TRUE(backend.isOpen());
        EXPECT_FALSE(backend.hasCriticalError());
    }

    XAudio2OutputBackend backend;
    const std::vector<uint8_t> tone = toneBuffer();
};

TEST(AudioOutputBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(
        std::dynamic_pointer_cast<XAudio2OutputBackend>(DirectX::AudioOutputBackend::create()));
}

TEST_F(XAudio2Output, PlaysSubmittedBuffersInPlaceAndCountsThemFinished) {
    std::unique_ptr<AudioOutputVoice> voice = backend.createVoice(Stereo16);
    for (int i = 0; i < 3; ++i) {
        // The same 19200 bytes are queued three times, 300 ms of sound in total, well within the
        // five-second wait below.
        voice->submit(tone.data(), static_cast<uint32_t>(tone.size()));
    }
    EXPECT_EQ(voice->queuedBuffers(), 3u);
    EXPECT_EQ(voice->finishedBuffers(), 0u) << "nothing plays before start";
    voice->setVolume(0.5f);
    voice->start();
    ASSERT_TRUE(waitUntil([&] { return voice->finishedBuffers() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(voice->queuedBuffers(), 0u);
    EXPECT_FALSE(backend.hasCriticalError());
}

TEST_F(XAudio2Output, StopDropsEveryQueuedBufferAtOnce) {
    std::unique_ptr<AudioOutputVoice> voice = backend.createVoice(Stereo16);
    for (int i = 0; i < 5; ++i) {
        voice->submit(tone.data(), static_cast<uint32_t>(tone.size()));
    }
    voice->start();
    voice->stop();
    EXPECT_EQ(voice->queuedBuffers(), 0u);
    // Dropped buffers count as finished, which is why the total later reaches 6 with the one
    // submitted after the stop.
    EXPECT_EQ(voice->finishedBuffers(), 5u);
    // Late reports of the dropped buffers do not count against new ones.
    voice->submit(tone.data(), static_cast<uint32_t>(tone.size()));
    // Twice the length of the buffer, so a voice that was still running would have finished it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(voice->queuedBuffers(), 1u) << "a stopped voice does not play";
    voice->start();
    ASSERT_TRUE(waitUntil([&] { return voice->finishedBuffers() == 6; }, std::chrono::seconds(5)));
    EXPECT_EQ(voice->queuedBuffers(), 0u);
}

TEST_F(XAudio2Output, HasNoVoicesWhenClosedAndOpensAgain) {
    backend.close();
    EXPECT_FALSE(backend.isOpen());
    EXPECT_THROW(backend.createVoice(Stereo16), std::logic_error);
    // 0 channels and rate: the device's own.
    ASSERT_TRUE(backend.open(0, 0));
    // The voice keeps its own format even though the device's format was left open.
    std::unique_ptr<AudioOutputVoice> voice = backend.createVoice(Stereo16);
    voice->submit(tone.data(), static_cast<uint32_t>(tone.size()));
    voice->start();
    EXPECT_TRUE(waitUntil([&] { return voice->finishedBuffers() == 1; }, std::chrono::seconds(5)));
}

// The played tone reaches the server: the sink's monitor, recorded through the
// capture backend, carries it.
TEST_F(XAudio2Output, PlayedSoundReachesTheDevice) {
    korvel::audio_capture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ready());
    std::unique_ptr<AudioOutputVoice> voice = backend.createVoice(Stereo16);
    voice->start();
    int loudest = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (loudest < 4000 && Clock::now() < deadline) {
        // Tops the queue up to three buffers, 300 ms of sound, while the loop comes round about
        // every 20 ms, so the tone doesn't break off.
        while (voice->queuedBuffers() < 3) {
            voice->submit(tone.data(), static_cast<uint32_t>(tone.size()));
        }
        loudest = recorder.loudest();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    voice->stop();
    // The tone is at 16000; the mixer may scale it, but not to silence.
    EXPECT_GE(loudest, 4000);
}

}  // namespace
