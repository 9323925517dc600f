// The plug-ins leave their host's process alone: its signals above all (a host whose Ctrl-C
// and kill stop working after the first received sound would be a broken host), and the
// locale, current folder, environment, umask and signal mask. A child process plays the
// host (HostProcessHelper.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildRun.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

namespace {

// The child's output up to a line, read from `fd` within `limit`.
bool waitForLine(int fd, const std::string& line, std::chrono::milliseconds limit,
                 std::string& output) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            output.append(chunk, static_cast<size_t>(n));
            if (output.find(line + "\n") != std::string::npos) {
                return true;
            }
        } else if (n == 0) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

// How the child ended within `limit`: its wait status, or -1 (it was then killed).
int waitFor(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

}  // namespace

TEST(HostProcess, PluginsChangeNothingOfTheProcessBehindTheHostsBack) {
    korvel::test::TempDir dir;
    korvel::test::XvfbServer display(320, 240);
    setenv("DISPLAY", display.display().c_str(), 1);
    korvel::test::PulseServer sound(dir.path());
    ASSERT_TRUE(sound.running()) << sound.log();
    sound.applyToProcess();
    // SDL's sound driver and libpulse load and unload libraries of their own (with D-Bus),
    // whose allocations leak detection cannot attribute; the plug-ins' own leaks are checked
    // by the in-process tests.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
    const korvel::test::ChildResult result = korvel::test::runChild(
        {KORVEL_HOST_PROCESS_HELPER_PATH, KORVEL_CAPTURE_PATH, KORVEL_NDI_PATH, "state"},
        dir.file("output"), std::chrono::seconds(60));
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
}

// A host with default signal handling: after the first received sound has started
// playback, SIGINT still ends it (the sound library must not have taken the signal).
TEST(HostProcess, ADefaultHostStillEndsOnSigintOncePlaybackHasStarted) {
    korvel::test::TempDir dir;
    // Any output device: the signal handlers came with the sound library's start.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // Default handling and nothing blocked, whatever the test runner has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> args = {KORVEL_HOST_PROCESS_HELPER_PATH, KORVEL_CAPTURE_PATH,
                                     KORVEL_NDI_PATH, "signal"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    std::string output;
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const bool playing = waitForLine(out[0], "playing", std::chrono::seconds(30), output);
    close(out[0]);
    if (!playing) {
        waitFor(child, std::chrono::milliseconds(0));
        FAIL() << "playback did not start: " << output;
    }
    ASSERT_EQ(kill(child, SIGINT), 0);
    const int status = waitFor(child, std::chrono::seconds(10));
    ASSERT_NE(status, -1) << "SIGINT did not end the host within 10 s";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "status " << status << ": " << output;
}
