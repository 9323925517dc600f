#pragma once

// The handler every guarded export runs its body in: a standard exception becomes
// status 1 after its text is logged at error level; other exception types pass through.

#include <cstdint>
#include <exception>
#include <utility>

#include "logging/Log.h"

template <typename Body>
int32_t callGuarded(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& exception) {
        KORVEL_LOG(korvel::logging::Error, "korvel NDI", "%s", exception.what());
        return 1;
    }
}
