/*
 * Compares whole files written through RiffFile with byte vectors laid out by hand. waveFormat
 * makes the format record, writeWave passes it and the samples through the chunk calls, and
 * expectedWave builds the same file without RiffFile, so a wrong size, pad byte or order shows as
 * a difference. The other tests cover error codes, calls after close, truncation and the position
 * after each step.
 */
#include "platform/os/RiffFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using korvel::os::makeRiffFourCC;
using korvel::os::RiffChunk;
using korvel::os::RiffChunkForm;
using korvel::os::RiffFile;

// Appends the lowest `bytes` bytes of the value, lowest first: 48000 in 4 bytes becomes 80 BB 00
// 00.
void putWord(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Copies exactly four characters without the terminator, so a shorter name needs its trailing
// space, as in "fmt ".
void putTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// A wave header as the WAV capture writes it: the 18-byte format record and
// `extra` further bytes.
std::vector<uint8_t> waveFormat(uint16_t extra) {
    std::vector<uint8_t> format;
    putWord(format, 1, 2);       // PCM
    putWord(format, 2, 2);       // channels
    putWord(format, 48000, 4);   // samples per second
    // 48000 samples per second times the 4 bytes of a block.
    putWord(format, 192000, 4);  // bytes per second
    // Two channels of 16 bits each make 4 bytes.
    putWord(format, 4, 2);       // block alignment
    putWord(format, 16, 2);      // bits per sample
    // The record states how many bytes follow it; with these two bytes it is 18 long.
    putWord(format, extra, 2);
    for (uint16_t i = 0; i < extra; ++i) {
        // Values counting up from 0xA0 make a lost or swapped extra byte visible.
        format.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    return format;
}

// The WAV capture's sequence of chunk calls, as AudioFileOutput makes them.
void writeWave(RiffFile& file, const std::vector<uint8_t>& format,
               const std::vector<uint8_t>& samples) {
    // This chunk stays open around all the others and is ascended last. A failed ASSERT returns
    // from this helper only; the caller still goes on to compare the file.
    RiffChunk riff;
    riff.formType = makeRiffFourCC('W', 'A', 'V', 'E');
    ASSERT_EQ(file.createChunk(riff, RiffChunkForm::Riff), korvel::os::RiffOk);
    RiffChunk fmt;
    fmt.id = makeRiffFourCC('f', 'm', 't', ' ');
    ASSERT_EQ(file.createChunk(fmt, RiffChunkForm::Plain), korvel::os::RiffOk);
    ASSERT_EQ(file.write(format.data(), static_cast<long>(format.size())),
              static_cast<long>(format.size()));
    ASSERT_EQ(file.ascend(fmt), korvel::os::RiffOk);
    // The size leaves out padding: a record of 19 bytes reports 19 though it takes 20 in the file.
    EXPECT_EQ(fmt.size, format.size());
    RiffChunk fact;
    fact.id = makeRiffFourCC('f', 'a', 'c', 't');
    ASSERT_EQ(file.createChunk(fact, RiffChunkForm::Plain), korvel::os::RiffOk);
    const uint32_t zero = 0;
    ASSERT_EQ(file.write(&zero, sizeof zero), 4);
    ASSERT_EQ(file.ascend(fact), korvel::os::RiffOk);
    RiffChunk data;
    data.id = makeRiffFourCC('d', 'a', 't', 'a');
    ASSERT_EQ(file.createChunk(data, RiffChunkForm::Plain), korvel::os::RiffOk);
    ASSERT_EQ(file.write(samples.data(), static_cast<long>(samples.size())),
              static_cast<long>(samples.size()));
    ASSERT_EQ(file.ascend(data), korvel::os::RiffOk);
    ASSERT_EQ(file.ascend(riff), korvel::os::RiffOk);
    EXPECT_EQ(riff.id, makeRiffFourCC('R', 'I', 'F', 'F'));
    EXPECT_EQ(file.close(), korvel::os::RiffOk);
}

// The same file laid out by hand: every chunk of odd size followed by one zero byte.
std::vector<uint8_t> expectedWave(const std::vector<uint8_t>& format,
                                  const std::vector<uint8_t>& samples) {
    // The body is built first because the RIFF size in front of it is the body's length. With 18
    // format bytes and 3 sample bytes that is 4 + 26 + 12 + 12 = 54.
    std::vector<uint8_t> body;
    putTag(body, "WAVE");
    putTag(body, "fmt ");
    putWord(body, static_cast<uint32_t>(format.size()), 4);
    body.insert(body.end(), format.begin(), format.end());
    // The pad byte is left out of the chunk's own size but, being part of the body, counts in the
    // RIFF size.
    if (format.size() % 2 != 0) {
        body.push_back(0);
    }
    putTag(body, "fact");
    putWord(body, 4, 4);
    putWord(body, 0, 4);
    putTag(body, "data");
    putWord(body, static_cast<uint32_t>(samples.size()), 4);
    body.insert(body.end(), samples.begin(), samples.end());
    if (samples.size() % 2 != 0) {
        body.push_back(0);
    }
    std::vector<uint8_t> file;
    putTag(file, "RIFF");
    putWord(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(MmioRiffFile, LaysOutTheWaveFileByteForByte) {
    struct Case {
        const char* name;
        uint16_t extraFormatBytes;
        size_t sampleBytes;
    };
    // The first case has only even sizes, with 3840 sample bytes. The other two make one chunk odd
    // each, a format of 19 bytes and data of 3, so a failure tells which padding is wrong.
    const Case cases[] = {
        {"two frames of 480 stereo samples", 0, 2 * 480 * 4},
        {"a format chunk of odd size is padded", 1, 8},
        {"a data chunk of odd size is padded", 0, 3},
    };
    korvel::test::TempDir dir;
    for (const Case& wave : cases) {
        SCOPED_TRACE(wave.name);
        // The same path in every round: the files are 3898, 68 and 62 bytes long, so what a longer
        // earlier file left behind would fail the comparison.
        const std::string path = dir.file("capture.wav");
        uint32_t error = 0xFFFF;
        std::unique_ptr<RiffFile> file = RiffFile::create(path, &error);
        ASSERT_TRUE(file);
        EXPECT_EQ(error, korvel::os::RiffOk);

        const std::vector<uint8_t> format = waveFormat(wave.extraFormatBytes);
        std::vector<uint8_t> samples(wave.sampleBytes);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Wraps at 256, so index 37 gives 260 - 256 = 4. The pattern repeats only after 256
            // bytes, which makes a shifted block show.
            samples[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        writeWave(*file, format, samples);
        EXPECT_FALSE(file->isOpen());
        EXPECT_EQ(korvel::test::readBytes(path), expectedWave(format, samples));
    }
}

TEST(MmioRiffFile, ReportsFailuresWithTheLayerCodes) {
    korvel::test::TempDir dir;
    uint32_t error = 0;
    EXPECT_FALSE(RiffFile::create(dir.file("missing/folder/capture.wav"), &error));
    EXPECT_EQ(error, korvel::os::RiffCannotOpen);

    std::unique_ptr<RiffFile> file = RiffFile::create(dir.file("capture.wav"), &error);
    ASSERT_TRUE(file);
    RiffChunk never;
    // The file is open here, so the refusal comes from the chunk alone, which createChunk has not
    // seen.
    EXPECT_EQ(file->ascend(never), korvel::os::RiffChunkNotCreated);
    // A negative length is refused and does not close the file: the close below still succeeds.
    EXPECT_EQ(file->write("x", -1), -1);
    EXPECT_EQ(file->close(), korvel::os::RiffOk);

    RiffChunk chunk;
    chunk.id = makeRiffFourCC('d', 'a', 't', 'a');
    EXPECT_EQ(file->createChunk(chunk, RiffChunkForm::Plain), korvel::os::RiffNotOpen);
    EXPECT_EQ(file->write("x", 1), -1);
    // This chunk was not created either, yet the code is the one for a closed file: that condition
    // takes precedence.
    EXPECT_EQ(file->ascend(chunk), korvel::os::RiffNotOpen);
    EXPECT_EQ(file->close(), korvel::os::RiffNotOpen);
}

TEST(MmioRiffFile, TruncatesAnExistingFileAndTracksItsPosition) {
    korvel::test::TempDir dir;
    const std::string path = dir.file("capture.wav");
    {
        std::unique_ptr<RiffFile> file = RiffFile::create(path, nullptr);
        ASSERT_TRUE(file);
        const std::vector<uint8_t> bytes(100, 0x55);
        // Bytes may be written outside any chunk. The file is not closed by hand; leaving the
        // block destroys it, and all 100 bytes must be on disk afterwards.
        ASSERT_EQ(file->write(bytes.data(), 100), 100);
    }
    ASSERT_EQ(korvel::test::readBytes(path).size(), 100u);

    std::unique_ptr<RiffFile> file = RiffFile::create(path, nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->position(), 0u);
    RiffChunk list;
    list.formType = makeRiffFourCC('I', 'N', 'F', 'O');
    ASSERT_EQ(file->createChunk(list, RiffChunkForm::List), korvel::os::RiffOk);
    EXPECT_EQ(list.id, makeRiffFourCC('L', 'I', 'S', 'T'));
    // The data begins after the tag and the size field, so the form type at offsets 8 to 11
    // belongs to it and the position moves on to 12.
    EXPECT_EQ(list.dataOffset, 8u);
    EXPECT_EQ(file->position(), 12u);
    ASSERT_EQ(file->write("abc", 3), 3);
    ASSERT_EQ(file->ascend(list), korvel::os::RiffOk);
    // Four bytes of form type and three written.
    EXPECT_EQ(list.size, 7u);
    // The data ends at 8 + 7 = 15, and the pad byte moves the position to the even offset 16.
    EXPECT_EQ(file->position(), 16u);
    ASSERT_EQ(file->close(), korvel::os::RiffOk);

    const std::vector<uint8_t> expected = {'L', 'I', 'S', 'T', 7,   0,   0,   0,
                                           'I', 'N', 'F', 'O', 'a', 'b', 'c', 0};
    EXPECT_EQ(korvel::test::readBytes(path), expected);
}

}  // namespace
