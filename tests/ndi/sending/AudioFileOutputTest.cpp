#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ndi/sending/AudioFileOutput.h"
#include "tests/ndi/sending/SendingFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NonRegularFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"

using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::test::LogCapture;
using korvel::test::TempDir;

namespace {

uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::string tag(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, 4);
}

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Stereo 16-bit frames whose left and right samples differ, numbered from `first`.
std::vector<int16_t> frames(size_t count, int first) {
    std::vector<int16_t> samples(count * 2);
    for (size_t i = 0; i < count; ++i) {
        samples[2 * i] = static_cast<int16_t>(first + static_cast<int>(i));
        samples[2 * i + 1] = static_cast<int16_t>(-first - static_cast<int>(i) - 1);
    }
    return samples;
}

long writeSamples(AudioFileOutput& output, const std::vector<int16_t>& samples) {
    return output.write(reinterpret_cast<const char*>(samples.data()),
                        static_cast<long>(samples.size() * sizeof(int16_t)));
}

// A disk that is full beyond `bytes` of file size while the object lives (the process's
// file size limit: a write across it is cut short, as on a full disk).
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FullDisk() { EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit previous{};
};

}  // namespace

TEST(AudioFileOutput, TwoPcmFramesGiveTheHeaderAndTheSamplesByteForByte) {
    TempDir dir;
    const std::string path = dir.file("capture.wav");
    std::wstring name = wide(path);
    LogCapture log;
    const WAVEFORMATEX format = pcmStereo();

    std::vector<int16_t> samples(2 * 480 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(i * 37 - 20000);
    }
    {
        AudioFileOutput output;
        ASSERT_TRUE(output.start(name.data(), &format));
        EXPECT_TRUE(output.isOpen());
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        EXPECT_EQ(output.write(bytes, 1920), 1920);
        EXPECT_EQ(output.write(bytes + 1920, 1920), 1920);
        EXPECT_TRUE(output.stop());
        EXPECT_FALSE(output.isOpen());
    }
    EXPECT_TRUE(log.contains(Debug, "Starting audio capture to file '" + path + "'"));
    EXPECT_EQ(log.count("Fail"), 0u);

    const std::vector<uint8_t> file = korvel::test::readBytes(path);
    ASSERT_EQ(file.size(), 58u + 3840u);
    EXPECT_EQ(tag(file, 0), "RIFF");
    EXPECT_EQ(word(file, 4), file.size() - 8);
    EXPECT_EQ(tag(file, 8), "WAVE");
    EXPECT_EQ(tag(file, 12), "fmt ");
    EXPECT_EQ(word(file, 16), 18u);
    EXPECT_EQ(std::memcmp(file.data() + 20, &format, 18), 0);
    EXPECT_EQ(tag(file, 38), "fact");
    EXPECT_EQ(word(file, 42), 4u);
    EXPECT_EQ(word(file, 46), 0u);
    EXPECT_EQ(tag(file, 50), "data");
    EXPECT_EQ(word(file, 54), 3840u);
    EXPECT_EQ(std::memcmp(file.data() + 58, samples.data(), 3840), 0);
}

TEST(AudioFileOutput, ExtraFormatBytesAreWrittenAndAnOddFormatChunkIsPadded) {
    TempDir dir;
    const std::string path = dir.file("extra.wav");
    std::wstring name = wide(path);
    // The header followed by one extra byte in the caller's memory.
    uint8_t memory[19];
    WAVEFORMATEX format = pcmStereo();
    format.cbSize = 1;
    std::memcpy(memory, &format, 18);
    memory[18] = 0xAB;
    {
        AudioFileOutput output;
        ASSERT_TRUE(output.start(name.data(), reinterpret_cast<const WAVEFORMATEX*>(memory)));
        const int16_t frame[4] = {1, -1, 2, -2};
        EXPECT_EQ(output.write(reinterpret_cast<const char*>(frame), 8), 8);
    }  // the destruction finishes the file
    const std::vector<uint8_t> file = korvel::test::readBytes(path);
    ASSERT_EQ(file.size(), 12u + 8u + 19u + 1u + 12u + 8u + 8u);
    EXPECT_EQ(word(file, 16), 19u);
    EXPECT_EQ(file[20 + 18], 0xAB);
    EXPECT_EQ(file[39], 0u);  // pad byte
    EXPECT_EQ(tag(file, 40), "fact");
    EXPECT_EQ(tag(file, 52), "data");
    EXPECT_EQ(word(file, 56), 8u);
    EXPECT_EQ(word(file, 4), file.size() - 8);
}

