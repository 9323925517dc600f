#pragma once

// The NDI runtime of this loaded korvel_NDI: found and bound at the first need (never while
// the plug-in loads), then kept until it is unloaded. Every call korvel_NDI makes into the
// runtime goes through api().

#include <string>

#include "ndi/core/NDIRuntimeFunctions.h"

class NDIRuntime {
public:
    // The bound functions; binds on first use. Without a runtime every function answers
    // with nothing: null, false, 0 or "none" frames, and a version text saying so.
    static const NDIRuntimeFunctions& api();
    // True when a runtime is bound (binding it on first use).
    static bool bind();
    // The bound library's path as loaded; empty without a runtime.
    static const std::string& path();
    // True when the bound runtime is the bundled in-process one.
    static bool isBundled();
    // The line that tells a user which runtime is in use, how video is captured from it and
    // what it can reach; without a runtime, what was found and what to install.
    static std::string description();
    // Empty with a runtime; otherwise "No NDI runtime found", or "No usable NDI runtime" when
    // one was found and passed over.
    static std::string failure();

    // The version text without a runtime.
    static constexpr const char* NoRuntimeVersion = "no NDI runtime found";
};
