#pragma once

#include <string>

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// The monitors of an X screen, each opened on a connection of its own. XCB, not Xlib: a dead
// server then shows as a connection error instead of ending the process.
class X11DisplayBackend : public DisplayBackend {
public:
    // An empty name means the display that DISPLAY names.
    explicit X11DisplayBackend(std::string displayName = std::string());

    DisplayStatus listOutputs(std::vector<OutputInfo>& outputs) override;
    DisplayStatus open(const OutputInfo& wanted, uint32_t framesHeld,
                       std::unique_ptr<IDisplaySource>& source) override;

private:
    std::string displayName;
};

}  // namespace korvel::display
