/*
 * Wraps a Direct3D 11 texture and translates its description between the SDK's record and the
 * layer's own, field by field. The format and usage cross by plain casts, which hold only while
 * the layer's numbers equal the SDK's.
 */
#include "platform/display/win/D3D11Texture.h"

#include <utility>

namespace korvel::display {

// The parameter hides the member of the same name, so this moves the caller's reference in.
D3D11Texture::D3D11Texture(ComPtr<ID3D11Texture2D> texture) : texture(std::move(texture)) {}

void D3D11Texture::getDesc(TextureDesc* desc) const {
    if (!desc) {
        return;
    }
    D3D11_TEXTURE2D_DESC native{};
    texture->GetDesc(&native);
    *desc = fromNative(native);
}

TextureDesc D3D11Texture::fromNative(const D3D11_TEXTURE2D_DESC& native) {
    TextureDesc desc;
    desc.width = native.Width;
    desc.height = native.Height;
    desc.mipLevels = native.MipLevels;
    desc.arraySize = native.ArraySize;
    desc.format = static_cast<PixelFormat>(native.Format);
    desc.sampleCount = native.SampleDesc.Count;
    desc.sampleQuality = native.SampleDesc.Quality;
    desc.usage = static_cast<Usage>(native.Usage);
    desc.bindFlags = native.BindFlags;
    desc.cpuAccessFlags = native.CPUAccessFlags;
    desc.miscFlags = native.MiscFlags;
    return desc;
}

// The inverse of fromNative: a field added to one belongs in the other too, or a description read
// from one texture and used to create another loses it.
D3D11_TEXTURE2D_DESC D3D11Texture::toNative(const TextureDesc& desc) {
    D3D11_TEXTURE2D_DESC native{};
    native.Width = desc.width;
    native.Height = desc.height;
    native.MipLevels = desc.mipLevels;
    native.ArraySize = desc.arraySize;
    native.Format = static_cast<DXGI_FORMAT>(desc.format);
    native.SampleDesc.Count = desc.sampleCount;
    native.SampleDesc.Quality = desc.sampleQuality;
    native.Usage = static_cast<D3D11_USAGE>(desc.usage);
    native.BindFlags = desc.bindFlags;
    native.CPUAccessFlags = desc.cpuAccessFlags;
    native.MiscFlags = desc.miscFlags;
    return native;
}

}  // namespace korvel::display
