/*
 * Runs a program with both its output streams in one file and reports how it ended and what it
 * wrote. The child is spawned, then polled until it ends or the limit passes, when it is killed;
 * the file is read back only after the child has been waited for.
 */
#include "tests/support/ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/TempDir.h"

extern char** environ;

namespace korvel::test {

ChildResult runChild(const std::vector<std::string>& argv, const std::string& outputPath,
                     std::chrono::milliseconds limit) {
    ChildResult result;
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open, so that standard error shares the file and its offset and neither
    // stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return result;
    }
    result.started = true;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay a zombie.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout the status only tells of the SIGKILL sent above, so it is not passed on.
    if (!result.timedOut) {
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    const std::vector<uint8_t> bytes = readBytes(outputPath);
    result.output.assign(bytes.begin(), bytes.end());
    return result;
}

}  // namespace korvel::test
