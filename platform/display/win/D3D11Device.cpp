/*
 * Puts a Direct3D 11 device behind the platform-neutral device interface. Descriptions are
 * converted on the way in, and each COM object obtained is moved into a shared wrapper; on failure
 * the output stays empty and the native code is returned.
 */
#include "platform/display/win/D3D11Device.h"

#include <utility>

#include "platform/display/win/D3D11Texture.h"
#include "platform/display/win/DxgiDevice.h"

namespace korvel::display {

D3D11Device::D3D11Device(ComPtr<ID3D11Device> device) : device(std::move(device)) {}

HRESULT D3D11Device::createTexture2D(const TextureDesc& desc,
                                     std::shared_ptr<IDisplayTexture>* texture) {
    if (!texture) {
        return E_INVALIDARG;
    }
    texture->reset();
    const D3D11_TEXTURE2D_DESC native = D3D11Texture::toNative(desc);
    ComPtr<ID3D11Texture2D> created;
    // The null argument passes no initial data, so the texture's contents are undefined until
    // something is copied in.
    const HRESULT hr = device->CreateTexture2D(&native, nullptr, created.GetAddressOf());
    if (SUCCEEDED(hr)) {
        *texture = std::make_shared<D3D11Texture>(std::move(created));
    }
    return hr;
}

HRESULT D3D11Device::queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) {
    if (!dxgiDevice) {
        return E_INVALIDARG;
    }
    dxgiDevice->reset();
    ComPtr<IDXGIDevice> native;
    // Asks the same device for its DXGI interface; no second device is made.
    const HRESULT hr = device.As(&native);
    if (SUCCEEDED(hr)) {
        *dxgiDevice = std::make_shared<DxgiDevice>(std::move(native));
    }
    return hr;
}

HRESULT D3D11Device::getDeviceRemovedReason() {
    return device->GetDeviceRemovedReason();
}

}  // namespace korvel::display
