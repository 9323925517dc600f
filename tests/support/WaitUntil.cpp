/*
 * Repeats a caller's check on the calling thread, sleeping between tries, until it succeeds or
 * time runs out.
 */
#include "tests/support/WaitUntil.h"

#include <thread>

namespace korvel::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit) {
    // A steady clock keeps changes to the system time from altering the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korvel::test
