/*
 * Hands out the adapter's outputs by index, each call wrapping the native output in a new
 * DxgiOutput.
 */
#include "platform/display/win/DxgiAdapter.h"

#include <utility>

#include "platform/display/win/DxgiOutput.h"

namespace korvel::display {

DxgiAdapter::DxgiAdapter(ComPtr<IDXGIAdapter> adapter) : adapter(std::move(adapter)) {}

HRESULT DxgiAdapter::enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) {
    if (!output) {
        return DXGI_ERROR_INVALID_CALL;
    }
    // Cleared first, so an index past the last output leaves null, not an earlier output.
    output->reset();
    ComPtr<IDXGIOutput> native;
    const HRESULT hr = adapter->EnumOutputs(index, native.GetAddressOf());
    if (SUCCEEDED(hr)) {
        *output = std::make_shared<DxgiOutput>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::display
