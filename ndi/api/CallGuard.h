#pragma once

// The trampolines every status-returning export of korvel_NDI runs its body through. The
// body gives an ExportStatus; the export returns its number.

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "logging/Log.h"
#include "ndi/api/ExportStatus.h"

// A guarded export: a standard exception becomes Failure after its text is logged at
// error level; exceptions of other types pass through.
template <typename Body>
int32_t callGuarded(Body&& body) {
    try {
        return toStatusCode(std::forward<Body>(body)());
    } catch (const std::exception& exception) {
        KORVEL_LOG(korvel::logging::Error, "korvel NDI", "%s", exception.what());
        return toStatusCode(ExportStatus::Failure);
    }
}

// An unguarded export: every exception passes through.
template <typename Body>
int32_t callUnguarded(Body&& body) {
    return toStatusCode(std::forward<Body>(body)());
}

// Runs `body` on the object a lookup found; Failure, calling nothing, when it found none.
// The shared reference keeps the object alive for the call even if another thread removes
// it from its registry meanwhile.
template <typename Object, typename Body>
ExportStatus callOnFound(const std::shared_ptr<Object>& found, Body&& body) {
    if (!found) {
        return ExportStatus::Failure;
    }
    return std::forward<Body>(body)(*found);
}
