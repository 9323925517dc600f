#pragma once

#include "platform/display/win/D3D11Interop.h"

#include "platform/display/IDisplayDeviceContext.h"

namespace korvel::display {

// The immediate context of a Direct3D 11 device. Textures of other backends are
// not copied and not mapped (E_INVALIDARG).
class D3D11DeviceContext : public IDisplayDeviceContext {
public:
    explicit D3D11DeviceContext(ComPtr<ID3D11DeviceContext> context);

    void copyResource(IDisplayTexture* destination, IDisplayTexture* source) override;
    HRESULT map(IDisplayTexture* texture, uint32_t subresource, MapType type, uint32_t flags,
                MappedSubresource* mapped) override;
    void unmap(IDisplayTexture* texture, uint32_t subresource) override;

private:
    ComPtr<ID3D11DeviceContext> context;
};

}  // namespace korvel::display
