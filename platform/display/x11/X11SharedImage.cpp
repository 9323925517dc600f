#include "platform/display/x11/X11StagingTexture.h"

#include <sys/ipc.h>
#include <sys/mman.h>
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
    result->shmId = shmget(IPC_PRIVATE, result->size, IPC_CREAT | 0600);
    if (result->shmId < 0) {
        return (errno == ENOMEM || errno == ENOSPC || errno == EINVAL) ? E_OUTOFMEMORY : E_FAIL;
    }
    void* memory = shmat(result->shmId, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        return errno == ENOMEM ? E_OUTOFMEMORY : E_FAIL;
    }
    result->memory = memory;
    // The pages are put in place now: made by the first frames instead, a 3840x2160 segment
    // held the server's first grab into it and the first copy out of it up for 20-45 ms each,
    // and frames were lost meanwhile. Kernels before 5.14 refuse; the pages then come as used.
    madvise(memory, result->size, MADV_POPULATE_WRITE);

    xcb_connection_t* c = connection->get();
    result->segment = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, result->segment, result->shmId, 0));
    // Marked for removal at once, so the segment goes with the last detach even if we crash.
    shmctl(result->shmId, IPC_RMID, nullptr);
    if (error || connection->failed()) {
        std::free(error);
        result->segment = 0;
        return connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    *texture = result;
    return S_OK;
}

X11StagingTexture::X11StagingTexture(std::shared_ptr<X11Connection> server, const TextureDesc& desc)
    : connection(std::move(server)), description(desc) {
    rowPitch = connection->rowPitch(desc.width);
    size = static_cast<size_t>(rowPitch) * desc.height;
}

X11StagingTexture::~X11StagingTexture() {
    if (segment != 0 && !connection->failed()) {
        xcb_shm_detach(connection->get(), segment);
        xcb_flush(connection->get());
    }
    if (memory) {
        shmdt(memory);
    } else if (shmId >= 0) {
        shmctl(shmId, IPC_RMID, nullptr);
    }
}

void X11StagingTexture::getDesc(TextureDesc* desc) const {
    if (desc) {
        *desc = description;
    }
}

void X11StagingTexture::grab(int32_t x, int32_t y) {
    xcb_connection_t* c = connection->get();
    if (connection->failed()) {
        copyResult = DXGI_ERROR_DEVICE_REMOVED;
        return;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, connection->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(description.width),
                          static_cast<uint16_t>(description.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment, 0),
        &error);
    if (reply) {
        copyResult = S_OK;
    } else {
        copyResult = connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : E_INVALIDARG;
    }
    std::free(reply);
    std::free(error);
}

void X11StagingTexture::copyFrom(const X11StagingTexture& source) {
    if (source.size != size || source.rowPitch != rowPitch) {
        copyResult = E_INVALIDARG;
        return;
    }
    std::memcpy(memory, source.memory, size);
    copyResult = S_OK;
}

HRESULT X11StagingTexture::map(MappedSubresource* mapped) {
    if (!mapped) {
        return E_INVALIDARG;
    }
    if (copyResult != S_OK) {
        return copyResult;
    }
    mapped->data = memory;
    mapped->rowPitch = rowPitch;
    mapped->depthPitch = static_cast<uint32_t>(size);
    return S_OK;
}

}  // namespace korvel::display
