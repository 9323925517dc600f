#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/IDisplayDevice.h"
#include "platform/display/IOutputDuplication.h"

namespace korvel::display {

// The side of an output that can be duplicated.
class IDisplayOutput1 {
public:
    virtual ~IDisplayOutput1() = default;
    virtual HRESULT duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                                    std::shared_ptr<IOutputDuplication>* duplication) = 0;
};

}  // namespace korvel::display
