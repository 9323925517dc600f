/*
 * Finds the adapter behind a Direct3D 11 device, the step that leads from a device to its outputs.
 */
#include "platform/display/win/DxgiDevice.h"

#include <utility>

#include "platform/display/win/DxgiAdapter.h"

namespace korvel::display {

DxgiDevice::DxgiDevice(ComPtr<IDXGIDevice> device) : device(std::move(device)) {}

HRESULT DxgiDevice::getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) {
    if (!adapter) {
        return E_INVALIDARG;
    }
    // A failed call leaves null here, not an earlier adapter.
    adapter->reset();
    ComPtr<IDXGIAdapter> native;
    const HRESULT hr = device->GetAdapter(native.GetAddressOf());
    if (SUCCEEDED(hr)) {
        *adapter = std::make_shared<DxgiAdapter>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::display
