#pragma once

// A second Windows program of the tests (vendor_runtime_peer.exe beside the test program),
// started with its standard output read line by line, waited for with a limit, and killed if
// still running when the object goes.

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return process != nullptr; }
    // Waits until a line of its output starts with `prefix`; that line, or "" after `limit`.
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds limit);
    // Waits for its end; its exit code, or -1 when it still runs after `limit` (it is killed).
    int wait(std::chrono::milliseconds limit);
    // Everything it printed so far.
    std::string output();
    // The CPU time in milliseconds of its last "cpu-ms N" line, or -1 before the first. (Wine's
    // GetProcessTimes of another process answered with the caller's own times here.)
    long long reportedCpuMilliseconds();

private:
    void readOutput();

    HANDLE process = nullptr;
    HANDLE readEnd = nullptr;
    std::mutex lock;
    std::string text;
    std::thread reader;
};

}  // namespace korvel::test
