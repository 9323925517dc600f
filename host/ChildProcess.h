#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// A program the host starts for the demo (Xvfb, a PulseAudio server), ended by
// its process id when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH) with `environment` added. `keepFd` stays
    // open in the child (for -displayfd). Output goes to `logPath`.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int keepFd, const std::string& logPath, std::string& error);
    void stop();
    bool running() const;
    pid_t pid() const { return childPid; }

private:
    pid_t childPid = -1;
};

}  // namespace host
