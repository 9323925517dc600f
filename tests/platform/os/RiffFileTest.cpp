#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>

#include <csignal>
#endif

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/RiffFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"
#ifndef _WIN32
#include "tests/support/NonRegularFiles.h"
#endif

using korvel::os::makeRiffFourCC;
using korvel::os::RiffChunk;
using korvel::os::RiffChunkForm;
using korvel::os::RiffFile;
using korvel::os::RiffOk;

namespace {

uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

std::string tag(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at) + 4);
}

}  // namespace

TEST(RiffFile, NestedChunksGetTheirSizesAndOddChunksAPadByte) {
    korvel::test::TempDir dir;
    const std::string path = dir.file("nested.riff");
    uint32_t error = 1;
    std::unique_ptr<RiffFile> file = RiffFile::create(path, &error);
    ASSERT_TRUE(file);
    EXPECT_EQ(error, RiffOk);

    RiffChunk riff;
    riff.formType = makeRiffFourCC('T', 'E', 'S', 'T');
    ASSERT_EQ(file->createChunk(riff, RiffChunkForm::Riff), RiffOk);
    EXPECT_EQ(riff.id, makeRiffFourCC('R', 'I', 'F', 'F'));

    RiffChunk odd;
    odd.id = makeRiffFourCC('o', 'd', 'd', ' ');
    ASSERT_EQ(file->createChunk(odd, RiffChunkForm::Plain), RiffOk);
    ASSERT_EQ(file->write("abc", 3), 3);
    ASSERT_EQ(file->ascend(odd), RiffOk);
    EXPECT_EQ(odd.size, 3u);

    RiffChunk list;
    list.formType = makeRiffFourCC('I', 'N', 'F', 'O');
    ASSERT_EQ(file->createChunk(list, RiffChunkForm::List), RiffOk);
    RiffChunk even;
    even.id = makeRiffFourCC('e', 'v', 'e', 'n');
    ASSERT_EQ(file->createChunk(even, RiffChunkForm::Plain), RiffOk);
    ASSERT_EQ(file->write("wxyz", 4), 4);
    ASSERT_EQ(file->ascend(even), RiffOk);
    ASSERT_EQ(file->ascend(list), RiffOk);
    ASSERT_EQ(file->ascend(riff), RiffOk);
    ASSERT_EQ(file->close(), RiffOk);

    const std::vector<uint8_t> bytes = korvel::test::readBytes(path);
    // RIFF(12) + odd(8 + 3 + pad) + LIST(12) + even(8 + 4)
    ASSERT_EQ(bytes.size(), 12u + 12u + 12u + 12u);
    EXPECT_EQ(tag(bytes, 0), "RIFF");
    EXPECT_EQ(word(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(tag(bytes, 8), "TEST");
    EXPECT_EQ(tag(bytes, 12), "odd ");
    EXPECT_EQ(word(bytes, 16), 3u);
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 23), "abc");
    EXPECT_EQ(bytes[23], 0u);
    EXPECT_EQ(tag(bytes, 24), "LIST");
    EXPECT_EQ(word(bytes, 28), 4u + 12u);
    EXPECT_EQ(tag(bytes, 32), "INFO");
    EXPECT_EQ(tag(bytes, 36), "even");
    EXPECT_EQ(word(bytes, 40), 4u);
    EXPECT_EQ(tag(bytes, 44), "wxyz");
}

TEST(RiffFile, CreateTruncatesAnExistingFile) {
    korvel::test::TempDir dir;
    const std::string path = dir.file("again.riff");
    { std::ofstream(path, std::ios::binary) << std::string(100, 'x'); }
    std::unique_ptr<RiffFile> file = RiffFile::create(path, nullptr);
    ASSERT_TRUE(file);
    RiffChunk chunk;
    chunk.id = makeRiffFourCC('d', 'a', 't', 'a');
    ASSERT_EQ(file->createChunk(chunk, RiffChunkForm::Plain), RiffOk);
    ASSERT_EQ(file->ascend(chunk), RiffOk);
    ASSERT_EQ(file->close(), RiffOk);
    const std::vector<uint8_t> bytes = korvel::test::readBytes(path);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(word(bytes, 4), 0u);
}

TEST(RiffFile, FailuresReportCodesInsteadOfCrashing) {
    korvel::test::TempDir dir;
    uint32_t error = RiffOk;
    EXPECT_FALSE(RiffFile::create(dir.file("missing/folder/file.riff"), &error));
    EXPECT_EQ(error, korvel::os::RiffCannotOpen);

#ifndef _WIN32
    // A file that opens and takes no byte: a full disk (the process's file size limit).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit noRoom = previous;
    noRoom.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &noRoom), 0);
    std::unique_ptr<RiffFile> full = RiffFile::create(dir.file("full.riff"), &error);
    ASSERT_TRUE(full);
    RiffChunk chunk;
    chunk.id = makeRiffFourCC('d', 'a', 't', 'a');
    EXPECT_EQ(full->createChunk(chunk, RiffChunkForm::Plain), korvel::os::RiffCannotWrite);
    EXPECT_EQ(full->write("abc", 3), -1);
    // Never created: nothing to ascend out of.
    EXPECT_EQ(full->ascend(chunk), korvel::os::RiffChunkNotCreated);
    EXPECT_EQ(full->close(), RiffOk);
    EXPECT_EQ(full->close(), korvel::os::RiffNotOpen);
    EXPECT_EQ(full->write("abc", 3), -1);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
#endif
}

// Nothing but a regular file is taken, and nothing at the name is waited for: a FIFO or pipe
// that nobody reads would block its writer for good, one that is read, or a device, would
// take the file's bytes.
TEST(RiffFile, SpecialFilesAtTheNameAreRefusedWithoutBlocking) {
    korvel::test::TempDir dir;
#ifdef _WIN32
    const std::string pipe = "\\\\.\\pipe\\korvel-riff-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"named pipe", pipe},
        {"NUL device", "NUL"},
        {"directory", dir.path()},
    };
    korvel::test::Watchdog watchdog;
    for (const auto& [what, path] : files) {
        SCOPED_TRACE(what);
#else
    std::vector<korvel::test::NonRegularFile> files =
        korvel::test::nonRegularFiles(dir, "capture.wav");
    files.push_back({"directory", dir.path(), false});
    korvel::test::Watchdog watchdog;
    for (const auto& file : files) {
        const char* what = file.what;
        const std::string& path = file.path;
        SCOPED_TRACE(what);
        korvel::test::FifoReader reader(file);
#endif
        uint32_t error = RiffOk;
        {
            korvel::test::WatchdogScope scope(watchdog, what, std::chrono::seconds(10));
            EXPECT_FALSE(RiffFile::create(path, &error));
        }
        EXPECT_EQ(error, korvel::os::RiffCannotOpen);
    }
#ifdef _WIN32
    ::CloseHandle(server);
#endif
    // A regular file beside them still works.
    EXPECT_TRUE(RiffFile::create(dir.file("plain.wav"), nullptr));
}
