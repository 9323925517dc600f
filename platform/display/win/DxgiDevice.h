#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDxgiDevice.h"

namespace korvel::display {

// The DXGI side of a Direct3D 11 device: the adapter the device was made on.
class DxgiDevice : public IDxgiDevice {
public:
    explicit DxgiDevice(ComPtr<IDXGIDevice> device);

    HRESULT getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) override;

private:
    ComPtr<IDXGIDevice> device;
};

}  // namespace korvel::display
