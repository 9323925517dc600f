#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IOutputDuplication.h"

namespace korvel::display {

// Desktop duplication of one output: each acquired frame is the new desktop image.
class DxgiOutputDuplication : public IOutputDuplication {
public:
    explicit DxgiOutputDuplication(ComPtr<IDXGIOutputDuplication> duplication);

    void getDesc(DuplicationDesc* desc) const override;
    HRESULT acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                             std::shared_ptr<IDesktopResource>* resource) override;
    HRESULT releaseFrame() override;

private:
    ComPtr<IDXGIOutputDuplication> duplication;
};

}  // namespace korvel::display
