#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvel::test {

// How a child program ended.
struct ChildResult {
    bool started = false;
    bool timedOut = false;  // killed after the limit
    bool exited = false;
    int exitCode = -1;
    int signal = 0;      // the signal that ended it, when it did not exit (Linux)
    std::string output;  // its standard output and error

    bool exitedWith(int code) const { return exited && exitCode == code; }
    // One line for a failing assertion.
    std::string describe() const;
};

// Runs `argv` (argv[0] a path) with this process's environment, its output going to
// `outputPath`, and waits at most `limit` for it; a child still running then is killed. On
// Windows the exit code is the process's whole exit status (an exception's code, say).
ChildResult runChild(const std::vector<std::string>& argv, const std::string& outputPath,
                     std::chrono::milliseconds limit);

}  // namespace korvel::test
