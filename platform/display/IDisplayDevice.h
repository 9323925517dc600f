#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"
#include "platform/display/IDisplayTexture.h"

namespace korvel::display {

class IDxgiDevice;

// The rendering device: makes textures and leads to its adapter.
class IDisplayDevice {
public:
    virtual ~IDisplayDevice() = default;
    // E_OUTOFMEMORY when the memory for the texture cannot be had.
    virtual HRESULT createTexture2D(const TextureDesc& desc,
                                    std::shared_ptr<IDisplayTexture>* texture) = 0;
    virtual HRESULT queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) = 0;
    // S_OK while the device works; DXGI_ERROR_DEVICE_REMOVED once its display is gone,
    // after which it never works again.
    virtual HRESULT getDeviceRemovedReason() = 0;
};

}  // namespace korvel::display
