#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <functional>

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// The outputs of every DXGI adapter, each opened as a desktop duplication on a Direct3D 11
// device made on the adapter that shows it (a monitor on a second GPU, or a laptop whose
// application runs on the discrete GPU while the panel hangs on the integrated one).
class D3D11DisplayBackend : public DisplayBackend {
public:
    // How a duplication of an output is made: IDXGIOutput1::DuplicateOutput. Tests put a
    // double in its place, which gets the real output and device.
    using Duplicate = std::function<HRESULT(IDXGIOutput1& output, ID3D11Device& device,
                                            IDXGIOutputDuplication** duplication)>;

    D3D11DisplayBackend();
    explicit D3D11DisplayBackend(Duplicate duplicate);

    DisplayStatus listOutputs(std::vector<OutputInfo>& outputs) override;
    DisplayStatus open(const OutputInfo& wanted, uint32_t framesHeld,
                       std::unique_ptr<IDisplaySource>& source) override;

private:
    Duplicate duplicate;
};

}  // namespace korvel::display
