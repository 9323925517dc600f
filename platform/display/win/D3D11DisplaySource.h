#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <cstdint>
#include <vector>

#include "platform/display/IDisplaySource.h"
#include "platform/display/win/DxgiPointer.h"

namespace korvel::display {

// One output duplicated on a Direct3D 11 device of its adapter. Each new desktop image is
// copied into a staging texture of the frame memory it goes to and mapped for the CPU (or,
// when the system keeps the desktop image in system memory, as the basic display driver and
// some virtual machines do, read with MapDesktopSurface into memory of its own); the
// duplication's frame is given back once that is done, so the next one can be acquired while
// the caller still reads this one. The pointer comes from the duplication's pointer reports.
class D3D11DisplaySource : public IDisplaySource {
public:
    D3D11DisplaySource(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context,
                       ComPtr<IDXGIOutputDuplication> duplication, OutputInfo output,
                       uint32_t framesHeld);
    ~D3D11DisplaySource() override;
    D3D11DisplaySource(const D3D11DisplaySource&) = delete;
    D3D11DisplaySource& operator=(const D3D11DisplaySource&) = delete;

    const OutputInfo& output() const override { return info; }
    DisplayStatus acquireNextFrame(uint32_t timeoutMs, Frame& frame) override;
    void releaseFrame(const Frame& frame) override;

private:
    struct Memory {
        ComPtr<ID3D11Texture2D> staging;
        D3D11_TEXTURE2D_DESC stagingDesc{};
        bool mapped = false;
        // For desktop images in system memory.
        std::vector<uint8_t> system;
        bool held = false;
    };

    DisplayStatus readTexture(IDXGIResource* resource, Memory& memory, Frame& frame);
    DisplayStatus readSystemMemory(Memory& memory, Frame& frame);
    void unmap(Memory& memory);

    static constexpr uint32_t NoSlot = ~0u;

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIOutputDuplication> duplication;
    OutputInfo info;
    DXGI_OUTDUPL_DESC description{};
    std::vector<Memory> memories;
    DxgiPointer pointer;
};

}  // namespace korvel::display
