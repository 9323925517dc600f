#include "platform/display/x11/X11SharedImage.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>

namespace korvel::display {

HRESULT X11SharedImage::create(X11Connection& connection, uint32_t width, uint32_t height,
                               std::shared_ptr<X11SharedImage>& image) {
    image.reset();
    if (connection.failed()) {
        return DXGI_ERROR_DEVICE_REMOVED;
    }
    if (!connection.hasShm() || width == 0 || height == 0) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    std::shared_ptr<X11SharedImage> result(
        new X11SharedImage(width, height, connection.rowPitch(width)));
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

    xcb_connection_t* c = connection.get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, result->shmId, 0));
    // Marked for removal at once, so the segment goes with the last detach even if we crash.
    shmctl(result->shmId, IPC_RMID, nullptr);
    if (error || connection.failed()) {
        std::free(error);
        return connection.failed() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    result->segmentId = segment;
    image = std::move(result);
    return S_OK;
}

X11SharedImage::X11SharedImage(uint32_t width, uint32_t height, uint32_t rowPitch)
    : imageWidth(width),
      imageHeight(height),
      pitch(rowPitch),
      size(static_cast<size_t>(rowPitch) * height) {}

X11SharedImage::~X11SharedImage() {
    if (memory) {
        shmdt(memory);
    } else if (shmId >= 0) {
        shmctl(shmId, IPC_RMID, nullptr);
    }
}

}  // namespace korvel::display
