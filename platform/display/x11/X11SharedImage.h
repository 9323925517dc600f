#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/display/DisplayStatus.h"
#include "platform/display/x11/X11Connection.h"

namespace korvel::display {

// A shared-memory segment that the X server writes an area of the root window into: one of
// an X11 source's frame memories. The server's write is the whole copy; the process reads
// the segment in place.
class X11SharedImage {
public:
    // E_OUTOFMEMORY when the system has no segment of that size to give,
    // DXGI_ERROR_DEVICE_REMOVED when the server is gone.
    static HRESULT create(std::shared_ptr<X11Connection> connection, uint32_t width,
                          uint32_t height, std::unique_ptr<X11SharedImage>& image);

    ~X11SharedImage();
    X11SharedImage(const X11SharedImage&) = delete;
    X11SharedImage& operator=(const X11SharedImage&) = delete;

    // Asks the server for the area at (x, y) of this image's size without waiting for its
    // answer, which finishGrab() takes: other requests can share the round trip.
    void startGrab(int32_t x, int32_t y);
    // S_OK once the server has written the area; DXGI_ERROR_DEVICE_REMOVED for a dead
    // server, E_INVALIDARG for an area off the screen.
    HRESULT finishGrab();

    const uint8_t* pixels() const { return static_cast<const uint8_t*>(memory); }
    uint32_t rowPitch() const { return pitch; }
    uint32_t width() const { return imageWidth; }
    uint32_t height() const { return imageHeight; }

private:
    X11SharedImage(std::shared_ptr<X11Connection> connection, uint32_t width, uint32_t height);

    std::shared_ptr<X11Connection> connection;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t pitch;
    size_t size;
    int shmId = -1;
    void* memory = nullptr;
    xcb_shm_seg_t segment = 0;
    xcb_shm_get_image_cookie_t pending{0};
    bool grabbing = false;
};

}  // namespace korvel::display
