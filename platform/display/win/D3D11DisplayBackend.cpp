/*
 * Creates a Direct3D 11 device together with its immediate context and wraps both for the
 * platform-neutral interface. The arguments are checked before the outputs are cleared, and the
 * outputs are filled only once the native creation has succeeded.
 */
#include "platform/display/win/D3D11DisplayBackend.h"

#include <vector>

#include "platform/display/win/D3D11Device.h"
#include "platform/display/win/D3D11DeviceContext.h"

namespace korvel::display {

namespace {

D3D_DRIVER_TYPE nativeDriverType(DriverType driverType) {
    switch (driverType) {
        case DriverType::Hardware:
            return D3D_DRIVER_TYPE_HARDWARE;
        case DriverType::Warp:
            return D3D_DRIVER_TYPE_WARP;
        case DriverType::Reference:
            return D3D_DRIVER_TYPE_REFERENCE;
    }
    return D3D_DRIVER_TYPE_UNKNOWN;
}

}  // namespace

HRESULT D3D11DisplayBackend::createDevice(DriverType driverType, const FeatureLevel* levels,
                                          uint32_t levelCount,
                                          std::shared_ptr<IDisplayDevice>* device,
                                          FeatureLevel* achieved,
                                          std::shared_ptr<IDisplayDeviceContext>* context) {
    // `achieved` may be null, and so may `levels` when levelCount is 0.
    if (!device || !context || (levelCount > 0 && !levels)) {
        return E_INVALIDARG;
    }
    device->reset();
    context->reset();
    std::vector<D3D_FEATURE_LEVEL> nativeLevels;
    for (uint32_t i = 0; i < levelCount; ++i) {
        // The cast works because both enumerations use the same numbers, such as 0xb000 for 11.0.
        // The order is kept, since the runtime tries the levels from first to last.
        nativeLevels.push_back(static_cast<D3D_FEATURE_LEVEL>(levels[i]));
    }
    ComPtr<ID3D11Device> nativeDevice;
    ComPtr<ID3D11DeviceContext> nativeContext;
    D3D_FEATURE_LEVEL level{};
    // The null adapter selects the default one. With no levels requested, a null list makes the
    // runtime use its own default order.
    const HRESULT hr = D3D11CreateDevice(nullptr, nativeDriverType(driverType), nullptr, 0,
                                         nativeLevels.empty() ? nullptr : nativeLevels.data(),
                                         levelCount, D3D11_SDK_VERSION, nativeDevice.GetAddressOf(),
                                         &level, nativeContext.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    *device = std::make_shared<D3D11Device>(std::move(nativeDevice));
    *context = std::make_shared<D3D11DeviceContext>(std::move(nativeContext));
    if (achieved) {
        *achieved = static_cast<FeatureLevel>(level);
    }
    return hr;
}

}  // namespace korvel::display
