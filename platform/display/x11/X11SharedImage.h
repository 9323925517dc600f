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
// the segment in place, and may send frames straight from it: the segment stays mapped here
// as long as anything holds this object, after the source and its connection are gone (the
// server lets go of its side when the connection closes).
class X11SharedImage {
public:
    // Makes the segment and attaches it on `connection` (through XCB: while the source is
    // set up). E_OUTOFMEMORY when the system has no segment of that size to give,
    // DXGI_ERROR_DEVICE_REMOVED when the server is gone.
    static HRESULT create(X11Connection& connection, uint32_t width, uint32_t height,
                          std::shared_ptr<X11SharedImage>& image);

    ~X11SharedImage();
    X11SharedImage(const X11SharedImage&) = delete;
    X11SharedImage& operator=(const X11SharedImage&) = delete;

    uint8_t* pixels() const { return static_cast<uint8_t*>(memory); }
    uint32_t rowPitch() const { return pitch; }
    uint32_t width() const { return imageWidth; }
    uint32_t height() const { return imageHeight; }
    // The server's name of the segment.
    xcb_shm_seg_t segment() const { return segmentId; }

private:
    X11SharedImage(uint32_t width, uint32_t height, uint32_t pitch);

    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t pitch;
    size_t size;
    int shmId = -1;
    void* memory = nullptr;
    xcb_shm_seg_t segmentId = 0;
};

}  // namespace korvel::display
