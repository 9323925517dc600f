#pragma once

// The CPU time of this process (every thread, user and kernel), for the figures the second
// process and the benchmark print.

namespace korvel::test {

class CpuClock {
public:
    // In milliseconds since the process started.
    static long long processMilliseconds();
};

}  // namespace korvel::test
