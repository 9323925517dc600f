#pragma once

// The status codes of the plug-ins' exports. The C signatures return them as int32_t, the
// numbers a host compares against.

#include <cstdint>

enum class ExportStatus : int32_t {
    Success = 0,
    // The operation failed; the receiver, sender, source or index named does not exist; an
    // argument is null; or the call guard caught a standard exception.
    Failure = 1,
    // No successful InitializeNDI since load or since the last ShutdownNDI. Only
    // StartFindingSources and StopFindingSources test for it.
    NotInitialized = 3,
};

// The number an export returns for `status`.
constexpr int32_t toStatusCode(ExportStatus status) {
    return static_cast<int32_t>(status);
}

// Success when `succeeded`, Failure otherwise.
constexpr ExportStatus statusOf(bool succeeded) {
    return succeeded ? ExportStatus::Success : ExportStatus::Failure;
}