TEST(AudioFileOutput, WithoutAFileNothingIsWrittenOrLogged) {
    LogCapture log;
    {
        AudioFileOutput output;
        EXPECT_FALSE(output.stop());
        EXPECT_EQ(output.write("abcd", 4), 0);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(AudioFileOutput, RestartingTruncatesAndStartsANewRecording) {
    TempDir dir;
    std::wstring name = wide(dir.file("again.wav"));
    const WAVEFORMATEX format = pcmStereo();
    const std::vector<char> bytes(4000, 5);
    AudioFileOutput output;
    ASSERT_TRUE(output.start(name.data(), &format));
    output.write(bytes.data(), 4000);
    // A second start finishes the first file and truncates it.
    ASSERT_TRUE(output.start(name.data(), &format));
    output.write(bytes.data(), 40);
    ASSERT_TRUE(output.stop());
    const std::vector<uint8_t> file = korvel::test::readBytes(dir.file("again.wav"));
    ASSERT_EQ(file.size(), 58u + 40u);
    EXPECT_EQ(word(file, 54), 40u);
}

TEST(AudioFileOutput, FailuresAreLoggedAndReportedAsFalse) {
    TempDir dir;
    LogCapture log;
    const WAVEFORMATEX format = pcmStereo();

    std::wstring missing = wide(dir.file("no/such/folder.wav"));
    AudioFileOutput cannotOpen;
    EXPECT_FALSE(cannotOpen.start(missing.data(), &format));
    EXPECT_TRUE(log.contains(Error, "Failed to open audio capture file ("));
    EXPECT_FALSE(cannotOpen.isOpen());

    // Opens, but takes no byte (a full disk): the first header step fails and the file
    // stays open.
    log.clear();
    std::wstring full = wide(dir.file("full.wav"));
    {
        FullDisk noRoom(0);
        AudioFileOutput cannotWrite;
        EXPECT_FALSE(cannotWrite.start(full.data(), &format));
        EXPECT_TRUE(log.contains(Error, "Failed to write audio capture file header (0x"));
        EXPECT_TRUE(cannotWrite.isOpen());
        EXPECT_FALSE(cannotWrite.stop());
        EXPECT_TRUE(log.contains(Error, "Faile to finish audio file capture (0x"));
    }

    // No format: the header stops at the format step instead of reading through null.
    log.clear();
    std::wstring name = wide(dir.file("noformat.wav"));
    AudioFileOutput noFormat;
    EXPECT_FALSE(noFormat.start(name.data(), nullptr));
    EXPECT_TRUE(log.contains(Error, "Failed to write audio format to file"));
}

// A write cut short by a full disk keeps only its whole frames: the frames after it start
// on a frame boundary, left still left, and the data size stays a multiple of the block.
TEST(AudioFileOutput, AShortWriteKeepsWholeFramesOnly) {
    TempDir dir;
    std::wstring name = wide(dir.file("short.wav"));
    const WAVEFORMATEX format = pcmStereo();
    LogCapture log;
    const std::vector<int16_t> a = frames(480, 1000);
    const std::vector<int16_t> b = frames(480, 2000);
    const std::vector<int16_t> c = frames(480, 3000);
    AudioFileOutput output;
    ASSERT_TRUE(output.start(name.data(), &format));
    EXPECT_EQ(writeSamples(output, a), 1920);
    {
        // Room for 250 frames and one byte of the next block.
        FullDisk full(58 + 1920 + 1001);
        EXPECT_EQ(writeSamples(output, b), 1000);
    }
    EXPECT_TRUE(log.contains(Error,
                             "Error writing audio to file (Bytes written:1000 / Expected "
                             "bytes 1920"));
    EXPECT_EQ(writeSamples(output, c), 1920);
    ASSERT_TRUE(output.stop());

    const std::vector<uint8_t> file = korvel::test::readBytes(dir.file("short.wav"));
    ASSERT_EQ(file.size(), 58u + 1920u + 1000u + 1920u);
    EXPECT_EQ(word(file, 4), file.size() - 8);
    EXPECT_EQ(word(file, 54), 4840u);
    EXPECT_EQ(std::memcmp(file.data() + 58, a.data(), 1920), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58 + 1920, b.data(), 1000), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58 + 2920, c.data(), 1920), 0);
}

