/*
 * Creates a System V shared-memory segment attached to both this process and the X server, which
 * writes screen areas straight into it. A grab or a copy fills the segment and stores its outcome
 * in m_copyResult; a later map returns that outcome and, on success, the segment's address and
 * pitch. The object owns the mapping and the server's attachment, and its destructor releases
 * whatever creation got as far as making.
 */
#include "platform/display/x11/X11StagingTexture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvel::display {

HRESULT X11StagingTexture::create(std::shared_ptr<X11Connection> connection,
                                  const TextureDesc& desc,
                                  std::shared_ptr<IDisplayTexture>* texture) {
    if (connection->failed()) {
        return DXGI_ERROR_DEVICE_REMOVED;
    }
    if (!connection->hasShm()) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    std::shared_ptr<X11StagingTexture> result(new X11StagingTexture(connection, desc));
    result->m_shmId = shmget(IPC_PRIVATE, result->m_size, IPC_CREAT | 0600);
    if (result->m_shmId < 0) {
        // EINVAL counts as out of memory: shmget gives it for a size above the system's limit.
        return (errno == ENOMEM || errno == ENOSPC || errno == EINVAL) ? E_OUTOFMEMORY : E_FAIL;
    }
    void* memory = shmat(result->m_shmId, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        return errno == ENOMEM ? E_OUTOFMEMORY : E_FAIL;
    }
    result->m_memory = memory;

    xcb_connection_t* c = connection->get();
    result->m_segment = xcb_generate_id(c);
    // The check waits for the server's answer, so both sides are attached before the removal mark
    // below.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, result->m_segment, result->m_shmId, 0));
    // Marked for removal at once, so the segment goes with the last detach even if we crash.
    shmctl(result->m_shmId, IPC_RMID, nullptr);
    if (error || connection->failed()) {
        std::free(error);
        // Zero keeps the destructor from detaching a segment the server never attached.
        result->m_segment = 0;
        return connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    *texture = result;
    return S_OK;
}

X11StagingTexture::X11StagingTexture(std::shared_ptr<X11Connection> connection,
                                     const TextureDesc& desc)
    : m_connection(std::move(connection)), m_desc(desc) {
    m_rowPitch = m_connection->rowPitch(desc.width);
    // Widened before multiplying: a pitch of 131072 over 32768 rows is 2^32, which 32 bits would
    // wrap to 0.
    m_size = static_cast<size_t>(m_rowPitch) * desc.height;
}

X11StagingTexture::~X11StagingTexture() {
    if (m_segment != 0 && !m_connection->failed()) {
        xcb_shm_detach(m_connection->get(), m_segment);
        xcb_flush(m_connection->get());
    }
    // A mapped segment was already marked for removal in create, so detaching is enough; one that
    // never got mapped still needs the mark.
    if (m_memory) {
        shmdt(m_memory);
    } else if (m_shmId >= 0) {
        shmctl(m_shmId, IPC_RMID, nullptr);
    }
}

void X11StagingTexture::getDesc(TextureDesc* desc) const {
    if (desc) {
        *desc = m_desc;
    }
}

void X11StagingTexture::grab(int32_t x, int32_t y) {
    xcb_connection_t* c = m_connection->get();
    if (m_connection->failed()) {
        m_copyResult = DXGI_ERROR_DEVICE_REMOVED;
        return;
    }
    xcb_generic_error_t* error = nullptr;
    // Blocks for a round trip: the reply comes after the server has written the pixels.
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, m_connection->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(m_desc.width), static_cast<uint16_t>(m_desc.height),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
        &error);
    if (reply) {
        m_copyResult = S_OK;
    } else {
        m_copyResult = m_connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : E_INVALIDARG;
    }
    std::free(reply);
    std::free(error);
}

void X11StagingTexture::copyFrom(const X11StagingTexture& source) {
    if (source.m_size != m_size || source.m_rowPitch != m_rowPitch) {
        m_copyResult = E_INVALIDARG;
        return;
    }
    std::memcpy(m_memory, source.m_memory, m_size);
    m_copyResult = S_OK;
}

HRESULT X11StagingTexture::map(MappedSubresource* mapped) {
    if (!mapped) {
        return E_INVALIDARG;
    }
    if (m_copyResult != S_OK) {
        return m_copyResult;
    }
    // Points into the segment itself, so the next grab or copy changes what the caller sees.
    mapped->data = m_memory;
    mapped->rowPitch = m_rowPitch;
    mapped->depthPitch = static_cast<uint32_t>(m_size);
    return S_OK;
}

}  // namespace korvel::display
