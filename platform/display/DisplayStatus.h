#pragma once

#include <cstdint>

#include "platform/os/WindowsTypes.h"

// Result codes of the display-duplication layer. The values are the platform's own,
// so a code logged here means the same as one logged on the platform.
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

// The identifier of a DXGI error code, or null for any other code.
const char* dxgiErrorName(HRESULT code);

}  // namespace korvel::display
