#pragma once

// What the display layer's Windows backend shares: the Direct3D 11 and DXGI headers of the
// Windows SDK, the layer's records (the DXGI_ERROR_* codes are the SDK's own, winerror.h),
// the COM pointer the backend holds its objects in, and the checks that our records carry
// the SDK's numbers.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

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
