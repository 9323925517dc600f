/*
 * Adds the kernel and user times of the calling process and returns whole milliseconds.
 */
#include "tests/vendor_runtime/CpuClock.h"

#include <windows.h>

namespace korvel::test {

long long CpuClock::processMilliseconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto value = [](FILETIME time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts 100 ns units, 10000 to the millisecond: 25000 units give 2.
    return (value(kernel) + value(user)) / 10000;
}

}  // namespace korvel::test
