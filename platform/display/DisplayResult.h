#pragma once

#include <cstdint>

#include "platform/os/WindowsTypes.h"

// Result codes of the display-duplication layer. The values are the platform's own,
// so a code logged here means the same as one logged on the platform.
namespace korvel::display {

constexpr HRESULT makeDxgiError(uint32_t code) {
    return static_cast<HRESULT>(0x887A0000u | code);
}

#if !defined(_WIN32)
// On Windows the SDK defines them (winerror.h, through WindowsTypes.h) with these values.
constexpr HRESULT DXGI_ERROR_INVALID_CALL = makeDxgiError(0x01);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = makeDxgiError(0x02);
constexpr HRESULT DXGI_ERROR_MORE_DATA = makeDxgiError(0x03);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = makeDxgiError(0x04);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = makeDxgiError(0x05);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = makeDxgiError(0x06);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = makeDxgiError(0x07);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = makeDxgiError(0x0A);
constexpr HRESULT DXGI_ERROR_FRAME_STATISTICS_DISJOINT = makeDxgiError(0x0B);
constexpr HRESULT DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE = makeDxgiError(0x0C);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = makeDxgiError(0x20);
constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = makeDxgiError(0x22);
constexpr HRESULT DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED = makeDxgiError(0x23);
constexpr HRESULT DXGI_ERROR_REMOTE_OUTOFMEMORY = makeDxgiError(0x24);
constexpr HRESULT DXGI_ERROR_ACCESS_LOST = makeDxgiError(0x26);
constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = makeDxgiError(0x27);
constexpr HRESULT DXGI_ERROR_SESSION_DISCONNECTED = makeDxgiError(0x28);
constexpr HRESULT DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE = makeDxgiError(0x29);
constexpr HRESULT DXGI_ERROR_CANNOT_PROTECT_CONTENT = makeDxgiError(0x2A);
constexpr HRESULT DXGI_ERROR_ACCESS_DENIED = makeDxgiError(0x2B);
constexpr HRESULT DXGI_ERROR_NAME_ALREADY_EXISTS = makeDxgiError(0x2C);
constexpr HRESULT DXGI_ERROR_SDK_COMPONENT_MISSING = makeDxgiError(0x2D);
constexpr HRESULT DXGI_ERROR_ALREADY_EXISTS = makeDxgiError(0x36);
#endif

// The identifier of a DXGI error code, or null for any other code.
const char* dxgiErrorName(HRESULT code);

}  // namespace korvel::display
