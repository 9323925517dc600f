#pragma once

// The Direct3D 11 and DXGI headers of the Windows SDK, for the display backend, and
// then the display layer's own result codes. Include this before any other header.
//
// winerror.h defines every DXGI_ERROR_* code as a macro, and DisplayResult.h declares
// the same names as constants of the same values; the macros are dropped here so the
// layer's header compiles on Windows. Our constants carry the SDK's values.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

// DisplayResult.h uses uint32_t and counts on WindowsTypes.h for it, which on
// Windows includes only the system headers.
#include <cstdint>

#undef DXGI_ERROR_INVALID_CALL
#undef DXGI_ERROR_NOT_FOUND
#undef DXGI_ERROR_MORE_DATA
#undef DXGI_ERROR_UNSUPPORTED
#undef DXGI_ERROR_DEVICE_REMOVED
#undef DXGI_ERROR_DEVICE_HUNG
#undef DXGI_ERROR_DEVICE_RESET
#undef DXGI_ERROR_WAS_STILL_DRAWING
#undef DXGI_ERROR_FRAME_STATISTICS_DISJOINT
#undef DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE
#undef DXGI_ERROR_DRIVER_INTERNAL_ERROR
#undef DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
#undef DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED
#undef DXGI_ERROR_REMOTE_OUTOFMEMORY
#undef DXGI_ERROR_ACCESS_LOST
#undef DXGI_ERROR_WAIT_TIMEOUT
#undef DXGI_ERROR_SESSION_DISCONNECTED
#undef DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE
#undef DXGI_ERROR_CANNOT_PROTECT_CONTENT
#undef DXGI_ERROR_ACCESS_DENIED
#undef DXGI_ERROR_NAME_ALREADY_EXISTS
#undef DXGI_ERROR_SDK_COMPONENT_MISSING
#undef DXGI_ERROR_ALREADY_EXISTS

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"

namespace korvel::display {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// Our records and enumerations carry the SDK's numbers, so conversions are casts.
static_assert(static_cast<uint32_t>(FeatureLevel::Level_11_0) == D3D_FEATURE_LEVEL_11_0);
static_assert(static_cast<uint32_t>(FeatureLevel::Level_9_1) == D3D_FEATURE_LEVEL_9_1);
static_assert(static_cast<uint32_t>(PixelFormat::B8G8R8A8_UNORM) == DXGI_FORMAT_B8G8R8A8_UNORM);
static_assert(static_cast<uint32_t>(Usage::Staging) == D3D11_USAGE_STAGING);
static_assert(static_cast<uint32_t>(Usage::Dynamic) == D3D11_USAGE_DYNAMIC);
static_assert(BindShaderResource == static_cast<uint32_t>(D3D11_BIND_SHADER_RESOURCE));
static_assert(BindRenderTarget == static_cast<uint32_t>(D3D11_BIND_RENDER_TARGET));
static_assert(CpuAccessRead == static_cast<uint32_t>(D3D11_CPU_ACCESS_READ));
static_assert(CpuAccessWrite == static_cast<uint32_t>(D3D11_CPU_ACCESS_WRITE));
static_assert(static_cast<uint32_t>(MapType::Read) == D3D11_MAP_READ);
static_assert(static_cast<uint32_t>(MapType::ReadWrite) == D3D11_MAP_READ_WRITE);
static_assert(sizeof(OutputDesc::deviceName) == sizeof(DXGI_OUTPUT_DESC::DeviceName));

}  // namespace korvel::display