// A disk that stays full fails every block: one line when it starts, the number of blocks
// lost when the recording stops, never a line per block.
TEST(AudioFileOutput, ADiskThatStaysFullIsLoggedOnceAndCountedAtTheEnd) {
    TempDir dir;
    std::wstring name = wide(dir.file("full.wav"));
    const WAVEFORMATEX format = pcmStereo();
    LogCapture log;
    const std::vector<int16_t> block = frames(480, 1);
    AudioFileOutput output;
    ASSERT_TRUE(output.start(name.data(), &format));
    EXPECT_EQ(writeSamples(output, block), 1920);
    {
        FullDisk full(58 + 1920);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(writeSamples(output, block), 0);
        }
        EXPECT_EQ(log.count("Error writing audio to file"), 1u);
    }
    ASSERT_TRUE(output.stop());
    EXPECT_EQ(log.count("50 audio blocks could not be written whole to the audio capture file"),
              1u);
    const std::vector<uint8_t> file = korvel::test::readBytes(dir.file("full.wav"));
    ASSERT_EQ(file.size(), 58u + 1920u);
    EXPECT_EQ(word(file, 54), 1920u);
}

// At the size limit of the file (the RIFF limit of 4 GiB unless set smaller) the recording
// keeps the whole frames that fit, is finished with correct sizes and stops with an error
// line; nothing written before is overwritten.
TEST(AudioFileOutput, TheSizeLimitFinishesTheFileInsteadOfOverwritingIt) {
    TempDir dir;
    std::wstring name = wide(dir.file("limit.wav"));
    const WAVEFORMATEX format = pcmStereo();
    LogCapture log;
    AudioFileOutput output;
    // Header, two blocks, and 1000 bytes: 249 whole frames and the pad byte's room.
    output.setSizeLimit(58 + 2 * 1920 + 1000);
    ASSERT_TRUE(output.start(name.data(), &format));
    std::vector<std::vector<int16_t>> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(frames(480, 1000 * (i + 1)));
    }
    EXPECT_EQ(writeSamples(output, blocks[0]), 1920);
    EXPECT_EQ(writeSamples(output, blocks[1]), 1920);
    EXPECT_EQ(writeSamples(output, blocks[2]), 996);
    EXPECT_TRUE(log.contains(Error, "Audio capture file reached its size limit"));
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(writeSamples(output, blocks[0]), 0);
    EXPECT_FALSE(output.stop());

    const std::vector<uint8_t> file = korvel::test::readBytes(dir.file("limit.wav"));
    ASSERT_EQ(file.size(), 58u + 3840u + 996u);
    EXPECT_EQ(word(file, 4), file.size() - 8);
    EXPECT_EQ(word(file, 54), 3840u + 996u);
    EXPECT_EQ(std::memcmp(file.data() + 58, blocks[0].data(), 1920), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58 + 1920, blocks[1].data(), 1920), 0);
    EXPECT_EQ(std::memcmp(file.data() + 58 + 3840, blocks[2].data(), 996), 0);
}

// A symbolic link planted at the file's name is not followed: the file it points to is
// left as it is.
TEST(AudioFileOutput, ASymbolicLinkAtTheNameIsRefused) {
    TempDir dir;
    const std::string victim = dir.file("victim.txt");
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link.wav").c_str()), 0);
    std::wstring name = wide(dir.file("link.wav"));
    const WAVEFORMATEX format = pcmStereo();
    LogCapture log;
    AudioFileOutput output;
    EXPECT_FALSE(output.start(name.data(), &format));
    EXPECT_TRUE(log.contains(Error, "Failed to open audio capture file ("));
    EXPECT_FALSE(output.isOpen());
    const std::vector<uint8_t> kept = korvel::test::readBytes(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// Only a regular file is written: a FIFO at the name (with or without a reader) or a device
// is refused at once, never waited for in open(), and gets the same line as any name that
// cannot be opened.
TEST(AudioFileOutput, AFifoOrADeviceAtTheNameIsRefusedWithoutBlocking) {
    TempDir dir;
    korvel::test::Watchdog watchdog;
    for (const auto& file : korvel::test::nonRegularFiles(dir, "Pantoga_AudioCapture.wav")) {
        SCOPED_TRACE(file.what);
        korvel::test::FifoReader reader(file);
        std::wstring name = wide(file.path);
        const WAVEFORMATEX format = pcmStereo();
        LogCapture log;
        AudioFileOutput output;
        {
            korvel::test::WatchdogScope scope(watchdog, file.what, std::chrono::seconds(10));
            EXPECT_FALSE(output.start(name.data(), &format));
        }
        EXPECT_TRUE(log.contains(Error, "Failed to open audio capture file ("));
        EXPECT_FALSE(output.isOpen());
        EXPECT_TRUE(reader.receivedNothing());
    }
}
