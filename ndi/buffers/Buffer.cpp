/*
 * Owns the C-heap block of one video frame with its geometry, picture width and ready flag. A null
 * block means that nothing was created: create() leaves that state and destroy() returns to it.
 * The recursive mutex is held by callers between lock() and unlock(), and by create() and
 * destroy() while they replace the block. The getters and setters take no lock, so a caller that
 * shares the buffer between threads holds it around them.
 */
#include "ndi/buffers/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "logging/Log.h"
#include "ndi/buffers/DestroyLock.h"
#include "platform/os/FrameMemory.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}

Buffer::Buffer() : readyForUpload(false), height(0), stride(0), width(0), data(nullptr) {}

Buffer::~Buffer() {
    destroy();
}

void Buffer::create(unsigned int newHeight, unsigned int newStride) {
    // The early return also leaves the ready flag, the width and the old pixels as they were.
    if (data != nullptr && newHeight == height && newStride == stride) {
        return;
    }
    if (data != nullptr) {
        // Zeroes the geometry too, so a failed allocation below leaves an empty buffer, not old
        // sizes without memory.
        destroy();
    }
    std::lock_guard<std::recursive_mutex> guard(mutex);
    readyForUpload = false;
    const std::size_t bytes = static_cast<std::size_t>(newHeight) * newStride;
    // malloc(0) may give null; one byte keeps "data set" meaning "created".
    data = std::malloc(bytes > 0 ? bytes : 1);
    if (data == nullptr) {
        throw std::runtime_error("Error allocating memory for buffer");
    }
    korvel::os::FrameMemory::prepare(data, bytes);
    height = newHeight;
    stride = newStride;
    width = 0;
}

void Buffer::destroy() {
    if (data == nullptr) {
        return;
    }
    readyForUpload = false;
    std::unique_lock<std::recursive_mutex> guard =
        lockForDestroy(mutex, "Warning: Possibly deleting locked pixel buffer.");
    // The byte count comes from the geometry, so this runs before the fields are zeroed and while
    // the block still exists.
    korvel::os::FrameMemory::release(data, static_cast<std::size_t>(height) * stride);
    std::free(data);
    data = nullptr;
    height = 0;
    stride = 0;
    width = 0;
    guard.unlock();
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Existing pixel buffer destroyed.");
}

void* Buffer::lock() {
    mutex.lock();
    return data;
}

void Buffer::unlock() {
    mutex.unlock();
}

bool Buffer::tryLock() {
    return mutex.try_lock();
}

void* Buffer::getBuffer() {
    return data;
}

const void* Buffer::getBuffer() const {
    return data;
}

void Buffer::setBuffer(void* block) {
    // The block given away is left as the heap handed it out.
    korvel::os::FrameMemory::release(data, static_cast<std::size_t>(height) * stride);
    data = block;
}

int Buffer::getBufferSize() const {
    return static_cast<int>(stride * height);
}

int Buffer::getHeight() const {
    return static_cast<int>(height);
}

int Buffer::getStride() const {
    return static_cast<int>(stride);
}

void Buffer::setWidth(unsigned int pixels) {
    width = pixels;
}

int Buffer::getWidth() const {
    return static_cast<int>(width);
}

bool Buffer::isReadyForUpload() const {
    return readyForUpload;
}

void Buffer::setReadyForUpload(bool ready) {
    readyForUpload = ready;
}

// Only byte totals are compared: 10 rows of 40 bytes fit a target of 20 rows of 20. The target
// keeps its own geometry, width and ready flag.
void Buffer::copyTo(Buffer* target) {
    const int size = getBufferSize();
    if (size != target->getBufferSize()) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Can't copy buffer: Not the same size.");
        return;
    }
    if (size > 0) {
        std::memcpy(target->data, data, static_cast<std::size_t>(size));
    }
}
