/*
 * Declares the context that copies into staging textures and maps them for reading. Mapping hands
 * out the texture's own shared memory, so the pointer is good only while the texture lives, and a
 * later copy into that texture changes what it shows.
 */
#pragma once

#include <memory>

#include "platform/display/IDisplayDeviceContext.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

class X11DeviceContext : public IDisplayDeviceContext {
public:
    explicit X11DeviceContext(std::shared_ptr<X11Connection> connection);

    void copyResource(IDisplayTexture* destination, IDisplayTexture* source) override;
    HRESULT map(IDisplayTexture* texture, uint32_t subresource, MapType type, uint32_t flags,
                MappedSubresource* mapped) override;
    void unmap(IDisplayTexture* texture, uint32_t subresource) override;

private:
    std::shared_ptr<X11Connection> connection;
};

}  // namespace korvel::display
