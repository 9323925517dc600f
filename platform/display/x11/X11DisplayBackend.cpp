/*
 * Opens one X connection and builds a device and a context that share it. The connection stays
 * open as long as either of them, or anything else holding the pointer, is alive.
 */
#include "platform/display/x11/X11DisplayBackend.h"

#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Device.h"
#include "platform/display/x11/X11DeviceContext.h"

namespace korvel::display {

X11DisplayBackend::X11DisplayBackend(std::string displayName)
    : displayName(std::move(displayName)) {}

HRESULT X11DisplayBackend::createDevice(DriverType /*driverType*/, const FeatureLevel* levels,
                                        uint32_t levelCount,
                                        std::shared_ptr<IDisplayDevice>* device,
                                        FeatureLevel* achieved,
                                        std::shared_ptr<IDisplayDeviceContext>* context) {
    if (!device || !context || (levelCount > 0 && !levels)) {
        return E_INVALIDARG;
    }
    // Both outputs are cleared before the connection is tried, so a failed open leaves the caller
    // with null pointers rather than earlier objects.
    device->reset();
    context->reset();
    std::shared_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    *device = std::make_shared<X11Device>(connection);
    *context = std::make_shared<X11DeviceContext>(connection);
    // The caller's first level is echoed back without being tested; with an empty list the answer
    // is Level_11_0.
    if (achieved) {
        *achieved = levelCount > 0 ? levels[0] : FeatureLevel::Level_11_0;
    }
    return S_OK;
}

}  // namespace korvel::display
