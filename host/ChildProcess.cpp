/*
 * Runs a program with fork and exec, its output sent to a log file, and ends it with SIGTERM, then
 * SIGKILL if it lingers. The process id is the only state: start() sets it, running() polls it,
 * and stop() clears it, which makes a second stop() do nothing.
 */
#include "host/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace host {

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int keepFd,
                         const std::string& logPath, std::string& error) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Read before the fork: if the host dies before prctl takes effect, no signal comes, but the
    // child's parent id has changed.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A group of its own: the terminal's Ctrl-C goes to the host, which stops its servers
        // in order. The server must not outlive a host that crashes or is killed.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        // putenv keeps the pointer itself; the strings stay valid until exec replaces the process.
        for (const auto& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        // A failed exec shows only as a child that exits with 127, since start() returns true once
        // the fork succeeds.
        execvp(args[0], args.data());
        _exit(127);
    }
    childPid = pid;
    return true;
}

bool ChildProcess::running() const {
    if (childPid <= 0)
        return false;
    int status = 0;
    return waitpid(childPid, &status, WNOHANG) == 0;
}

void ChildProcess::stop() {
    if (childPid <= 0)
        return;
    kill(childPid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // Polls every 10 ms; after 3 seconds SIGKILL follows, and the blocking wait reaps the child.
    while (waitpid(childPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(childPid, SIGKILL);
            waitpid(childPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    childPid = -1;
}

}  // namespace host
