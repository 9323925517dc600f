#include "platform/display/x11/X11Device.h"

#include <cstdlib>

#include "platform/display/x11/X11Adapter.h"
#include "platform/display/x11/X11StagingTexture.h"

namespace korvel::display {

X11Device::X11Device(std::shared_ptr<X11Connection> connection)
    : x11Connection(std::move(connection)) {}

HRESULT X11Device::createTexture2D(const TextureDesc& desc,
                                   std::shared_ptr<IDisplayTexture>* texture) {
    if (!texture) {
        return E_INVALIDARG;
    }
    texture->reset();
    // Only what the capture needs: CPU-readable copies of the desktop image.
    if (desc.usage != Usage::Staging || (desc.cpuAccessFlags & CpuAccessRead) == 0 ||
        desc.bindFlags != 0 || desc.format != PixelFormat::B8G8R8A8_UNORM || desc.width == 0 ||
        desc.height == 0 || desc.mipLevels != 1 || desc.arraySize != 1 || desc.sampleCount != 1) {
        return E_INVALIDARG;
    }
    return X11StagingTexture::create(x11Connection, desc, texture);
}

HRESULT X11Device::queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) {
    if (!dxgiDevice) {
        return E_INVALIDARG;
    }
    *dxgiDevice = shared_from_this();
    return S_OK;
}

HRESULT X11Device::getDeviceRemovedReason() {
    // A server that died is noticed only when the connection is used: one round trip.
    if (!x11Connection->failed()) {
        xcb_connection_t* c = x11Connection->get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    return x11Connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
}

HRESULT X11Device::getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) {
    if (!adapter) {
        return E_INVALIDARG;
    }
    adapter->reset();
    // The screen may have changed size since the connection was opened.
    if (!x11Connection->refreshScreen()) {
        return DXGI_ERROR_DEVICE_REMOVED;
    }
    *adapter = std::make_shared<X11Adapter>(x11Connection);
    return S_OK;
}

}  // namespace korvel::display
