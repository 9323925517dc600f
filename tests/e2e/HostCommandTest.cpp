// Runs korvel_host as a user would and checks what it leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string output;
};

Result runHost(const std::vector<std::string>& args, const std::string& folder,
               const std::string& environment = "") {
    std::string command = "cd '" + folder + "' && TMPDIR='" + folder + "' " + environment +
                          " timeout -k 5 120 '" KORVEL_HOST_PATH "'";
    for (const auto& arg : args) {
        command += " '" + arg + "'";
    }
    command += " 2>&1";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.output.append(chunk.data(), n);
    }
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

bool isPng(const std::vector<uint8_t>& bytes) {
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() > 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

}  // namespace

TEST(HostCommand, HelpAndBadArgumentsAnswerAtOnce) {
    korvel::test::TempDir dir;
    Result help = runHost({"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--seconds"), std::string::npos);
    EXPECT_NE(help.output.find("loopback"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"dance"}, "unknown command 'dance'"},
        {{"loopback", "--fps", "0"}, "--fps needs"},
        {{"loopback", "--seconds"}, "needs a value"},
        {{"loopback", "--lib-dir", "/nonexistent"}, "cannot load /nonexistent/libkorvel_NDI.so"},
    };
    for (const auto& c : cases) {
        Result r = runHost(c.args, dir.path());
        EXPECT_NE(r.exitCode, 0) << c.says;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

TEST(HostCommand, LoopbackChecksEveryPixelAndWritesAPng) {
    korvel::test::TempDir dir;
    Result r = runHost(
        {"loopback", "--seconds", "2", "--fps", "30", "--size", "320x180", "--out", "result"},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(" 0 wrong"), std::string::npos) << r.output;
    EXPECT_TRUE(isPng(readFile(dir.file("result/frame.png"))));
    auto summary = readFile(dir.file("result/summary.txt"));
    EXPECT_NE(std::string(summary.begin(), summary.end()).find("frames with wrong pixels: 0"),
              std::string::npos);
}

TEST(HostCommand, DemoReceivesTheCapturedScreenAndRecordsTheSentAudio) {
    korvel::test::TempDir dir;
    // SDL's PulseAudio driver loads and unloads libraries of its own (with D-Bus),
    // whose allocations leak detection cannot attribute; the plug-ins' own leaks are
    // checked by every in-process test.
    Result r = runHost({"demo", "--seconds", "6", "--fps", "30", "--size", "640x360", "--out",
                        "out", "--log-level", "warning"},
                       dir.path(), "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(isPng(readFile(dir.file("out/frame.png")))) << r.output;
    auto summary = readFile(dir.file("out/summary.txt"));
    EXPECT_NE(std::string(summary.begin(), summary.end())
                  .find("NDI runtime: korvel in-process NDI runtime " KORVEL_VERSION_TEXT "\n"),
              std::string::npos);

    auto wav = readFile(dir.file("out/audio.wav"));
    ASSERT_GT(wav.size(), 58u) << r.output;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    // Some of the tone played into the sink must have been sent: at least half a second.
    uint32_t dataBytes = le32(wav, 54);
    EXPECT_GT(dataBytes, 48000u * 4 / 2) << r.output;
    int16_t peak = 0;
    for (size_t i = 58; i + 1 < wav.size(); i += 2) {
        auto s = int16_t(wav[i] | wav[i + 1] << 8);
        peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
    }
    EXPECT_GT(peak, 1000) << "the recorded audio is silent";
}
