/*
 * Declares the device half of what X11DisplayBackend::createDevice returns; the other half is an
 * X11DeviceContext holding the same X11Connection. Sharing that one connection ties textures,
 * outputs and duplications together. Keep the device in a shared_ptr, as enable_shared_from_this
 * needs one before shared_from_this can work.
 */
#pragma once

#include <memory>

#include "platform/display/IDisplayDevice.h"
#include "platform/display/IDxgiDevice.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

// A device on an X server: its textures are shared-memory images of the server.
class X11Device : public IDisplayDevice,
                  public IDxgiDevice,
                  public std::enable_shared_from_this<X11Device> {
public:
    explicit X11Device(std::shared_ptr<X11Connection> connection);

    HRESULT createTexture2D(const TextureDesc& desc,
                            std::shared_ptr<IDisplayTexture>* texture) override;
    HRESULT queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) override;
    HRESULT getDeviceRemovedReason() override;
    HRESULT getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) override;

    // X11Output::duplicateOutput compares this pointer with its own, so a device is matched by
    // connection identity, not by display name.
    const std::shared_ptr<X11Connection>& connection() const { return x11Connection; }

private:
    std::shared_ptr<X11Connection> x11Connection;
};

}  // namespace korvel::display
