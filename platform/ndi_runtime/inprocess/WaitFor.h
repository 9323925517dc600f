#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ndi_runtime {

// How every wait of the runtime's API runs: until `ready()` holds or `timeoutMs` has passed,
// with one last look at the deadline; true when it held. A zero timeout only checks: even a
// wait whose deadline has passed sleeps for the timer slack, tens of microseconds that a
// caller asking "is anything there now?" would pay on every call. `guard` holds the mutex
// that `condition` is notified under.
template <typename Ready>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& guard,
             uint32_t timeoutMs, Ready ready) {
    if (ready()) {
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    return condition.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace ndi_runtime
