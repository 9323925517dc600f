#pragma once

#include <cstdlib>

// Benchmarks that link korvel_NDI's code and the bundled runtime read the runtime's test
// controls, so the plug-in code must bind that same runtime: call this before it first
// needs one.
namespace bench {

inline void bindRuntime(const char* path = KORVEL_BUNDLED_NDI_RUNTIME_PATH) {
    setenv("KORVEL_NDI_RUNTIME", path, 1);
}

}  // namespace bench
