#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDisplayDevice.h"

namespace korvel::display {

// A Direct3D 11 device: makes the staging textures and leads to its DXGI side.
class D3D11Device : public IDisplayDevice {
public:
    explicit D3D11Device(ComPtr<ID3D11Device> device);

    HRESULT createTexture2D(const TextureDesc& desc,
                            std::shared_ptr<IDisplayTexture>* texture) override;
    HRESULT queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) override;
    HRESULT getDeviceRemovedReason() override;

    ID3D11Device* native() const { return device.Get(); }

private:
    ComPtr<ID3D11Device> device;
};

}  // namespace korvel::display
