#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDisplayOutput1.h"

namespace korvel::display {

// The side of a DXGI output that desktop duplication is asked of.
class DxgiOutput1 : public IDisplayOutput1 {
public:
    explicit DxgiOutput1(ComPtr<IDXGIOutput1> output);

    // E_INVALIDARG for a device that is not a Direct3D 11 device of this backend.
    HRESULT duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                            std::shared_ptr<IOutputDuplication>* duplication) override;

private:
    ComPtr<IDXGIOutput1> output;
};

}  // namespace korvel::display
