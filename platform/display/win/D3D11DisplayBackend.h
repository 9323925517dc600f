#pragma once

#include "platform/display/win/D3D11Interop.h"

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// Direct3D 11 devices on the default adapter, with DXGI desktop duplication.
class D3D11DisplayBackend : public DisplayBackend {
public:
    // No creation flags; the feature levels are tried in the order given.
    HRESULT createDevice(DriverType driverType, const FeatureLevel* levels, uint32_t levelCount,
                         std::shared_ptr<IDisplayDevice>* device, FeatureLevel* achieved,
                         std::shared_ptr<IDisplayDeviceContext>* context) override;
};

}  // namespace korvel::display
