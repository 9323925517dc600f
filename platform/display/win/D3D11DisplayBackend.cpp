/*
 * Finds the outputs shown on the desktop and opens one as a desktop duplication. Both
 * listOutputs() and open() walk the adapters afresh through forEachOutput(), so nothing found in
 * one call is kept for the next. open() makes a device for the output's adapter, has `duplicate`
 * make the duplication, and passes all of it to a D3D11DisplaySource, which owns it from then on.
 * On failure the caller's source stays empty and the status names the step that failed.
 */
#include "platform/display/win/D3D11DisplayBackend.h"

#include <iterator>
#include <utility>

#include "platform/display/win/D3D11DisplaySource.h"

namespace korvel::display {

namespace {

DisplayStatus failure(DisplayError error, HRESULT code) {
    return DisplayStatus{error, code};
}

// `adapter` is the adapter's position in the enumeration, not a lasting identifier.
OutputInfo infoOf(const DXGI_OUTPUT_DESC& desc, uint32_t adapter) {
    OutputInfo info;
    info.name = toUtf8(desc.DeviceName);
    info.monitor = desc.Monitor;
    info.desktop.left = desc.DesktopCoordinates.left;
    info.desktop.top = desc.DesktopCoordinates.top;
    info.desktop.right = desc.DesktopCoordinates.right;
    info.desktop.bottom = desc.DesktopCoordinates.bottom;
    info.rotation = fromNative(desc.Rotation);
    info.adapter = adapter;
    return info;
}

// Calls `visit(adapter, output, info)` for every output shown on the desktop, adapter by
// adapter, until it returns true.
template <typename Visit>
DisplayStatus forEachOutput(Visit&& visit) {
    // A new factory for each walk, as a DXGI factory goes on listing the adapters it found when it
    // was made.
    ComPtr<IDXGIFactory1> factory;
    HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1),
                                    reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        return failure(DisplayError::NoDisplay, hr);
    }
    // Ends up as the number of adapters. With two adapters and no output on the desktop it is 2,
    // and the walk succeeds without a visit; with 0 it reports NoDisplay.
    uint32_t index = 0;
    for (;; ++index) {
        ComPtr<IDXGIAdapter1> adapter;
        hr = factory->EnumAdapters1(index, adapter.GetAddressOf());
        if (hr == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        // Fails the whole walk, even if outputs of earlier adapters were already visited.
        if (FAILED(hr)) {
            return failure(DisplayError::NoAdapter, hr);
        }
        for (uint32_t number = 0;; ++number) {
            ComPtr<IDXGIOutput> output;
            // An error here ends this adapter only; the walk goes on with the next.
            if (FAILED(adapter->EnumOutputs(number, output.GetAddressOf()))) {
                break;  // DXGI_ERROR_NOT_FOUND past the last
            }
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc)) || !desc.AttachedToDesktop) {
                continue;
            }
            if (visit(adapter, output, infoOf(desc, index))) {
                return DisplayStatus();
            }
        }
    }
    // No adapter at all: no display (Wine without an X display, a session without one).
    return index == 0 ? failure(DisplayError::NoDisplay, DXGI_ERROR_NOT_FOUND) : DisplayStatus();
}

// A device on `adapter`; failing that, on the default adapter by driver type, as a system
// without a usable adapter driver still has WARP.
HRESULT createDevice(IDXGIAdapter1* adapter, ComPtr<ID3D11Device>& device,
                     ComPtr<ID3D11DeviceContext>& context) {
    // Highest first, as D3D11CreateDevice takes the first level the driver supports.
    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                               D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    D3D_FEATURE_LEVEL achieved{};
    // With an adapter given, the driver type must be UNKNOWN; any other is refused with
    // E_INVALIDARG. The fallbacks below therefore pass no adapter.
    HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels,
                                   static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                                   device.ReleaseAndGetAddressOf(), &achieved,
                                   context.ReleaseAndGetAddressOf());
    for (D3D_DRIVER_TYPE type :
         {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
        // Checked before each attempt, so a device on the wanted adapter skips all fallbacks. If
        // everything fails, the caller gets the error of the last type tried.
        if (SUCCEEDED(hr)) {
            break;
        }
        hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels,
                               static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                               device.ReleaseAndGetAddressOf(), &achieved,
                               context.ReleaseAndGetAddressOf());
    }
    return hr;
}

