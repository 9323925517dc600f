/*
 * Copies desktop images from a DXGI duplication into memories the CPU can read, so that a caller
 * can hold several frames while the duplication's own frame is given back at once.
 * acquireNextFrame() picks a free memory and fills it through a mapped staging texture or, when
 * the desktop image lies in system memory, a plain buffer. The frame's pixels point into that
 * memory until releaseFrame() frees its slot. Nothing here locks, and the immediate context is not
 * thread-safe, so calls must not overlap.
 */
#include "platform/display/win/D3D11DisplaySource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace korvel::display {

namespace {

// A removed or reset device and a lost duplication never work again: the source is lost.
bool endsTheSource(HRESULT hr) {
    return hr == DXGI_ERROR_ACCESS_LOST || hr == DXGI_ERROR_DEVICE_REMOVED ||
           hr == DXGI_ERROR_DEVICE_RESET || hr == DXGI_ERROR_SESSION_DISCONNECTED;
}

// Keeps the step's own error unless the code means the source is finished: E_OUTOFMEMORY stays as
// given, while DXGI_ERROR_DEVICE_REMOVED from the same step becomes Lost.
DisplayStatus perFrame(DisplayError error, HRESULT hr) {
    return DisplayStatus{endsTheSource(hr) ? DisplayError::Lost : error, hr};
}

}  // namespace

D3D11DisplaySource::D3D11DisplaySource(ComPtr<ID3D11Device> d3dDevice,
                                       ComPtr<ID3D11DeviceContext> d3dContext,
                                       ComPtr<IDXGIOutputDuplication> outputDuplication,
                                       OutputInfo output, uint32_t framesHeld)
    : device(std::move(d3dDevice)),
      context(std::move(d3dContext)),
      duplication(std::move(outputDuplication)),
      info(std::move(output)),
      memories(std::max(framesHeld, 1u)) {
    // Read once, as a mode change ends the duplication with DXGI_ERROR_ACCESS_LOST rather than
    // altering its description. `duplication` must not be null.
    duplication->GetDesc(&description);
}

D3D11DisplaySource::~D3D11DisplaySource() {
    // Unmapping needs the context, which is still alive in the destructor's body. Pixels of frames
    // still held become invalid here.
    for (Memory& memory : memories) {
        unmap(memory);
    }
}

DisplayStatus D3D11DisplaySource::acquireNextFrame(uint32_t timeoutMs, Frame& frame) {
    frame = Frame();
    // Looked for before acquiring, so a call without a free memory does not take a desktop change
    // and lose it.
    const auto free = std::find_if(memories.begin(), memories.end(),
                                   [](const Memory& memory) { return !memory.held; });
    if (free == memories.end()) {
        return DisplayStatus{DisplayError::AcquireFailed, DXGI_ERROR_INVALID_CALL};
    }
    DXGI_OUTDUPL_FRAME_INFO frameInfo{};
    ComPtr<IDXGIResource> resource;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &frameInfo, resource.GetAddressOf());
    // Neither a timeout nor a failure leaves a frame acquired, so these returns need no
    // ReleaseFrame().
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        return DisplayStatus{DisplayError::Timeout, hr};
    }
    if (FAILED(hr)) {
        return DisplayStatus{endsTheSource(hr) ? DisplayError::Lost : DisplayError::AcquireFailed,
                             hr};
    }
    frame.time = std::chrono::steady_clock::now();
    // Must run before ReleaseFrame(): DXGI gives out the pointer's shape only while the frame is
    // held.
    pointer.update(*duplication.Get(), frameInfo);
    frame.pointer = pointer.pointer();
    DisplayStatus status;
    if (frameInfo.LastPresentTime.QuadPart == 0) {
        // Only the pointer changed: the desktop image is the one before.
        frame.slot = NoSlot;
    } else if (description.DesktopImageInSystemMemory) {
        status = readSystemMemory(*free, frame);
    } else {
        status = readTexture(resource.Get(), *free, frame);
    }
    resource.Reset();
    // Reached after a failed read too. A frame kept here would make the next AcquireNextFrame()
    // fail with DXGI_ERROR_INVALID_CALL.
    duplication->ReleaseFrame();
    if (!status.ok()) {
        frame = Frame();
        return status;
    }
    // The slot is marked held only after a successful read, so a failed one leaves it free.
    // Pointer-only frames take none.
    if (frame.slot != NoSlot) {
        free->held = true;
        frame.slot = static_cast<uint32_t>(free - memories.begin());
        frame.imageChanged = true;
        // Passed on for the caller to apply; the pixels are copied unturned.
        frame.rotation = fromNative(description.Rotation);
        frame.format = PixelFormat::Bgra;
    }
    return status;
}

