#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <memory>

#include "platform/display/IDesktopResource.h"

namespace korvel::display {

// The desktop image of an acquired frame, read through its texture interface.
class DxgiDesktopResource : public IDesktopResource {
public:
    explicit DxgiDesktopResource(ComPtr<IDXGIResource> resource);

    HRESULT queryTexture(std::shared_ptr<IDisplayTexture>* texture) override;

private:
    ComPtr<IDXGIResource> resource;
};

}  // namespace korvel::display
