/*
 * Sends 16-bit stereo blocks through the sender's audio queue and checks what comes out at a
 * connected receiver, in the runtime's call journal, in the log and in the capture file.
 * commitBlock plays the producer: it takes a buffer from the queue or makes one, fills it under
 * its lock and commits it for the audio thread to consume. The queue exists only between
 * enableAudio(true) and enableAudio(false), so commitBlock needs audio switched on first. Stopping
 * finishes the capture file, which is why it is read only after the stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ndi/sending/NDISender.h"
#include "tests/ndi/sending/RemoteReceiver.h"
#include "tests/ndi/sending/SendingFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using korvel::test::LogCapture;

namespace {

// One block of interleaved stereo 16-bit samples, different for every `seed`.
std::vector<int16_t> block(int samples, int seed) {
    std::vector<int16_t> values(static_cast<size_t>(samples) * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        // Values run from -30000 to 29999 and so fit 16 bits; with seed 2 the value at index 1 is
        // 97 + 2018 - 30000 = -27885. The seed shifts the whole ramp, which tells blocks apart.
        values[i] = static_cast<int16_t>((static_cast<int>(i) * 97 + seed * 1009) % 60000 - 30000);
    }
    return values;
}

void commitBlock(NDISender& sender, const std::vector<int16_t>& samples) {
    std::shared_ptr<AudioBuffer> buffer = sender.getAudioWriteBuffer();
    // A null buffer also results when audio is off; this rules that case out, so null below just
    // means that there is no used buffer to refill.
    ASSERT_TRUE(sender.isAudioEnabled());
    if (!buffer) {
        buffer = std::make_shared<AudioBuffer>();
    }
    buffer->lock();
    // Room for a larger block than the one written, as a capture producer has.
    buffer->create(48000, 2, 1024, 16);
    std::memcpy(buffer->getBuffer(), samples.data(), samples.size() * sizeof(int16_t));
    // create set the count to 1024, so it has to be lowered to the real one, half the values as
    // they are stereo. Up to 1024 samples per channel fit.
    buffer->setSampleCount(static_cast<unsigned>(samples.size() / 2));
    buffer->unlock();
    sender.commitAudioBuffer(buffer);
}

}  // namespace

TEST_F(SendingTest, AudioBlocksArriveAsPlanarFloatWithTheirSamples) {
    NDISender sender;
    ASSERT_TRUE(sender.createSender("audio"));
    RemoteReceiver receiver("audio");
    ASSERT_TRUE(receiver.connected());
    sender.enableAudio(true);
    std::vector<std::vector<int16_t>> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(block(480, i));
        commitBlock(sender, blocks.back());
    }
    for (const auto& sent : blocks) {
        RemoteReceiver::Audio audio;
        ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        ASSERT_EQ(audio.samples, 480);
        for (int s = 0; s < 480; ++s) {
            for (int c = 0; c < 2; ++c) {
                // Sent samples lie interleaved at s * 2 + c, received ones in one plane per
                // channel. Full scale is 32767, so -30000 arrives as about -0.9156.
                const float expected = sent[static_cast<size_t>(s) * 2 + c] / 32767.0f;
                ASSERT_NEAR(audio.planes[c][s], expected, 1e-6f)
                    << "sample " << s << " channel " << c;
            }
        }
    }
    const auto sends = ndi_runtime_test::journal("NDIlib_util_send_send_audio_interleaved_16s");
    ASSERT_GE(sends.size(), 3u);
    // The runtime is given the 480 samples written, not the 1024 the buffer has room for.
    EXPECT_NE(sends[0].arguments.find("sample_rate=48000 channels=2 samples=480 reference_level=0"),
              std::string::npos);
    sender.enableAudio(false);
}

TEST_F(SendingTest, AudioWithoutReceiversIsConsumedAndDroppedSilently) {
    NDISender sender;
    ASSERT_TRUE(sender.createSender("quiet"));
    LogCapture log;
    sender.enableAudio(true);
    sender.enableAudio(true);
    // The second start finds audio running and does nothing, hence one line.
    EXPECT_EQ(log.count("Starting sending audio for 'quiet' ..."), 1u);
    log.clear();
    for (int i = 0; i < 20; ++i) {
        commitBlock(sender, block(480, i));
    }
    // 20 commits into a ring of 6 went through only because the thread read them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ndi_runtime_test::journal("NDIlib_util_send_send_audio_interleaved_16s").empty());
    EXPECT_TRUE(log.lines().empty());
    sender.enableAudio(false);
    EXPECT_TRUE(log.contains(korvel::logging::Verbose, "Stopping sending audio for 'quiet' ..."));
}

TEST_F(SendingTest, AudioOffMeansNoQueueAndStoppingTwiceIsQuiet) {
    NDISender sender;
    ASSERT_TRUE(sender.createSender("off"));
    LogCapture log;
    sender.enableAudio(false);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(sender.isAudioEnabled());
    EXPECT_EQ(sender.getAudioWriteBuffer(), nullptr);
    // Without a queue the commit has nowhere to go and must simply return.
    sender.commitAudioBuffer(std::make_shared<AudioBuffer>());

    sender.enableAudio(true);
    EXPECT_TRUE(sender.isAudioEnabled());
    sender.enableAudio(false);
    EXPECT_EQ(sender.getAudioWriteBuffer(), nullptr);
    log.clear();
    sender.enableAudio(false);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SendingTest, AudioOfASenderThatIsNotCreatedIsReportedPerBlock) {
    NDISender sender;
    LogCapture log;
    sender.enableAudio(true);
    commitBlock(sender, block(480, 1));
    commitBlock(sender, block(480, 2));
    // The audio thread runs even though no NDI sender exists, takes both blocks and reports each;
    // the log is polled because that happens on the other thread.
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        return log.count("Cannot send data for '{NDI Stream}': NDI sender not set up") == 2;
    }));
    // A committed empty pointer is no block.
    sender.commitAudioBuffer(nullptr);
    EXPECT_TRUE(korvel::test::waitUntil(
        [&] { return log.count("No audio buffer ready for sending") == 1; }));
    sender.enableAudio(false);
}

// The runtime reads 2 bytes per sample: a block of another width, or one that claims
// more samples than its memory holds, is refused instead of read past. Blocks after it go on.
TEST_F(SendingTest, BlocksThatAreNotWhole16BitBlocksAreRefused) {
    struct Case {
        const char* name;
        unsigned bits;
        unsigned samplesClaimed;
    };
    const Case cases[] = {
        {"8-bit", 8, 480},
        {"24-bit", 24, 480},
        {"32-bit", 32, 480},
        {"16-bit claiming twice its samples", 16, 960},
    };
    korvel::test::TempDir dir;
    CurrentDirectory inside(dir.path());
    WAVEFORMATEX format = pcmStereo();
    NDISender sender;
    ASSERT_TRUE(sender.createSender("widths"));
    RemoteReceiver receiver("widths");
    ASSERT_TRUE(receiver.connected());
    sender.captureAudioToFile(&format);
    sender.enableAudio(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::shared_ptr<AudioBuffer> buffer = sender.getAudioWriteBuffer();
        if (!buffer) {
            buffer = std::make_shared<AudioBuffer>();
        }
        buffer->lock();
        // Needed to get memory of exactly this size. A buffer that commitBlock used has 4096 bytes
        // and create would keep them, so the claim of 960 samples, 3840 bytes, would fit and the
        // last case would test nothing.
        buffer->destroy();
        buffer->create(48000, 2, 480, c.bits);
        std::memset(buffer->getBuffer(), 0x11, buffer->getBufferSize());
        buffer->setSampleCount(c.samplesClaimed);
        buffer->unlock();
        sender.commitAudioBuffer(buffer);
        const std::vector<int16_t> good = block(480, 5);
        // The block received next must be this one, which shows both that the refused block never
        // went out and that the thread carried on.
        commitBlock(sender, good);
        RemoteReceiver::Audio audio;
        ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
        EXPECT_EQ(audio.samples, 480);
        EXPECT_NEAR(audio.planes[0][0], good[0] / 32767.0f, 1e-6f);
        EXPECT_FALSE(receiver.captureAudio(&audio, 50));
        EXPECT_EQ(log.count("Cannot send audio for '{widths}'"), 1u);
    }
    // The stop finishes the file: 58 bytes are header, and each of the four good blocks adds 480 *
    // 2 * 2 = 1920.
    sender.enableAudio(false);
    // Only the good blocks were recorded.
    EXPECT_EQ(korvel::test::readBytes(dir.file("Pantoga_AudioCapture.wav")).size(),
              58u + 4 * 1920u);
}

TEST_F(SendingTest, SentAudioIsRecordedIntoTheCaptureFileInTheCurrentDirectory) {
    korvel::test::TempDir dir;
    CurrentDirectory inside(dir.path());
    WAVEFORMATEX format = pcmStereo();
    NDISender sender;
    ASSERT_TRUE(sender.createSender("recorded"));
    RemoteReceiver receiver("recorded");
    // Started while audio is off: records from the next start on.
    sender.captureAudioToFile(&format);
    sender.enableAudio(true);
    const std::vector<int16_t> first = block(480, 7);
    const std::vector<int16_t> second = block(480, 8);
    commitBlock(sender, first);
    commitBlock(sender, second);
    RemoteReceiver::Audio audio;
    // Both blocks are awaited before the stop, so the audio thread has taken both by then.
    ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
    ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
    // The stop finishes the file.
    sender.enableAudio(false);

    const std::string path = dir.file("Pantoga_AudioCapture.wav");
    std::vector<uint8_t> file = korvel::test::readBytes(path);
    ASSERT_EQ(file.size(), 58u + 3840u);
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    std::memcpy(&riffSize, file.data() + 4, 4);
    std::memcpy(&dataSize, file.data() + 54, 4);
    // The RIFF size leaves out the first 8 bytes, so 3898 - 8 = 3890; the data size sits in the
    // last 4 header bytes before offset 58.
    EXPECT_EQ(riffSize, file.size() - 8);
    EXPECT_EQ(dataSize, 3840u);
    // The 18 bytes at offset 20 are the caller's format record, copied unchanged.
    EXPECT_EQ(std::memcmp(file.data() + 20, &format, 18), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58, first.data(), 1920), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58 + 1920, second.data(), 1920), 0);

    // A second capture truncates the file and records anew.
    sender.captureAudioToFile(&format);
    sender.enableAudio(true);
    commitBlock(sender, block(480, 9));
    ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
    sender.enableAudio(false);
    file = korvel::test::readBytes(path);
    ASSERT_EQ(file.size(), 58u + 1920u);

    // Stopped captures are not reopened by the next start of the audio thread.
    sender.enableAudio(true);
    // This block is sent but not recorded, so the file stays at 58 + 1920 = 1978 bytes.
    commitBlock(sender, block(480, 10));
    ASSERT_TRUE(receiver.captureAudio(&audio, 5000));
    sender.enableAudio(false);
    EXPECT_EQ(korvel::test::readBytes(path).size(), 58u + 1920u);
}

// A folder at the file's name makes it impossible to create; a symbolic link there (to
// another file) is not followed. Either way the capture is dropped and audio still sent.
TEST_F(SendingTest, ACaptureFileThatCannotBeOpenedIsDroppedAndAudioStillSent) {
    struct Case {
        const char* name;
        bool link;
    };
    std::vector<Case> cases = {Case{"folder", false}};
#if !defined(_WIN32)
    // (Making a symbolic link needs a privilege on Windows.)
    cases.push_back(Case{"symbolic link", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvel::test::TempDir dir;
        CurrentDirectory inside(dir.path());
        // If the link were followed, opening the capture file would overwrite this text; it is
        // compared at the end.
        const std::string other = dir.file("other.txt");
        { std::ofstream(other) << "not audio"; }
        if (c.link) {
            std::error_code error;
            // The relative name lands in the temporary folder because CurrentDirectory has made it
            // the working directory.
            std::filesystem::create_symlink(other, "Pantoga_AudioCapture.wav", error);
            ASSERT_FALSE(error) << error.message();
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(dir.file("Pantoga_AudioCapture.wav")));
        }
        WAVEFORMATEX format = pcmStereo();
        NDISender sender;
        ASSERT_TRUE(sender.createSender("unrecorded"));
        RemoteReceiver receiver("unrecorded");
        LogCapture log;
        sender.captureAudioToFile(&format);
        // The failure is logged by the request itself, before audio is started.
        EXPECT_TRUE(log.contains(korvel::logging::Error, "Failed to open audio capture file ("));
        sender.enableAudio(true);
        commitBlock(sender, block(480, 1));
        RemoteReceiver::Audio audio;
        EXPECT_TRUE(receiver.captureAudio(&audio, 5000));
        sender.enableAudio(false);
        const std::vector<uint8_t> kept = korvel::test::readBytes(other);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "not audio");
    }
}
