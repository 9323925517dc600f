/*
 * Passes desktop frames from DXGI to the layer. A caller acquires a frame, reads its image through
 * the returned resource, then releases it before acquiring the next; DXGI refuses a second acquire
 * while a frame is held.
 */
#include "platform/display/win/DxgiOutputDuplication.h"

#include <utility>

#include "platform/display/win/DxgiDesktopResource.h"

namespace korvel::display {

DxgiOutputDuplication::DxgiOutputDuplication(ComPtr<IDXGIOutputDuplication> duplication)
    : duplication(std::move(duplication)) {}

void DxgiOutputDuplication::getDesc(DuplicationDesc* desc) const {
    if (!desc) {
        return;
    }
    DXGI_OUTDUPL_DESC native{};
    duplication->GetDesc(&native);
    *desc = DuplicationDesc();
    desc->modeDesc.width = native.ModeDesc.Width;
    desc->modeDesc.height = native.ModeDesc.Height;
    desc->modeDesc.refreshNumerator = native.ModeDesc.RefreshRate.Numerator;
    desc->modeDesc.refreshDenominator = native.ModeDesc.RefreshRate.Denominator;
    desc->modeDesc.format = static_cast<PixelFormat>(native.ModeDesc.Format);
    desc->desktopImageInSystemMemory = native.DesktopImageInSystemMemory != FALSE;
}

HRESULT DxgiOutputDuplication::acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                                                std::shared_ptr<IDesktopResource>* resource) {
    if (!info || !resource) {
        return E_INVALIDARG;
    }
    resource->reset();
    DXGI_OUTDUPL_FRAME_INFO frame{};
    ComPtr<IDXGIResource> native;
    // When nothing changes within timeoutMs this returns DXGI_ERROR_WAIT_TIMEOUT, a failure code,
    // so a quiet desktop takes the early return below: resource is null and info keeps its old
    // contents.
    const HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &frame, native.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // In performance counter ticks; zero when only the mouse pointer changed.
    info->lastPresentTime = frame.LastPresentTime.QuadPart;
    info->accumulatedFrames = frame.AccumulatedFrames;
    *resource = std::make_shared<DxgiDesktopResource>(std::move(native));
    return hr;
}

// Ends the hold on the current frame, whose image must not be read afterwards.
HRESULT DxgiOutputDuplication::releaseFrame() {
    return duplication->ReleaseFrame();
}

}  // namespace korvel::display
