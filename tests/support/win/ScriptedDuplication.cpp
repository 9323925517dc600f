/*
 * Plays a desktop duplication from a script, so that capture code can run without a real desktop.
 * push queues steps; each successful wait in AcquireNextFrame takes the front one and turns it
 * into an error or a frame. While a frame is held, its pointer shape can be fetched and its image
 * read, through the mapped surface or a texture of the resource, until ReleaseFrame allows the
 * next acquire. Calls out of this order fail and are counted as misuses. One lock guards the
 * steps, counts and frame state between the pushing and the capturing thread.
 */
#include "tests/support/win/ScriptedDuplication.h"

#include <chrono>
#include <cstring>

namespace korvel::test {

ScriptedDuplication::ScriptedDuplication(uint32_t width, uint32_t height,
                                         DXGI_MODE_ROTATION rotation, bool inSystemMemory) {
    description.ModeDesc.Width = width;
    description.ModeDesc.Height = height;
    description.ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.Rotation = rotation;
    // Decides how images are handed out: through MapDesktopSurface when set, otherwise as a
    // texture of the attached device.
    description.DesktopImageInSystemMemory = inSystemMemory ? TRUE : FALSE;
}

ScriptedDuplication::~ScriptedDuplication() = default;

// The device has to be set before an image step is acquired: a texture is made during the acquire,
// and without a device the frame has none.
void ScriptedDuplication::attach(ID3D11Device* target) {
    std::lock_guard<std::mutex> guard(lock);
    device = target;
}

void ScriptedDuplication::push(Step step) {
    {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back(std::move(step));
    }
    // Wakes an acquire that waits on an empty queue; the lock is already free, so the woken thread
    // can take it at once.
    pushed.notify_all();
}

ScriptedDuplication::Counts ScriptedDuplication::counts() const {
    std::lock_guard<std::mutex> guard(lock);
    return counted;
}

int ScriptedDuplication::stepsLeft() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(steps.size());
}

HRESULT ScriptedDuplication::QueryInterface(REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) ||
        riid == __uuidof(IDXGIOutputDuplication)) {
        *object = static_cast<IDXGIOutputDuplication*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ScriptedDuplication::AddRef() {
    return ++refs;
}

ULONG ScriptedDuplication::Release() {
    // The test owns the object: the count only tells whether every reference went.
    return --refs;
}

HRESULT ScriptedDuplication::SetPrivateData(REFGUID, UINT, const void*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::SetPrivateDataInterface(REFGUID, const IUnknown*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::GetPrivateData(REFGUID, UINT*, void*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::GetParent(REFIID, void** parent) {
    if (parent) {
        *parent = nullptr;
    }
    return E_NOINTERFACE;
}

void ScriptedDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc) {
        *desc = description;
    }
}

HRESULT ScriptedDuplication::AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                              IDXGIResource** desktop) {
    if (!info || !desktop) {
        return E_INVALIDARG;
    }
    *desktop = nullptr;
    std::unique_lock<std::mutex> guard(lock);
    // One frame at a time: a second acquire before ReleaseFrame is a misuse and uses up no step.
    if (holding) {
        ++counted.misuses;
        return DXGI_ERROR_INVALID_CALL;
    }
    if (lost) {
        return DXGI_ERROR_ACCESS_LOST;
    }
    // The wait gives up the lock, so push can get in. A timeout of 0 only looks whether a step is
    // there.
    if (!pushed.wait_for(guard, std::chrono::milliseconds(timeout),
                         [this] { return !steps.empty(); })) {
        return DXGI_ERROR_WAIT_TIMEOUT;
    }
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.kind == Step::Failure) {
        // Access lost sticks: later acquires fail with it even when steps are queued. After any
        // other failure the next acquire goes on with the next step. In both cases no frame is
        // held, so there is none to release.
        lost = step.failure == DXGI_ERROR_ACCESS_LOST;
        return step.failure;
    }
    *info = DXGI_OUTDUPL_FRAME_INFO{};
    if (step.pointerMoved) {
        // Pointer and image times come from one counter: with ticks at 5, a step with both gets 6
        // here and 7 for the image. A time left at zero tells that this part did not change.
        info->LastMouseUpdateTime.QuadPart = ++ticks;
        info->PointerPosition.Position = step.position;
        info->PointerPosition.Visible = step.visible ? TRUE : FALSE;
    }
    if (!step.shape.empty()) {
        shape = std::move(step.shape);
        shapeInfo = step.shapeInfo;
        shapeToGive = true;
        info->PointerShapeBufferSize = static_cast<UINT>(shape.size());
    } else {
        // A shape can be fetched only from the frame that announced it.
        shapeToGive = false;
    }
    // Drops the last image, so that the resource of a step without one refuses ID3D11Texture2D.
    resource.texture.Reset();
    if (step.kind == Step::Image) {
        info->LastPresentTime.QuadPart = ++ticks;
        info->AccumulatedFrames = 1;
        const uint32_t rowBytes = step.width * 4;
        if (description.DesktopImageInSystemMemory) {
            // With a width of 2 and a systemPitch of 16, a row has 8 bytes of pixels and 8 of 0xEE
            // padding, which a reader that ignores the pitch would take for pixels. A systemPitch
            // other than 0 must be at least width * 4, and pixels must hold width * 4 * height
            // bytes without padding.
            surfacePitch = step.systemPitch ? step.systemPitch : rowBytes;
            surface.assign(static_cast<size_t>(surfacePitch) * step.height, 0xEE);
            for (uint32_t y = 0; y < step.height; ++y) {
                std::memcpy(surface.data() + static_cast<size_t>(y) * surfacePitch,
                            step.pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
            }
        } else if (device) {
            // As the system's desktop image: a GPU texture the CPU cannot read.
            D3D11_TEXTURE2D_DESC desc{};
            desc.Width = step.width;
            desc.Height = step.height;
            desc.MipLevels = 1;
            desc.ArraySize = 1;
            desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
            desc.SampleDesc.Count = 1;
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
            D3D11_SUBRESOURCE_DATA initial{step.pixels.data(), rowBytes, 0};
            device->CreateTexture2D(&desc, &initial, resource.texture.GetAddressOf());
        }
    }
    holding = true;
    ++counted.acquired;
    // This reference belongs to the caller, who has to release it. The resource is part of this
    // object and serves every frame.
    resource.AddRef();
    *desktop = &resource;
    return S_OK;
}

// Reports success with no changed areas, whatever the frame holds.
HRESULT ScriptedDuplication::GetFrameDirtyRects(UINT, RECT*, UINT* required) {
    if (required) {
        *required = 0;
    }
    return S_OK;
}

HRESULT ScriptedDuplication::GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) {
    if (required) {
        *required = 0;
    }
    return S_OK;
}

