#pragma once

#include <cstdint>

#include "platform/os/WindowsTypes.h"

// What the display layer's calls report: a neutral kind, which the capture acts on, and the
// platform's own code beside it. The codes are Windows' (HRESULT, the DXGI_ERROR_* values);
// the X11 backend reports its conditions with the code of the Windows condition they match,
// so a line means the same on both.
namespace korvel::display {

constexpr HRESULT makeDxgiError(uint32_t code) {
    return static_cast<HRESULT>(0x887A0000u | code);
}

}  // namespace korvel::display

#if !defined(_WIN32)
// On Windows the SDK defines them (winerror.h, through WindowsTypes.h) with these values.
constexpr HRESULT DXGI_ERROR_INVALID_CALL = korvel::display::makeDxgiError(0x01);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = korvel::display::makeDxgiError(0x02);
constexpr HRESULT DXGI_ERROR_MORE_DATA = korvel::display::makeDxgiError(0x03);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = korvel::display::makeDxgiError(0x04);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = korvel::display::makeDxgiError(0x05);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = korvel::display::makeDxgiError(0x06);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = korvel::display::makeDxgiError(0x07);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = korvel::display::makeDxgiError(0x0A);
constexpr HRESULT DXGI_ERROR_FRAME_STATISTICS_DISJOINT = korvel::display::makeDxgiError(0x0B);
constexpr HRESULT DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE = korvel::display::makeDxgiError(0x0C);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = korvel::display::makeDxgiError(0x20);
constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = korvel::display::makeDxgiError(0x22);
constexpr HRESULT DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED = korvel::display::makeDxgiError(0x23);
constexpr HRESULT DXGI_ERROR_REMOTE_OUTOFMEMORY = korvel::display::makeDxgiError(0x24);
constexpr HRESULT DXGI_ERROR_ACCESS_LOST = korvel::display::makeDxgiError(0x26);
constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = korvel::display::makeDxgiError(0x27);
constexpr HRESULT DXGI_ERROR_SESSION_DISCONNECTED = korvel::display::makeDxgiError(0x28);
constexpr HRESULT DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE = korvel::display::makeDxgiError(0x29);
constexpr HRESULT DXGI_ERROR_CANNOT_PROTECT_CONTENT = korvel::display::makeDxgiError(0x2A);
constexpr HRESULT DXGI_ERROR_ACCESS_DENIED = korvel::display::makeDxgiError(0x2B);
constexpr HRESULT DXGI_ERROR_NAME_ALREADY_EXISTS = korvel::display::makeDxgiError(0x2C);
constexpr HRESULT DXGI_ERROR_SDK_COMPONENT_MISSING = korvel::display::makeDxgiError(0x2D);
constexpr HRESULT DXGI_ERROR_ALREADY_EXISTS = korvel::display::makeDxgiError(0x36);
#endif

namespace korvel::display {

enum class DisplayError : uint8_t {
    None,
    // Acquisition: nothing new within the timeout.
    Timeout,
    // Acquisition: the output is gone for this source (a desktop switch, a mode change, a
    // dead X server, a resized screen); a new source may work.
    Lost,
    // Acquisition failed in another way; a new source may work.
    AcquireFailed,
    // One frame could not be read; it is skipped and the next may work.
    NoDesktopImage,
    StagingOutOfMemory,
    NoStagingTexture,
    MapFailed,
    // Listing or opening: no display to reach (no adapter, no X server).
    NoDisplay,
    NoAdapter,
    MonitorNotFound,
    // Opening, after the device was made: the output cannot be duplicated.
    NoDuplicationOutput,
    DuplicationRefused,
};

struct DisplayStatus {
    DisplayError error = DisplayError::None;
    HRESULT code = S_OK;

    bool ok() const { return error == DisplayError::None; }
    // A frame was skipped: capturing goes on with the next one.
    bool frameSkipped() const {
        return error >= DisplayError::NoDesktopImage && error <= DisplayError::MapFailed;
    }
    // The source is of no further use: it is released and the output opened anew.
    bool sourceEnded() const {
        return error == DisplayError::Lost || error == DisplayError::AcquireFailed;
    }
    // An opening that failed after the device had been made.
    bool deviceWasMade() const {
        return error == DisplayError::None || error == DisplayError::NoDuplicationOutput ||
               error == DisplayError::DuplicationRefused;
    }
};

// The identifier of a DXGI error code, or null for any other code.
const char* dxgiErrorName(HRESULT code);

// The lines that report `status`, word for word as the capture logs them (at most two, the
// reason first); returns how many. Nothing for None and Timeout.
struct DisplayText {
    char text[96] = {};
};
int describe(const DisplayStatus& status, DisplayText (&lines)[2]);

}  // namespace korvel::display
