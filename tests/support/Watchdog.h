#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::test {

// Ends the test process with a failure when the code it guards does not finish in time:
// a call that hangs cannot be abandoned any other way. Armed from construction until
// destruction.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::milliseconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch();

    const std::string m_what;
    const std::chrono::steady_clock::time_point m_deadline;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace korvel::test
