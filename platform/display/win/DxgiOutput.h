/*
 * Wraps a DXGI output to report its name and desktop rectangle and to reach the interface that
 * duplication needs.
 */
#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDisplayOutput.h"

namespace korvel::display {

// One output (monitor) of a DXGI adapter.
class DxgiOutput : public IDisplayOutput {
public:
    // The pointer must not be null: both methods call through it.
    explicit DxgiOutput(ComPtr<IDXGIOutput> output);

    HRESULT getDesc(OutputDesc* desc) const override;
    HRESULT queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) override;

private:
    ComPtr<IDXGIOutput> output;
};

}  // namespace korvel::display
