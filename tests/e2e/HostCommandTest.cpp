// Runs korvel_host as a user would and checks what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

// Starts the korvel_host program through a shell in a temporary folder and judges it by its wait
// status, its printed text and the files it leaves. There are two ways in: one helper blocks until
// the host has ended and returns all its output, the other keeps the process id and a pipe so that
// a test can signal a run in progress. Results are read back as raw bytes, and a file that cannot
// be opened reads as empty, so a missing result fails the check on its content.
extern char** environ;

namespace {

// Keeps exitCode at -1 when the pipe could not be opened, so a host that never ran cannot pass for
// one that exited with 0.
struct Result {
    int exitCode = -1;
    std::string output;
};

// Blocks until the host ends. Each argument goes between single quotes, so it must not contain one
// itself; `environment` is pasted in as it is, so a caller can use shell expansion there and does
// its own quoting.
Result runHost(const std::vector<std::string>& args, const std::string& folder,
               const std::string& environment = "") {
    // The host starts in the test's folder, so a relative --out lands there. A hung host gets
    // SIGTERM after 120 s and SIGKILL 5 s later; timeout then exits with a nonzero status, which
    // the checks for 0 catch.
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
    // Drains the pipe before pclose: a host with more output than the pipe holds would block in
    // its write while pclose waited for it to end.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.output.append(chunk.data(), n);
    }
    int status = pclose(pipe);
    // A normal exit gives 0 to 255, so -1 stays distinct for a shell that was itself ended by a
    // signal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Lowest byte first: 24 00 01 00 (hex) gives 0x24 + 0x01 * 65536 = 65572. Nothing checks the
// range, so the caller must know that at + 3 is inside the vector.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// korvel_host started in `folder` with its output on a pipe, for a test that signals it.
struct RunningHost {
    // Above 0 only while there is a process to signal and collect; -1 when the start failed or
    // waitForEnd() has collected it. The destructor relies on this.
    pid_t pid = -1;
    int output = -1;
    // Everything read so far. It only grows, so a search also finds text that arrived in an
    // earlier read or was split over two.
    std::string text;

    RunningHost(const std::vector<std::string>& args, const std::string& folder,
                const std::string& environment) {
        // exec replaces the shell with env, which in turn becomes the host, so `pid` is the host
        // itself. Without it a signal could hit the shell instead, and children() would list the
        // host rather than its servers.
        std::string command = "cd '" + folder + "' && exec env TMPDIR='" + folder + "' " +
                              environment + " '" KORVEL_HOST_PATH "'";
        for (const auto& arg : args) {
            command += " '" + arg + "'";
        }
        int fds[2];
        // Leaves pid and output at -1, so the destructor has nothing to do and the test's check of
        // pid reports the failure.
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both output streams are joined to the write end first; only then are the child's spare
        // descriptors closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::string shell = "/bin/sh";
        std::string flag = "-c";
        char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
        // pid has no defined value after a failed spawn, so it is set back to -1 for the
        // destructor.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
        // With O_NONBLOCK an empty pipe makes read() return at once instead of waiting, which lets
        // the polling loops keep their time limits.
        fcntl(output, F_SETFL, O_NONBLOCK);
    }
    // Stops a host that a failed assertion left running. The test for pid > 0 is essential:
    // kill(-1, SIGKILL) would go to every process the user may signal. waitpid then collects the
    // process so that no zombie remains.
    ~RunningHost() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) {
            close(output);
        }
    }

    // Takes what is there now. The loop stops on 0 (the writers are gone) as well as on -1
    // (nothing to read at the moment).
    void read() {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(output, chunk, sizeof(chunk))) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    // Polls every 20 ms and searches the whole text each time. A host that has already ended is
    // not noticed here; the wait then runs to its limit.
    bool waitForOutput(const std::string& what, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            read();
            if (text.find(what) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The programs it started (its servers).
    std::vector<pid_t> children() const {
        std::vector<pid_t> found;
        // This list holds the direct children of the main thread. When it cannot be read, as after
        // the host has ended, the result is empty.
        std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
        pid_t child = 0;
        while (list >> child) {
            found.push_back(child);
        }
        return found;
    }
    // Its wait status, or -1 when it did not end within `limit`.
    int waitForEnd(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // waitpid with WNOHANG gives 0 while the host still runs.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // pid stays set here, so the destructor still kills the host that overran its
                // limit.
                return -1;
            }
            // Keeps emptying the pipe, since a host blocked on a full one would never get to its
            // end.
            read();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The process is collected and its number may be reused, so the destructor must not signal
        // it. The last read picks up what was written just before the end.
        pid = -1;
        read();
        return status;
    }
};

