/*
 * Starts X servers and ends them without leaving processes or lock files behind. startXServer
 * spawns a server with a pipe on a fixed descriptor and waits until the display number arrives
 * there, which is also the sign that it is ready. XvfbServer adds the choice of a number, the
 * restart on the same one and the cleanup. Both ways of ending go through end, which signals,
 * reaps, cleans up and only then forgets the process id.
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
    // Keeps what earlier reads brought, because the number may arrive in pieces: "31" and then "2"
    // with a newline give "312".
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The time left is worked out anew in each round, so interruptions and partial reads do
        // not stretch the limit.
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
        text.append(chunk, static_cast<size_t>(got));
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            return text.substr(0, end);
        }
    }
}

}  // namespace

// On success the server belongs to the caller, who has to end and reap it by the returned id. When
// this throws, no server is left running and display is unchanged.
pid_t startXServer(std::vector<std::string> args, const std::string& hostDisplay,
                   std::string& display) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs that the test process starts meanwhile;
    // an inherited write end would hide the server's end from the reader.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe for " + args.at(0));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 to another number leaves the copy open across exec, unlike the original.
    posix_spawn_file_actions_adddup2(&actions, fds[1], DisplayFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Goes right behind the program name, so args must hold at least that: "Xvfb -screen" becomes
    // "Xvfb -displayfd 200 -screen". It has to happen before argv takes pointers into the strings.
    args.insert(args.begin() + 1, {"-displayfd", std::to_string(DisplayFd)});
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited DISPLAY is left out only when a new one follows, so the server never sees
        // two. The search at position 0 matches the start of the entry alone; a variable whose
        // name merely ends in DISPLAY stays.
        if (hostDisplay.empty() || std::string(*entry).rfind("DISPLAY=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (!hostDisplay.empty()) {
        environment.push_back("DISPLAY=" + hostDisplay);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before reading. Otherwise a server that dies early
    // would not cause an end of file, and the reader would wait the full ten seconds.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    const std::string number = readDisplayNumber(fds[0], std::chrono::seconds(10));
    close(fds[0]);
    // Empty stands for a timeout as well as for a server that has ended. The signal is harmless in
    // the second case: the child is not reaped yet, so its id still belongs to it.
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error(args[0] + " did not report a display");
    }
    display = ":" + number;
    return pid;
}

XvfbServer::XvfbServer(int width, int height, int depth)
    : screen(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)) {
    // Servers that pick their own number take the lowest free one, which could be this
    // one's while it is down for a restart: this one takes a number far above them,
    // depending on the process, and the next free one from there.
    const int first = 300 + static_cast<int>(getpid() % 600);
    // Process id 12345 gives 645 as the first number, since 12345 % 600 is 345. A start that
    // fails, for example because the number is taken, moves on to the next, up to 665; after these
    // 21 tries the last exception reaches the caller.
    for (int attempt = 0;; ++attempt) {
        try {
            start(":" + std::to_string(first + attempt));
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 20) {
                throw;
            }
        }
    }
}

void XvfbServer::start(const std::string& display) {
    std::vector<std::string> args = {"Xvfb",      "-screen", "0",       screen,
                                     "-nolisten", "tcp",     "-noreset"};
    if (!display.empty()) {
        args.push_back(display);
    }
    // In a restart, display refers to displayName itself. That works because args already holds a
    // copy, and startXServer assigns the new name only after the server has reported.
    process = startXServer(args, std::string(), displayName);
}

void XvfbServer::restart() {
    // Does nothing after kill, and displayName outlasts both, so the old number is still known
    // here. If the start throws, process stays -1 and the name is kept for another attempt.
    stop();
    start(displayName);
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
    if (process <= 0) {
        return;
    }
    ::kill(process, signal);
    int status = 0;
    // The server has to be gone before the cleanup, so that it had its chance to remove its own
    // files.
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
    // Has to come before process is reset, because the cleanup compares the owner in the lock file
    // with it.
    removeLeftovers();
    process = -1;
}

void XvfbServer::removeLeftovers() const {
    // A killed server cannot remove its lock file and socket; remove them if they are its own.
    if (displayName.size() < 2) {
        return;
    }
    // ":312" gives "312", and with it /tmp/.X312-lock.
    const std::string number = displayName.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream lockFile(lock);
    long owner = 0;
    // The lock file holds its owner's process id as text. A missing file, the usual case after an
    // orderly end, fails the read; another id means a different server has taken the number, and
    // its files must stay.
    if (!(lockFile >> owner) || owner != static_cast<long>(process)) {
        return;
    }
    unlink(lock.c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
}

bool XvfbServer::setMonitor(const std::string& display, const std::string& name,
                            const std::string& geometry, const char* replace) {
    // The arguments go to the tool one by one without a shell, so name and geometry need no
    // quoting.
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
    // An xrandr that a signal ended counts as a failure, like any exit code but 0.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvel::test
