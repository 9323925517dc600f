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
    X11StagingTexture(std::shared_ptr<X11Connection> connection, const TextureDesc& desc);

    std::shared_ptr<X11Connection> m_connection;
    TextureDesc m_desc;
    uint32_t m_rowPitch = 0;
    size_t m_size = 0;
    int m_shmId = -1;
    void* m_memory = nullptr;
    xcb_shm_seg_t m_segment = 0;
    HRESULT m_copyResult = S_OK;
};

}  // namespace korvel::display