HRESULT ScriptedDuplication::GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                                  DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    std::lock_guard<std::mutex> guard(lock);
    if (!holding || !shapeToGive || !required || !info) {
        ++counted.misuses;
        return DXGI_ERROR_INVALID_CALL;
    }
    *required = static_cast<UINT>(shape.size());
    // The needed size is already set, so a caller can enlarge its buffer and ask again. That is no
    // misuse, and the shape stays available while the frame is held.
    if (size < shape.size() || !buffer) {
        return DXGI_ERROR_MORE_DATA;
    }
    std::memcpy(buffer, shape.data(), shape.size());
    *info = shapeInfo;
    return S_OK;
}

HRESULT ScriptedDuplication::MapDesktopSurface(DXGI_MAPPED_RECT* rect) {
    std::lock_guard<std::mutex> guard(lock);
    // Mapping needs a held frame and a duplication in system memory, and a second map before the
    // unmap is refused.
    if (!holding || !description.DesktopImageInSystemMemory || surfaceMapped || !rect) {
        ++counted.misuses;
        return DXGI_ERROR_INVALID_CALL;
    }
    surfaceMapped = true;
    ++counted.surfaceMaps;
    rect->Pitch = static_cast<INT>(surfacePitch);
    // Points straight into surface, which a later image step fills anew, so the pointer must not
    // be used after the frame is released.
    rect->pBits = surface.data();
    return S_OK;
}

HRESULT ScriptedDuplication::UnMapDesktopSurface() {
    std::lock_guard<std::mutex> guard(lock);
    if (!surfaceMapped) {
        ++counted.misuses;
        return DXGI_ERROR_INVALID_CALL;
    }
    surfaceMapped = false;
    ++counted.surfaceUnmaps;
    return S_OK;
}

HRESULT ScriptedDuplication::ReleaseFrame() {
    std::lock_guard<std::mutex> guard(lock);
    if (!holding) {
        ++counted.misuses;
        return DXGI_ERROR_INVALID_CALL;
    }
    // The release still succeeds, but surfaceUnmaps is not raised, so the counts of maps and
    // unmaps differ afterwards.
    if (surfaceMapped) {
        ++counted.misuses;  // the surface goes with the frame
        surfaceMapped = false;
    }
    holding = false;
    ++counted.released;
    return S_OK;
}

HRESULT ScriptedDuplication::Resource::QueryInterface(REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) ||
        riid == __uuidof(IDXGIDeviceSubObject) || riid == __uuidof(IDXGIResource)) {
        *object = static_cast<IDXGIResource*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == __uuidof(ID3D11Texture2D)) {
        // The resource shares its owner's lock, which is not recursive, so this must not be called
        // while that lock is held.
        std::lock_guard<std::mutex> guard(owner.lock);
        ++owner.counted.resourceQueries;
        // CopyTo adds a reference, so the caller's texture lives on when the next acquire resets
        // this one.
        return texture ? texture.CopyTo(reinterpret_cast<ID3D11Texture2D**>(object))
                       : E_NOINTERFACE;
    }
    return E_NOINTERFACE;
}

ULONG ScriptedDuplication::Resource::AddRef() {
    return ++refs;
}
ULONG ScriptedDuplication::Resource::Release() {
    // Deletes nothing at zero, since the resource lives inside its owner; the count only follows
    // the references handed out.
    return --refs;
}
HRESULT ScriptedDuplication::Resource::SetPrivateData(REFGUID, UINT, const void*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::Resource::SetPrivateDataInterface(REFGUID, const IUnknown*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::Resource::GetPrivateData(REFGUID, UINT*, void*) {
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::Resource::GetParent(REFIID, void** parent) {
    if (parent) {
        *parent = nullptr;
    }
    return E_NOINTERFACE;
}
HRESULT ScriptedDuplication::Resource::GetDevice(REFIID, void** target) {
    if (target) {
        *target = nullptr;
    }
    return E_NOINTERFACE;
}
HRESULT ScriptedDuplication::Resource::GetSharedHandle(HANDLE* handle) {
    if (handle) {
        *handle = nullptr;
    }
    return E_NOTIMPL;
}
HRESULT ScriptedDuplication::Resource::GetUsage(DXGI_USAGE* usage) {
    if (usage) {
        *usage = 0;
    }
    return S_OK;
}
HRESULT ScriptedDuplication::Resource::SetEvictionPriority(UINT) {
    return S_OK;
}
HRESULT ScriptedDuplication::Resource::GetEvictionPriority(UINT* priority) {
    if (priority) {
        *priority = 0;
    }
    return S_OK;
}

}  // namespace korvel::test
