/*
 * Forwards copies and maps to a Direct3D 11 device context. Each call casts the interface texture
 * back to D3D11Texture to reach the native one; a null or foreign texture fails the cast and never
 * reaches the context. A successful map needs a matching unmap.
 */
#include "platform/display/win/D3D11DeviceContext.h"

#include <utility>

#include "platform/display/win/D3D11Texture.h"

namespace korvel::display {

D3D11DeviceContext::D3D11DeviceContext(ComPtr<ID3D11DeviceContext> context)
    : context(std::move(context)) {}

void D3D11DeviceContext::copyResource(IDisplayTexture* destination, IDisplayTexture* source) {
    auto* to = dynamic_cast<D3D11Texture*>(destination);
    auto* from = dynamic_cast<D3D11Texture*>(source);
    if (to && from) {
        context->CopyResource(to->native(), from->native());
    }
}

HRESULT D3D11DeviceContext::map(IDisplayTexture* texture, uint32_t subresource, MapType type,
                                uint32_t flags, MappedSubresource* mapped) {
    auto* d3dTexture = dynamic_cast<D3D11Texture*>(texture);
    if (!d3dTexture || !mapped) {
        return E_INVALIDARG;
    }
    D3D11_MAPPED_SUBRESOURCE native{};
    // The cast relies on MapType having the same numbers as D3D11_MAP, for example Read and
    // D3D11_MAP_READ both 1.
    const HRESULT hr = context->Map(d3dTexture->native(), subresource, static_cast<D3D11_MAP>(type),
                                    flags, &native);
    // On failure `mapped` keeps its earlier contents, so callers must check the result first.
    if (SUCCEEDED(hr)) {
        mapped->data = native.pData;
        mapped->rowPitch = native.RowPitch;
        mapped->depthPitch = native.DepthPitch;
    }
    return hr;
}

void D3D11DeviceContext::unmap(IDisplayTexture* texture, uint32_t subresource) {
    if (auto* d3dTexture = dynamic_cast<D3D11Texture*>(texture)) {
        context->Unmap(d3dTexture->native(), subresource);
    }
}

}  // namespace korvel::display
