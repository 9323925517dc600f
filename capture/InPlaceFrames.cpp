#include "capture/InPlaceFrames.h"

#include <mutex>

#include "capture/PointerOverlay.h"
#include "capture/UprightCopy.h"
#include "ndi/buffers/Buffer.h"
#include "ndi/sending/NDISender.h"

using korvel::display::Frame;
using korvel::display::IDisplaySource;
using korvel::display::Rotation;

namespace {

// A Buffer and the memory it is sent from, released together: the Buffer first.
struct LentBuffer {
    std::shared_ptr<void> memory;
    Buffer buffer;
};

}  // namespace

bool InPlaceFrames::canSend(IDisplaySource& source, const Frame& frame) {
    return frame.writablePixels && frame.rotation == Rotation::None &&
           source.keepFrameMemory(frame.slot) != nullptr;
}

bool InPlaceFrames::send(IDisplaySource& source, const Frame& frame, PointerOverlay& pointer,
                         NDISender& sender) {
    if (entries.size() <= frame.slot) {
        entries.resize(frame.slot + 1);
    }
    Entry& entry = entries[frame.slot];
    std::shared_ptr<void> memory = source.keepFrameMemory(frame.slot);
    if (!entry.buffer || entry.memory != memory) {
        // Made once per frame memory: the sender and the runtime may hold the Buffer after
        // this object and the source are gone, and the memory goes with its last holder.
        auto lent = std::make_shared<LentBuffer>();
        lent->memory = memory;
        entry.buffer = std::shared_ptr<Buffer>(lent, &lent->buffer);
        entry.memory = std::move(memory);
    }
    // Free: nothing else refers to it, and the source handed out the frame memory.
    if (entry.buffer.use_count() != 1 || !entry.buffer->tryLock()) {
        return false;
    }
    {
        std::unique_lock<Buffer> filling(*entry.buffer, std::adopt_lock);
        if (entry.buffer->getBuffer() != frame.writablePixels ||
            entry.buffer->getHeight() != static_cast<int>(frame.height) ||
            entry.buffer->getStride() != static_cast<int>(frame.rowPitch)) {
            entry.buffer->useMemory(frame.writablePixels, frame.height, frame.rowPitch);
        }
        entry.buffer->setWidth(frame.width);
        if (!frame.opaque) {
            UprightCopy::makeOpaque(frame.writablePixels, frame.rowPitch, frame.width,
                                    frame.height);
        }
        pointer.drawInPlace(frame.writablePixels, frame.width, frame.height, frame.rowPitch);
    }
    entry.frame = frame;
    entry.held = true;
    // Waits while the queue is full: the frame goes in order, and the next grab shows what
    // the screen shows then.
    sender.getWriteBuffer();
    sender.commitWriteBuffer(entry.buffer);
    return true;
}

void InPlaceFrames::releaseUnused(IDisplaySource& source, uint32_t keepSlot) {
    for (Entry& entry : entries) {
        if (entry.held && entry.frame.slot != keepSlot && entry.buffer.use_count() == 1) {
            source.releaseFrame(entry.frame);
            entry.held = false;
        }
    }
}

void InPlaceFrames::releaseAll(IDisplaySource& source) {
    releaseUnused(source, ~0u);
}

void InPlaceFrames::forget() {
    entries.clear();
}

size_t InPlaceFrames::held() const {
    size_t count = 0;
    for (const Entry& entry : entries) {
        count += entry.held ? 1 : 0;
    }
    return count;
}
