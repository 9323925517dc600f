#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"

namespace korvel::display {

class IDisplayAdapter;

// The device seen from the display side: it knows the adapter it was made on.
class IDxgiDevice {
public:
    virtual ~IDxgiDevice() = default;
    virtual HRESULT getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) = 0;
};

}  // namespace korvel::display
