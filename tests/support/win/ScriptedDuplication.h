#pragma once

// A desktop duplication for tests on Windows, in the place of the one Wine does not have: a
// COM object with the system's IDXGIOutputDuplication interface that the Direct3D 11 display
// backend takes as its own. Its desktop images are real Direct3D 11 textures made on the
// device the backend made (so the backend's copy, staging texture, Map and pitch run for
// real), or system memory with the pitch a test chooses; it scripts pointer-only frames,
// pointer shapes, rotation, timeouts and lost duplications, and counts how it is used.
//
// Owned by the test, which must keep it until every reference the backend took is released
// (references() is back to 1 then).

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace korvel::test {

class ScriptedDuplication : public IDXGIOutputDuplication {
public:
    struct Step {
        enum Kind { Image, PointerOnly, Failure } kind = Image;
        // Image: BGRA pixels, rows of width * 4 bytes.
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> pixels;
        // In system memory: bytes per row of the mapped surface (0: width * 4).
        uint32_t systemPitch = 0;
        // Failure: what AcquireNextFrame returns.
        HRESULT failure = S_OK;
        // The pointer: moved (with its position and visibility) and/or a new shape.
        bool pointerMoved = false;
        POINT position{0, 0};
        bool visible = true;
        std::vector<uint8_t> shape;
        DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
    };

    struct Counts {
        int acquired = 0;         // frames handed out
        int released = 0;         // ReleaseFrame calls for a held frame
        int resourceQueries = 0;  // QueryInterface calls on handed-out desktop resources
        int surfaceMaps = 0;      // MapDesktopSurface
        int surfaceUnmaps = 0;
        int misuses = 0;  // acquired while holding, released or unmapped without a frame, ...
    };

    // `rotation`, `inSystemMemory` and the mode's size go into GetDesc.
    ScriptedDuplication(uint32_t width, uint32_t height,
                        DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY,
                        bool inSystemMemory = false);
    ~ScriptedDuplication();
    ScriptedDuplication(const ScriptedDuplication&) = delete;
    ScriptedDuplication& operator=(const ScriptedDuplication&) = delete;

    // The device its textures are made on; the backend's, given to its duplicator.
    void attach(ID3D11Device* device);
    void push(Step step);
    Counts counts() const;
    // Steps pushed and not yet taken.
    int stepsLeft() const;
    ULONG references() const { return refs; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override;
    // IDXGIOutputDuplication
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** resource) override;
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT*) override;
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT*) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
    HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT* rect) override;
    HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    // The desktop image handed out with a frame: it leads to the frame's texture.
    class Resource : public IDXGIResource {
    public:
        explicit Resource(ScriptedDuplication& owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override;
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override;
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override;
        HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override;
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override;
        HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE*) override;
        HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE*) override;
        HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override;
        HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT*) override;

        Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
        std::atomic<ULONG> refs{0};

    private:
        ScriptedDuplication& owner;
    };

    DXGI_OUTDUPL_DESC description{};
    std::atomic<ULONG> refs{1};
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Resource resource{*this};
    mutable std::mutex lock;
    std::condition_variable pushed;
    std::deque<Step> steps;
    Counts counted;
    bool holding = false;
    bool lost = false;
    bool surfaceMapped = false;
    std::vector<uint8_t> surface;
    uint32_t surfacePitch = 0;
    std::vector<uint8_t> shape;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
    bool shapeToGive = false;
    LONGLONG ticks = 0;
};

}  // namespace korvel::test
