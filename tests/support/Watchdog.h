#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::test {

// Turns a hang into a failure: while armed, a step that does not end within its limit
// ends the test process with a "HANG:" line on standard error and exit code 3. A thread
// stuck in a deadlock cannot be unwound, so ending the process is the only report left.
class Watchdog {
public:
    Watchdog();
    // Armed at once for `what`, until destruction.
    Watchdog(const std::string& what, std::chrono::milliseconds limit);
    // Disarms and joins its thread.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(const std::string& what, std::chrono::milliseconds limit);
    void disarm();

private:
    void watch();

    std::mutex lock;
    std::condition_variable changed;
    std::string current;
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point deadline;
    bool armed = false;
    bool finished = false;
    std::thread thread;
};

// Arms a watchdog for the life of a scope.
class WatchdogScope {
public:
    WatchdogScope(Watchdog& watchdog, const std::string& what, std::chrono::milliseconds limit)
        : watchdog(watchdog) {
        watchdog.arm(what, limit);
    }
    ~WatchdogScope() { watchdog.disarm(); }
    WatchdogScope(const WatchdogScope&) = delete;
    WatchdogScope& operator=(const WatchdogScope&) = delete;

private:
    Watchdog& watchdog;
};

}  // namespace korvel::test
