/*
 * Turns the resource of an acquired frame into a texture by asking the COM object for its
 * ID3D11Texture2D interface.
 */
#include "platform/display/win/DxgiDesktopResource.h"

#include <utility>

#include "platform/display/win/D3D11Texture.h"

namespace korvel::display {

DxgiDesktopResource::DxgiDesktopResource(ComPtr<IDXGIResource> resource)
    : resource(std::move(resource)) {}

HRESULT DxgiDesktopResource::queryTexture(std::shared_ptr<IDisplayTexture>* texture) {
    if (!texture) {
        return E_INVALIDARG;
    }
    texture->reset();
    ComPtr<ID3D11Texture2D> native;
    // The same object seen through another interface: no pixels are copied.
    const HRESULT hr = resource.As(&native);
    if (SUCCEEDED(hr)) {
        *texture = std::make_shared<D3D11Texture>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::display
