#pragma once

#include <xcb/shm.h>

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/IDisplayTexture.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

// A CPU-readable texture in a shared-memory segment that the X server writes the
// desktop image into: the server's write is the copy to the staging texture.
class X11StagingTexture : public IDisplayTexture {
public:
    // E_OUTOFMEMORY when the system has no segment of that size to give.
    static HRESULT create(std::shared_ptr<X11Connection> connection, const TextureDesc& desc,
                          std::shared_ptr<IDisplayTexture>* texture);

    ~X11StagingTexture() override;
    X11StagingTexture(const X11StagingTexture&) = delete;
    X11StagingTexture& operator=(const X11StagingTexture&) = delete;

    void getDesc(TextureDesc* desc) const override;

    // Has the server write the screen area at (x, y) of this texture's size; the
    // outcome is kept for the next map.
    void grab(int32_t x, int32_t y);
    void copyFrom(const X11StagingTexture& source);
    HRESULT map(MappedSubresource* mapped);

private:
    X11StagingTexture(std::shared_ptr<X11Connection> server, const TextureDesc& desc);

    std::shared_ptr<X11Connection> connection;
    TextureDesc description;
    uint32_t rowPitch = 0;
    size_t size = 0;
    int shmId = -1;
    void* memory = nullptr;
    xcb_shm_seg_t segment = 0;
    HRESULT copyResult = S_OK;
};

}  // namespace korvel::display
