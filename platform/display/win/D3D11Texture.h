#pragma once

#include "platform/display/win/D3D11Interop.h"

#include "platform/display/IDisplayTexture.h"

namespace korvel::display {

// A Direct3D 11 two-dimensional texture: a desktop image or a staging copy of it.
class D3D11Texture : public IDisplayTexture {
public:
    explicit D3D11Texture(ComPtr<ID3D11Texture2D> texture);

    void getDesc(TextureDesc* desc) const override;

    ID3D11Texture2D* native() const { return texture.Get(); }

    static TextureDesc fromNative(const D3D11_TEXTURE2D_DESC& desc);
    static D3D11_TEXTURE2D_DESC toNative(const TextureDesc& desc);

private:
    ComPtr<ID3D11Texture2D> texture;
};

}  // namespace korvel::display
