/*
 * Starts a private Xvfb process, learns its display number through a pipe, and ends and reaps it
 * on request or at destruction. The constructor gives the pipe's write end to the child and blocks
 * until the number arrives, which also tells that the server is ready. stop() and kill() differ
 * only in the signal they pass to end(). setMonitor() stands apart and runs xrandr against
 * whichever display it is given.
 */
#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace korvel::test {

namespace {

// The descriptor number the server writes its display number to.
constexpr int DisplayFd = 200;

// Reads the display number that the server writes when it is ready.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out anew on each turn, so interrupted calls and partial reads cannot stretch the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return std::string();
        }
        pollfd descriptor{fd, POLLIN, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::string();
        }
        char chunk[32];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::string();  // the server ended before it was ready
        }
        // A read may bring only part of the line, so pieces are gathered up to the newline: "9"
        // followed by "9\n" gives "99".
        text.append(chunk, static_cast<size_t>(got));
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            return text.substr(0, end);
        }
    }
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("XvfbServer: cannot create a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 to another number leaves the copy open across exec, unlike the original.
    posix_spawn_file_actions_adddup2(&actions, fds[1], DisplayFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const std::string fdText = std::to_string(DisplayFd);
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fdText, "-screen", "0",
                                     screen, "-nolisten",  "tcp",  "-noreset"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned.
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read: while it is open, a server that died early
    // would cause no end of file, and the wait would last the full ten seconds.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        m_pid = -1;
        throw std::runtime_error("XvfbServer: cannot start Xvfb");
    }
    const std::string number = readDisplayNumber(fds[0], std::chrono::seconds(10));
    close(fds[0]);
    if (number.empty()) {
        // A throwing constructor runs no destructor, so the child is ended and reaped here.
        // m_display is still empty, so no files are touched.
        kill();
        throw std::runtime_error("XvfbServer: Xvfb did not report a display");
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
    stop();
}

void XvfbServer::stop() {
    end(SIGTERM);
}

void XvfbServer::kill() {
    end(SIGKILL);
}

void XvfbServer::end(int signal) {
    // Makes a second stop harmless. It also keeps 0 and -1 away from ::kill, where they mean the
    // process group and every process that may be signalled.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, signal);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Comes after the wait, when the server can no longer use its files, and before m_pid is
    // cleared, because ownership is checked against it.
    removeLeftovers();
    m_pid = -1;
}

void XvfbServer::removeLeftovers() const {
    // A killed server cannot remove its lock file and socket; remove them if they are its own.
    if (m_display.size() < 2) {
        return;
    }
    // Drops the colon: ":99" leads to /tmp/.X99-lock and /tmp/.X11-unix/X99.
    const std::string number = m_display.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream lockFile(lock);
    long owner = 0;
    // The lock file holds its owner's process id as text. If it is gone, or another server has
    // taken the number since, both paths are left alone.
    if (!(lockFile >> owner) || owner != static_cast<long>(m_pid)) {
        return;
    }
    unlink(lock.c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
}

bool XvfbServer::setMonitor(const std::string& display, const std::string& name,
                            const std::string& geometry, const char* replace) {
    // replace is turned into a std::string here, so it must not be null.
    std::vector<std::string> args = {"xrandr", "-display", display, "--setmonitor",
                                     name,     geometry,   replace};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvel::test
