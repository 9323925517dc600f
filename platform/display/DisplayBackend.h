#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/DisplayStatus.h"
#include "platform/display/DisplayTypes.h"
#include "platform/display/IDisplaySource.h"

namespace korvel::display {

// The platform's displays: lists the outputs and opens one for capture. The platform's
// backend, or a scripted one in tests.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // The backend of this platform: X11 on the display that DISPLAY names, Direct3D 11 with
    // DXGI desktop duplication on Windows.
    static std::shared_ptr<DisplayBackend> createDefault();

    // Every output of every adapter, in the system's order (the first is the one a null
    // monitor handle chooses). NoDisplay when no display can be reached.
    virtual DisplayStatus listOutputs(std::vector<OutputInfo>& outputs) = 0;

    // Opens the output whose monitor handle is `wanted.monitor` or, with none such (handles
    // change when the system's displays are set up anew), the one named `wanted.name`;
    // with `framesHeld` frame memories (at least 1). Reads the outputs as they are now.
    virtual DisplayStatus open(const OutputInfo& wanted, uint32_t framesHeld,
                               std::unique_ptr<IDisplaySource>& source) = 0;
};

}  // namespace korvel::display