HRESULT duplicateOutput(IDXGIOutput1& output, ID3D11Device& device,
                        IDXGIOutputDuplication** duplication) {
    return output.DuplicateOutput(&device, duplication);
}

}  // namespace

D3D11DisplayBackend::D3D11DisplayBackend() : D3D11DisplayBackend(duplicateOutput) {}

// `duplicate` must not be empty, or the call in open() throws std::bad_function_call.
D3D11DisplayBackend::D3D11DisplayBackend(Duplicate duplicate) : duplicate(std::move(duplicate)) {}

DisplayStatus D3D11DisplayBackend::listOutputs(std::vector<OutputInfo>& outputs) {
    outputs.clear();
    const DisplayStatus status = forEachOutput(
        [&](const ComPtr<IDXGIAdapter1>&, const ComPtr<IDXGIOutput>&, OutputInfo info) {
            outputs.push_back(std::move(info));
            // Never stops the walk, so every output is collected.
            return false;
        });
    if (!status.ok()) {
        // Drops the outputs of adapters walked before the failing one, so a failed listing is an
        // empty one.
        outputs.clear();
    }
    return status;
}

DisplayStatus D3D11DisplayBackend::open(const OutputInfo& wanted, uint32_t framesHeld,
                                        std::unique_ptr<IDisplaySource>& source) {
    source.reset();
    ComPtr<IDXGIAdapter1> adapter;
    ComPtr<IDXGIOutput> output;
    OutputInfo info;
    // By handle first; handles change when the system sets its displays up anew, names not.
    for (bool byName : {false, true}) {
        const DisplayStatus status = forEachOutput(
            [&](const ComPtr<IDXGIAdapter1>& a, const ComPtr<IDXGIOutput>& o, OutputInfo found) {
                // An empty wanted name matches nothing.
                const bool match = byName ? (!wanted.name.empty() && found.name == wanted.name)
                                          : found.monitor == wanted.monitor;
                if (match) {
                    // These references keep the adapter and output alive after the walk has let go
                    // of its own.
                    adapter = a;
                    output = o;
                    info = std::move(found);
                }
                return match;
            });
        // A failed walk ends the search at once; finding no match is a success and leads to the
        // pass by name.
        if (!status.ok()) {
            return status;
        }
        if (output) {
            break;
        }
    }
    if (!output) {
        return failure(DisplayError::MonitorNotFound, DXGI_ERROR_NOT_FOUND);
    }
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // DuplicateOutput needs a device on the output's own adapter. If createDevice() fell back to
    // another one, the error shows up below as DuplicationRefused.
    HRESULT hr = createDevice(adapter.Get(), device, context);
    if (FAILED(hr)) {
        return failure(DisplayError::NoDisplay, hr);
    }
    ComPtr<IDXGIOutput1> output1;
    // EnumOutputs gives the older interface; DuplicateOutput belongs to IDXGIOutput1.
    hr = output.As(&output1);
    if (FAILED(hr)) {
        return failure(DisplayError::NoDuplicationOutput, hr);
    }
    ComPtr<IDXGIOutputDuplication> duplication;
    hr = duplicate(*output1.Get(), *device.Get(), duplication.GetAddressOf());
    // A success code without a duplication counts as refused too, since the source's constructor
    // uses the pointer. E_FAIL then keeps a success code out of the failed status.
    if (FAILED(hr) || !duplication) {
        return failure(DisplayError::DuplicationRefused, FAILED(hr) ? hr : E_FAIL);
    }
    source = std::make_unique<D3D11DisplaySource>(
        std::move(device), std::move(context), std::move(duplication), std::move(info), framesHeld);
    return DisplayStatus();
}

}  // namespace korvel::display
