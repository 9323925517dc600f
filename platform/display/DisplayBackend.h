#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"
#include "platform/display/IDisplayDevice.h"
#include "platform/display/IDisplayDeviceContext.h"

namespace korvel::display {

// Where devices come from: the platform's backend, a scripted one in tests.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // The backend of this platform: X11 on the display that DISPLAY names, Direct3D 11 on
    // Windows.
    static std::shared_ptr<DisplayBackend> createDefault();

    // A device and its immediate context on the default adapter, with the first of
    // `levels` that the driver supports written to `achieved` (may be null).
    virtual HRESULT createDevice(DriverType driverType, const FeatureLevel* levels,
                                 uint32_t levelCount, std::shared_ptr<IDisplayDevice>* device,
                                 FeatureLevel* achieved,
                                 std::shared_ptr<IDisplayDeviceContext>* context) = 0;
};

}  // namespace korvel::display
