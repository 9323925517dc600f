/*
 * Drives two senders in one process at once and checks that what two receivers get is what was
 * sent. One sender is called directly with SendFrame; the other takes video and audio from two
 * producer threads through its buffer queues and also records its audio to a WAV file. Frames and
 * audio blocks are computed from an index, so the checks rebuild the expected data instead of
 * storing it. The receivers connect before the first frame goes out, the queue must drain before
 * sending is switched off, and audio must be disabled before the recording is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "tests/ndi/sending/RemoteReceiver.h"
#include "tests/ndi/sending/SendingFixture.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr size_t FrameBytes = static_cast<size_t>(Width) * Height * 4;

// A 1080p test pattern that differs in every frame: cheap to make and to compare.
std::vector<uint8_t> testPattern(uint32_t frame) {
    // The frame number enters as one XOR key for the whole picture: pixel 0 is 17 in frame 0 and
    // 40520 in frame 1. The multiplier 40503 is odd, so no two frame numbers share a key, and two
    // different frames differ in every pixel.
    std::vector<uint8_t> pixels(FrameBytes);
    auto* words = reinterpret_cast<uint32_t*>(pixels.data());
    for (size_t i = 0; i < FrameBytes / 4; ++i) {
        words[i] = static_cast<uint32_t>(i) * 2654435761u ^ (frame * 40503u + 17u);
    }
    return pixels;
}

std::vector<int16_t> audioBlock(uint32_t index) {
    // 480 stereo frames, interleaved, which is 10 ms at 48 kHz. Block 0 starts at -32768 and
    // -32637, block 1 at -24849, so a lost or swapped block shows up in the first sample.
    std::vector<int16_t> samples(480 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((i * 131 + index * 7919) % 65536 - 32768);
    }
    return samples;
}

}  // namespace

// The application publishes its own frames with SendFrame while a second sender is fed by
// producer threads through both queues and records its audio; the receivers must get every
// frame and every sample exactly, and the recording must hold the audio that was sent.
TEST(SendingScenario, ApplicationFramesAndQueuedVideoAndAudioArriveComplete) {
    korvel::test::TempDir dir;
    // Destroyed before `dir`, so the process has left the directory by the time the TempDir goes.
    CurrentDirectory inside(dir.path());
    ndi_runtime_test::reset();
    // Receivers that keep every frame, however far the checking lags behind.
    ndi_runtime_test::setQueueLimits(1000, 1000, 64);
    ASSERT_EQ(InitializeNDI(), 0);
    constexpr uint32_t Frames = 30;
    constexpr uint32_t Blocks = 100;

    NDISenderHandle application;
    ASSERT_EQ(CreateSender("application", &application), 0);
    NDISenderHandle captured;
    const NDISenderSettings settings;  // asynchronous, clocked at the frame rate
    VideoDescription description;
    description.width = Width;
    description.height = Height;
    ASSERT_EQ(CreateSenderWithSettings("captured", &settings, &description, &captured), 0);
    NDISender* sender = nullptr;
    ASSERT_EQ(GetSender(&captured, &sender), 0);

    RemoteReceiver applicationReceiver("application");
    RemoteReceiver capturedReceiver("captured");
    ASSERT_TRUE(applicationReceiver.connected());
    ASSERT_TRUE(capturedReceiver.connected());

    WAVEFORMATEX format = pcmStereo();
    // The recording format is set before audio is enabled, and both come before sending starts, so
    // block 0 is already recorded.
    sender->captureAudioToFile(&format);
    sender->enableAudio(true);
    ASSERT_EQ(EnableSending(&captured, true), 0);

    std::thread videoProducer([&] {
        for (uint32_t i = 0; i < Frames; ++i) {
            // Numbers from 1000 keep these pictures apart from the application's frames 0 to 29,
            // so a frame delivered by the wrong sender fails the comparison.
            const std::vector<uint8_t> pixels = testPattern(1000 + i);
            std::shared_ptr<Buffer> buffer = sender->getWriteBuffer();
            // The queue may have no buffer to hand out; a new one is then made and enters through
            // the commit.
            if (!buffer) {
                buffer = std::make_shared<Buffer>();
            }
            buffer->lock();
            // 1080 rows of 7680 bytes, which is exactly FrameBytes. The storage has to exist
            // before getBuffer is copied into.
            buffer->create(Height, Width * 4);
            std::memcpy(buffer->getBuffer(), pixels.data(), FrameBytes);
            buffer->unlock();
            sender->commitWriteBuffer(buffer);
        }
    });
    std::thread audioProducer([&] {
        for (uint32_t i = 0; i < Blocks; ++i) {
            const std::vector<int16_t> samples = audioBlock(i);
            std::shared_ptr<AudioBuffer> buffer = sender->getAudioWriteBuffer();
            if (!buffer) {
                buffer = std::make_shared<AudioBuffer>();
            }
            buffer->lock();
            buffer->create(48000, 2, 480, 16);
            std::memcpy(buffer->getBuffer(), samples.data(), samples.size() * 2);
            buffer->unlock();
            sender->commitAudioBuffer(buffer);
        }
    });

    // Meanwhile the application sends its frames; each must stay valid until the next.
    std::vector<uint8_t> previous;
    std::vector<uint8_t> current;
    for (uint32_t i = 0; i < Frames; ++i) {
        current = testPattern(i);
        ASSERT_EQ(SendFrame(&application, current.data(), Width, Height, NDIFourCC::BGRA), 0);
        // After the swap `previous` owns the frame just sent, and the next assignment to `current`
        // frees the one before it. Frame 4's memory therefore lasts until SendFrame has returned
        // for frame 5.
        previous.swap(current);
    }
    ASSERT_EQ(SyncSender(&application), 0);
    for (uint32_t i = 0; i < Frames; ++i) {
        RemoteReceiver::Video video;
        ASSERT_TRUE(applicationReceiver.captureVideo(&video, 5000)) << "frame " << i;
        ASSERT_EQ(video.xres, Width);
        ASSERT_EQ(video.yres, Height);
        ASSERT_TRUE(video.pixels == testPattern(i)) << "application frame " << i;
    }

    // Joining comes first because the queue can also be empty for a moment between two commits.
    videoProducer.join();
    audioProducer.join();
    ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->getBufferQueue()->getCount() == 0; }));
    ASSERT_EQ(EnableSending(&captured, false), 0);  // its flush sends the last frame
    for (uint32_t i = 0; i < Frames; ++i) {
        RemoteReceiver::Video video;
        ASSERT_TRUE(capturedReceiver.captureVideo(&video, 5000)) << "frame " << i;
        ASSERT_TRUE(video.pixels == testPattern(1000 + i)) << "queued frame " << i;
    }
    for (uint32_t i = 0; i < Blocks; ++i) {
        RemoteReceiver::Audio audio;
        ASSERT_TRUE(capturedReceiver.captureAudio(&audio, 5000)) << "block " << i;
        ASSERT_EQ(audio.samples, 480);
        const std::vector<int16_t> sent = audioBlock(i);
        // The receiver gets one float plane per channel, while the block is interleaved: plane 0
        // holds the even samples and plane 1 the odd ones. Dividing by 32767 takes -32768 slightly
        // below -1.
        for (int s = 0; s < 480; ++s) {
            ASSERT_NEAR(audio.planes[0][s], sent[s * 2] / 32767.0f, 1e-6f) << "block " << i;
            ASSERT_NEAR(audio.planes[1][s], sent[s * 2 + 1] / 32767.0f, 1e-6f) << "block " << i;
        }
    }
    sender->enableAudio(false);  // finishes the recording

    const std::vector<uint8_t> wav = korvel::test::readBytes(dir.file("Pantoga_AudioCapture.wav"));
    // 58 bytes precede the samples, and 100 blocks of 1920 bytes follow: 192058 in all.
    ASSERT_EQ(wav.size(), 58u + Blocks * 1920u);
    for (uint32_t i = 0; i < Blocks; ++i) {
        const std::vector<int16_t> sent = audioBlock(i);
        ASSERT_EQ(std::memcmp(wav.data() + 58 + i * 1920, sent.data(), 1920), 0) << "block " << i;
    }
    EXPECT_EQ(ShutdownNDI(), 0);
    // The test destroys neither sender itself, so ShutdownNDI has to do it before it destroys the
    // library.
    EXPECT_EQ(ndi_runtime_test::libraryState().sendersAliveAtDestroy, 0);
}
