#pragma once

// What the display layer's Windows backend shares: the Direct3D 11 and DXGI headers of the
// Windows SDK (the DXGI_ERROR_* codes are the SDK's own, winerror.h), the COM pointer the
// backend holds its objects in, and the conversions of the SDK's records to the layer's.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <string>

#include "platform/display/DisplayStatus.h"
#include "platform/display/DisplayTypes.h"

namespace korvel::display {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

inline Rotation fromNative(DXGI_MODE_ROTATION rotation) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            return Rotation::Clockwise90;
        case DXGI_MODE_ROTATION_ROTATE180:
            return Rotation::Clockwise180;
        case DXGI_MODE_ROTATION_ROTATE270:
            return Rotation::Clockwise270;
        default:
            return Rotation::None;
    }
}

inline std::string toUtf8(const wchar_t* wide) {
    char text[128] = {};
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr) <= 0) {
        return std::string();
    }
    return std::string(text);
}

}  // namespace korvel::display
