/*
 * Runs a background thread that sleeps until a deadline passes or the state changes. Arming,
 * disarming and destruction change that state under the mutex and wake the thread, which then
 * reads it afresh.
 */
#include "tests/support/Watchdog.h"

#include "tests/support/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

namespace korvel::test {

// The thread may enter watch() at once, so the mutex, condition variable and flags must be
// declared before it in the class.
Watchdog::Watchdog() : thread([this] { watch(); }) {}

Watchdog::Watchdog(const std::string& what, std::chrono::milliseconds limit) : Watchdog() {
    arm(what, limit);
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    changed.notify_all();
    thread.join();
}

void Watchdog::arm(const std::string& what, std::chrono::milliseconds newLimit) {
    std::lock_guard<std::mutex> guard(lock);
    current = what;
    limit = newLimit;
    deadline = std::chrono::steady_clock::now() + newLimit;
    armed = true;
    changed.notify_all();
}

void Watchdog::disarm() {
    std::lock_guard<std::mutex> guard(lock);
    armed = false;
    changed.notify_all();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> guard(lock);
    while (!finished) {
        if (!armed) {
            changed.wait(guard);
            continue;
        }
        // The timeout alone proves nothing: arm() may have moved the deadline before this thread
        // got the mutex back.
        if (changed.wait_until(guard, deadline) == std::cv_status::timeout && armed &&
            std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "HANG: '%s' did not end within %lld ms\n", current.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            endProcessNow(3);
        }
    }
}

}  // namespace korvel::test