// Looks 250 times, 20 ms apart, so it waits about 5 s. Polling /proc is needed because the servers
// are children of the host, not of the test, and waitpid would not accept them. A zombie still
// counts as present.
bool processGone(pid_t process) {
    for (int i = 0; i < 250; ++i) {
        if (!std::filesystem::exists("/proc/" + std::to_string(process))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Checks the signature and that something follows it; the image is not decoded. The size test
// comes first so that memcmp stays inside a short or empty file.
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

    // `says` is a part of the expected message, not the whole line.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"dance"}, "unknown command 'dance'"},
        {{"loopback", "--fps", "0"}, "--fps needs"},
        {{"loopback", "--seconds"}, "option --seconds needs a value"},
        {{"loopback", "--bogus"}, "unknown option --bogus"},
        {{"loopback", "--bogus=1"}, "unknown option --bogus"},
        {{"loopback", "--seconds", "nan"}, "--seconds needs a positive number"},
        {{"loopback", "--seconds", "inf"}, "--seconds needs a positive number"},
        {{"loopback", "--volume", "nan"}, "--volume needs a number from 0 to 1"},
        {{"loopback", "extra"}, "unexpected argument 'extra'"},
        {{"loopback", "--lib-dir", "/nonexistent"}, "cannot load /nonexistent/libkorvel_NDI.so"},
    };
    for (const auto& c : cases) {
        Result r = runHost(c.args, dir.path());
        EXPECT_NE(r.exitCode, 0) << c.says;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // Exactly one newline: the error comes as a single line, with no usage text or second
        // message around it.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

TEST(HostCommand, LoopbackChecksEveryPixelAndWritesAPng) {
    korvel::test::TempDir dir;
    Result r = runHost(
        {"loopback", "--seconds", "2", "--fps", "30", "--size", "320x180", "--out", "result"},
        dir.path());
    // Stops here on failure, as the files of a failed run would only add misleading errors.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The leading space matters: without it "10 wrong" would match too.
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
    // The test takes the samples to start at byte 58, with their length in the four bytes at 54.
    // Asserting the size first keeps the reads below in range.
    ASSERT_GT(wav.size(), 58u) << r.output;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: a file of 1058 bytes must say 1050.
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    // Some of the tone played into the sink must have been sent: at least half a second.
    uint32_t dataBytes = le32(wav, 54);
    // 48000 frames a second of 4 bytes each, halved, is 96000 bytes.
    EXPECT_GT(dataBytes, 48000u * 4 / 2) << r.output;
    int16_t peak = 0;
    // Walks the 16-bit samples, low byte first: 18 FC (hex) is 64536, which becomes -1000 as
    // int16_t and counts as 1000. The bound i + 1 skips an odd last byte.
    for (size_t i = 58; i + 1 < wav.size(); i += 2) {
        auto s = int16_t(wav[i] | wav[i + 1] << 8);
        peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
    }
    EXPECT_GT(peak, 1000) << "the recorded audio is silent";
}

// Ctrl-C or kill in the middle of a demo: the run ends as if its time had run out, and then
// by that signal, as the shell expects of an interrupted command.
class HostInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(HostInterrupted, DemoEndsCleanlyWithItsResults) {
    const int signal = GetParam();
    korvel::test::TempDir dir;
    // The 60 s are far more than the test needs once frames arrive, so that it is the signal that
    // ends the run and not the clock.
    RunningHost host({"demo", "--seconds", "60", "--fps", "30", "--size", "640x360", "--out", "out",
                      "--log-level", "warning"},
                     dir.path(), "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"");
    ASSERT_GT(host.pid, 0);
    // Frames arrive and the sent audio is being recorded.
    ASSERT_TRUE(host.waitForOutput("demo: 640x360, frames received", std::chrono::seconds(60)))
        << host.text;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Has to be read before the signal: once the host has ended, its list of children is gone.
    const std::vector<pid_t> servers = host.children();
    EXPECT_EQ(servers.size(), 2u) << "Xvfb and the sound server";
    ASSERT_EQ(kill(host.pid, signal), 0);
    const int status = host.waitForEnd(std::chrono::seconds(30));
    ASSERT_NE(status, -1) << "still running 30 s after the signal: " << host.text;
    // The host must really die by the signal. Exiting normally with 128 + its number, such as 130
    // for SIGINT, does not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n"
                                                                   << host.text;

    const std::string summary = readText(dir.file("out/summary.txt"));
    EXPECT_NE(summary.find("(stopped by a signal)"), std::string::npos) << summary;
    EXPECT_NE(host.text.find("frames received: "), std::string::npos) << host.text;
    EXPECT_TRUE(isPng(readFile(dir.file("out/frame.png"))));
    // Finished: its sizes tell what it holds (on a loaded machine the sound may not have
    // started yet).
    const auto wav = readFile(dir.file("out/audio.wav"));
    // Unlike in the demo test, a file of just 58 bytes passes: its data length must then be 58 -
    // 58 = 0.
    ASSERT_GE(wav.size(), 58u) << host.text;
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 54), wav.size() - 58);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind from position 0 can match only at the start of the name, so npos means another
        // prefix. TMPDIR was this folder, so temporary files left behind would show up here.
        EXPECT_EQ(entry.path().filename().string().rfind("korvel-demo-", 0), std::string::npos)
            << entry.path();
    }
    for (const pid_t server : servers) {
        EXPECT_TRUE(processGone(server)) << "server " << server;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, HostInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The text becomes the end of the test's name, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// The results of a run before are removed at the start (a failed run leaves none that look
// new), other files stay, and a second run into a folder in use is refused and touches
// nothing.
TEST(HostCommand, OutputFolderIsClearedAtTheStartAndHeldForTheRun) {
    korvel::test::TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    // notes.txt is no result of the host and must survive. audio.wav must go although loopback
    // does not write a new one.
    for (const char* name : {"audio.wav", "summary.txt", "frame.png", "notes.txt"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the host starts.
        std::ofstream(dir.file(std::string("out/") + name)) << "from before";
    }
    Result r =
        runHost({"loopback", "--seconds", "1", "--size", "160x90", "--out", "out"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/audio.wav")));
    EXPECT_EQ(readText(dir.file("out/summary.txt")).find("from before"), std::string::npos);
    EXPECT_TRUE(isPng(readFile(dir.file("out/frame.png"))));
    EXPECT_EQ(readText(dir.file("out/notes.txt")), "from before");

    // Another run holds the folder.
    const int held = open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // LOCK_NB makes this fail instead of wait, so it also shows that the finished run let go of
    // its own lock.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string summary = readText(dir.file("out/summary.txt"));
    Result refused =
        runHost({"loopback", "--seconds", "1", "--size", "160x90", "--out", "out"}, dir.path());
    // Closing gives up the lock, so it has to come after the refused run.
    close(held);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("is in use by another korvel_host run"), std::string::npos)
        << refused.output;
    // Equal text shows that the refused run stopped before its clearing step.
    EXPECT_EQ(readText(dir.file("out/summary.txt")), summary);
    EXPECT_TRUE(isPng(readFile(dir.file("out/frame.png"))));
}

// An error that points to a server's log points to one that is still there afterwards.
TEST(HostCommand, AServerThatDoesNotStartIsReportedWithItsLog) {
    korvel::test::TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    {
        // The inner block closes the file before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream fake(dir.file("bin/Xvfb"));
        fake << "#!/bin/sh\necho 'fake Xvfb: cannot open a screen' >&2\nexit 1\n";
    }
    // A file made by ofstream is not executable, and the search through PATH would pass over it.
    std::filesystem::permissions(dir.file("bin/Xvfb"), std::filesystem::perms::owner_all);
    // Puts the fake first in PATH. The folder is in single quotes, while "$PATH" is left for the
    // shell to expand, so the other programs are still found.
    Result r = runHost({"demo", "--seconds", "2", "--out", "out"}, dir.path(),
                       "PATH='" + dir.file("bin") + ":'\"$PATH\"");
    EXPECT_NE(r.exitCode, 0);
    const size_t see = r.output.find("see ");
    ASSERT_NE(see, std::string::npos) << r.output;
    // Cuts out the path between "see " and the next ')'. In "(see /a/xvfb.log)" see is 1 and ')'
    // is at 16, so 16 - 1 - 4 = 11 characters are taken from position 5.
    const std::string log = r.output.substr(see + 4, r.output.find(')', see) - see - 4);
    EXPECT_EQ(log, dir.file("out/xvfb.log")) << r.output;
    EXPECT_NE(readText(log).find("fake Xvfb: cannot open a screen"), std::string::npos) << r.output;
}
