#pragma once

#include <string>

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// Devices on an X server. Every driver type opens the same kind of connection:
// the server does the drawing, there is no separate software rasteriser.
class X11DisplayBackend : public DisplayBackend {
public:
    // An empty name means the display that DISPLAY names.
    explicit X11DisplayBackend(std::string displayName = std::string());

    HRESULT createDevice(DriverType driverType, const FeatureLevel* levels, uint32_t levelCount,
                         std::shared_ptr<IDisplayDevice>* device, FeatureLevel* achieved,
                         std::shared_ptr<IDisplayDeviceContext>* context) override;

private:
    std::string displayName;
};

}  // namespace korvel::display
