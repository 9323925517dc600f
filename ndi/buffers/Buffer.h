#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ndi/core/KorvelNDIApi.h"

// One video frame as rows of pixel bytes. The pixel format is not stored: the reader
// knows it. Exported: korvel_Capture builds and fills these across the library boundary,
// so the memory comes from the one C heap of the process (malloc/free).
class KORVEL_NDI_API Buffer {
public:
    Buffer();
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Keeps the memory when the geometry is unchanged; otherwise frees and allocates anew.
    void create(unsigned int height, unsigned int stride);
    void destroy();

    // Producers fill a buffer between lock() and unlock(); the sender holds the lock of a
    // buffer it sent until the runtime no longer reads it.
    void* lock();
    void unlock();
    // Takes the lock only if that needs no waiting. The sender uses it to take a new
    // buffer while it still holds the one sent before, without waiting in that state.
    bool tryLock();

    void* getBuffer();
    const void* getBuffer() const;
    // Takes ownership of `block` (C heap); frees nothing and changes no size.
    void setBuffer(void* block);

    int getBufferSize() const;
    int getHeight() const;
    int getStride() const;
    // Pixels per row that are picture, when the rows are longer (padded, as a display's
    // rows may be); 0 until set, and again after create() changes the geometry: then every
    // byte of a row is picture.
    void setWidth(unsigned int pixels);
    int getWidth() const;

    bool isReadyForUpload() const;
    void setReadyForUpload(bool ready);

    // Copies all bytes into a buffer of the same size; logs an error otherwise.
    void copyTo(Buffer* target);

private:
    std::atomic<bool> readyForUpload;
    uint32_t height;
    uint32_t stride;
    uint32_t width;
    void* data;
    std::recursive_mutex mutex;
};