DisplayStatus D3D11DisplaySource::readTexture(IDXGIResource* resource, Memory& memory,
                                              Frame& frame) {
    ComPtr<ID3D11Texture2D> desktop;
    if (!resource ||
        FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D),
                                        reinterpret_cast<void**>(desktop.GetAddressOf())))) {
        return DisplayStatus{DisplayError::NoDesktopImage, E_NOINTERFACE};
    }
    D3D11_TEXTURE2D_DESC desc{};
    desktop->GetDesc(&desc);
    // A mapped texture can be neither the target of a copy nor mapped again.
    unmap(memory);
    // The staging texture is reused while size and format stay the same; going from 1920 x 1080 to
    // 1280 x 720 makes a new one.
    if (memory.staging &&
        (memory.stagingDesc.Width != desc.Width || memory.stagingDesc.Height != desc.Height ||
         memory.stagingDesc.Format != desc.Format)) {
        memory.staging.Reset();
    }
    if (!memory.staging) {
        // Starts from the desktop's description because CopyResource needs equal sizes and
        // compatible formats. Bind flags are cleared since a staging texture may have none.
        D3D11_TEXTURE2D_DESC staging = desc;
        staging.MipLevels = 1;
        staging.ArraySize = 1;
        staging.SampleDesc.Count = 1;
        staging.SampleDesc.Quality = 0;
        staging.Usage = D3D11_USAGE_STAGING;
        staging.BindFlags = 0;
        staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        staging.MiscFlags = 0;
        const HRESULT hr =
            device->CreateTexture2D(&staging, nullptr, memory.staging.GetAddressOf());
        if (FAILED(hr)) {
            memory.staging.Reset();
            return perFrame(hr == E_OUTOFMEMORY ? DisplayError::StagingOutOfMemory
                                                : DisplayError::NoStagingTexture,
                            hr);
        }
        memory.stagingDesc = staging;
    }
    context->CopyResource(memory.staging.Get(), desktop.Get());
    // Mapped before the duplication's frame is given back: the copy is done by then.
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context->Map(memory.staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return perFrame(DisplayError::MapFailed, hr);
    }
    memory.mapped = true;
    // Valid until unmap(), normally from releaseFrame(). The pitch is the driver's and may exceed
    // width * 4.
    frame.pixels = static_cast<const uint8_t*>(mapped.pData);
    frame.rowPitch = mapped.RowPitch;
    frame.width = desc.Width;
    frame.height = desc.Height;
    return DisplayStatus();
}

DisplayStatus D3D11DisplaySource::readSystemMemory(Memory& memory, Frame& frame) {
    DXGI_MAPPED_RECT mapped{};
    const HRESULT hr = duplication->MapDesktopSurface(&mapped);
    if (FAILED(hr)) {
        return perFrame(DisplayError::MapFailed, hr);
    }
    const uint32_t width = description.ModeDesc.Width;
    const uint32_t height = description.ModeDesc.Height;
    const auto pitch = static_cast<uint32_t>(mapped.Pitch);
    // The signed pitch is tested itself, as a negative one turns into a huge unsigned value. A
    // width of 1920 needs at least 7680 bytes a row.
    if (mapped.Pitch <= 0 || pitch < width * 4 || !mapped.pBits) {
        duplication->UnMapDesktopSurface();
        return DisplayStatus{DisplayError::MapFailed, E_UNEXPECTED};
    }
    // Copied out: the surface is the system's until the duplication's frame is given back.
    const size_t size = static_cast<size_t>(pitch) * height;
    // Grows but never shrinks, so frames of a steady size allocate once for each memory; a pitch
    // of 7680 and 1080 rows take 8294400 bytes.
    if (memory.system.size() < size) {
        memory.system.resize(size);
    }
    std::memcpy(memory.system.data(), mapped.pBits, size);
    duplication->UnMapDesktopSurface();
    frame.pixels = memory.system.data();
    frame.rowPitch = pitch;
    frame.width = width;
    frame.height = height;
    return DisplayStatus();
}

void D3D11DisplaySource::releaseFrame(const Frame& frame) {
    // The slot of a pointer-only frame lies past the end, so releasing such a frame does nothing.
    if (frame.slot < memories.size()) {
        Memory& memory = memories[frame.slot];
        unmap(memory);
        memory.held = false;
    }
}

void D3D11DisplaySource::unmap(Memory& memory) {
    // The flag makes repeated calls harmless and skips memories filled from system memory, which
    // were never mapped.
    if (memory.mapped) {
        context->Unmap(memory.staging.Get(), 0);
        memory.mapped = false;
    }
}

}  // namespace korvel::display
