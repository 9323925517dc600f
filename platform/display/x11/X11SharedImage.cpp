#include "platform/display/x11/X11SharedImage.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>

namespace korvel::display {

HRESULT X11SharedImage::create(std::shared_ptr<X11Connection> connection, uint32_t width,
                               uint32_t height, std::unique_ptr<X11SharedImage>& image) {
    image.reset();
    if (connection->failed()) {
        return DXGI_ERROR_DEVICE_REMOVED;
    }
    if (!connection->hasShm() || width == 0 || height == 0) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    std::unique_ptr<X11SharedImage> result(new X11SharedImage(connection, width, height));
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
    image = std::move(result);
    return S_OK;
}

X11SharedImage::X11SharedImage(std::shared_ptr<X11Connection> server, uint32_t width,
                               uint32_t height)
    : connection(std::move(server)), imageWidth(width), imageHeight(height) {
    pitch = connection->rowPitch(width);
    size = static_cast<size_t>(pitch) * height;
}

X11SharedImage::~X11SharedImage() {
    if (grabbing) {
        xcb_discard_reply(connection->get(), pending.sequence);
    }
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

void X11SharedImage::startGrab(int32_t x, int32_t y) {
    xcb_connection_t* c = connection->get();
    pending =
        xcb_shm_get_image(c, connection->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(imageWidth), static_cast<uint16_t>(imageHeight),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0);
    grabbing = true;
}

HRESULT X11SharedImage::finishGrab() {
    if (!grabbing) {
        return E_INVALIDARG;
    }
    grabbing = false;
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection->get(), pending, &error);
    const HRESULT result =
        reply ? S_OK : (connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : E_INVALIDARG);
    std::free(reply);
    std::free(error);
    return result;
}

}  // namespace korvel::display
