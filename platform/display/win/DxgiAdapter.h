#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDisplayAdapter.h"

namespace korvel::display {

// A DXGI adapter; its outputs are the monitors connected to it.
class DxgiAdapter : public IDisplayAdapter {
public:
    explicit DxgiAdapter(ComPtr<IDXGIAdapter> adapter);

    HRESULT enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) override;

private:
    ComPtr<IDXGIAdapter> adapter;
};

}  // namespace korvel::display
