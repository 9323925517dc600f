#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/DisplayTypes.h"
#include "platform/display/IDesktopResource.h"

namespace korvel::display {

// The duplication of one output: hands out each new desktop image.
class IOutputDuplication {
public:
    virtual ~IOutputDuplication() = default;
    virtual void getDesc(DuplicationDesc* desc) const = 0;
    // S_OK with the frame's image when the desktop changed, DXGI_ERROR_WAIT_TIMEOUT when it
    // stayed the same for timeoutMs, DXGI_ERROR_ACCESS_LOST when the output is gone for good.
    virtual HRESULT acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                                     std::shared_ptr<IDesktopResource>* resource) = 0;
    // DXGI_ERROR_INVALID_CALL when no frame is held.
    virtual HRESULT releaseFrame() = 0;
};

}  // namespace korvel::display
