/*
 * Starts desktop duplication of an output for a device of this backend and wraps the resulting
 * native object.
 */
#include "platform/display/win/DxgiOutput1.h"

#include <utility>

#include "platform/display/win/D3D11Device.h"
#include "platform/display/win/DxgiOutputDuplication.h"

namespace korvel::display {

DxgiOutput1::DxgiOutput1(ComPtr<IDXGIOutput1> output) : output(std::move(output)) {}

HRESULT DxgiOutput1::duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                                     std::shared_ptr<IOutputDuplication>* duplication) {
    if (!duplication) {
        return E_INVALIDARG;
    }
    duplication->reset();
    // The cast gives null both for a null device and for one of another backend, so a single check
    // covers the two before native() is used.
    auto* d3dDevice = dynamic_cast<D3D11Device*>(device.get());
    if (!d3dDevice) {
        return E_INVALIDARG;
    }
    ComPtr<IDXGIOutputDuplication> native;
    const HRESULT hr = output->DuplicateOutput(d3dDevice->native(), native.GetAddressOf());
    if (SUCCEEDED(hr)) {
        *duplication = std::make_shared<DxgiOutputDuplication>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::display
