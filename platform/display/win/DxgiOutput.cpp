/*
 * Describes one DXGI output in the layer's own record and leads on to its IDXGIOutput1 interface,
 * from which duplication starts.
 */
#include "platform/display/win/DxgiOutput.h"

#include <cstring>
#include <iterator>

#include "platform/display/win/DxgiOutput1.h"

namespace korvel::display {

DxgiOutput::DxgiOutput(ComPtr<IDXGIOutput> output) : output(std::move(output)) {}

HRESULT DxgiOutput::getDesc(OutputDesc* desc) const {
    if (!desc) {
        return E_INVALIDARG;
    }
    DXGI_OUTPUT_DESC native{};
    const HRESULT hr = output->GetDesc(&native);
    if (FAILED(hr)) {
        // The caller's record is still untouched here; it is overwritten only once the native call
        // has succeeded.
        return hr;
    }
    *desc = OutputDesc();
    // Copies the whole array; the static_assert in D3D11Interop.h keeps both names the same size
    // in bytes.
    std::memcpy(desc->deviceName, native.DeviceName, sizeof(desc->deviceName));
    // Ends the string even if the native name filled the array to its last character.
    desc->deviceName[std::size(desc->deviceName) - 1] = L'\0';
    desc->desktopCoordinates.left = native.DesktopCoordinates.left;
    desc->desktopCoordinates.top = native.DesktopCoordinates.top;
    desc->desktopCoordinates.right = native.DesktopCoordinates.right;
    desc->desktopCoordinates.bottom = native.DesktopCoordinates.bottom;
    desc->attachedToDesktop = native.AttachedToDesktop != FALSE;
    desc->monitor = native.Monitor;
    return S_OK;
}

HRESULT DxgiOutput::queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) {
    if (!output1) {
        return E_INVALIDARG;
    }
    output1->reset();
    ComPtr<IDXGIOutput1> native;
    const HRESULT hr = output.As(&native);
    if (SUCCEEDED(hr)) {
        *output1 = std::make_shared<DxgiOutput1>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::display
