#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"

namespace korvel::display {

class IDisplayOutput1;

// One display output (a monitor) of an adapter.
class IDisplayOutput {
public:
    virtual ~IDisplayOutput() = default;
    virtual HRESULT getDesc(OutputDesc* desc) const = 0;
    virtual HRESULT queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) = 0;
};

}  // namespace korvel::display
