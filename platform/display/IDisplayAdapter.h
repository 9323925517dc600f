#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/DisplayResult.h"

namespace korvel::display {

class IDisplayOutput;

class IDisplayAdapter {
public:
    virtual ~IDisplayAdapter() = default;
    // The outputs from index 0 upward; DXGI_ERROR_NOT_FOUND past the last one.
    virtual HRESULT enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) = 0;
};

}  // namespace korvel::display
