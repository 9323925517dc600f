#pragma once

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"
#include "platform/display/IDisplayTexture.h"

namespace korvel::display {

// The device's immediate context: copies between textures and maps them for the CPU.
class IDisplayDeviceContext {
public:
    virtual ~IDisplayDeviceContext() = default;
    // Like the GPU copy it stands for, it reports nothing; a failed copy shows at map.
    virtual void copyResource(IDisplayTexture* destination, IDisplayTexture* source) = 0;
    virtual HRESULT map(IDisplayTexture* texture, uint32_t subresource, MapType type,
                        uint32_t flags, MappedSubresource* mapped) = 0;
    virtual void unmap(IDisplayTexture* texture, uint32_t subresource) = 0;
};

}  // namespace korvel::display
