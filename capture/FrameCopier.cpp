#include "capture/FrameCopier.h"

#include <memory>
#include <system_error>

#include "capture/PointerOverlay.h"
#include "capture/UprightCopy.h"
#include "ndi/buffers/Buffer.h"
#include "ndi/sending/NDISender.h"
#include "platform/os/ModuleReference.h"

FrameCopier::FrameCopier(NDISender* target) : sender(target) {
    try {
        worker.start([this] { run(); });
    } catch (const std::system_error&) {
        // Copied on the caller's thread, as before there was a copier.
    }
}

FrameCopier::~FrameCopier() {
    if (!worker.hasThread()) {
        return;
    }
    if (!korvel::os::ModuleReference::processIsExiting()) {
        // Under the lock, so the thread cannot miss it between its test and its wait. While
        // the process exits the thread is gone already and its lock is not touched.
        {
            std::lock_guard<std::mutex> guard(lock);
            worker.requestStop();
        }
        changed.notify_all();
    }
    worker.join();
}

void FrameCopier::prepare(unsigned int height, unsigned int stride) {
    if (!worker.hasThread()) {
        prepareNow(height, stride);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        wantedHeight = height;
        wantedStride = stride;
        prepareWanted = true;
    }
    changed.notify_all();
}

void FrameCopier::copy(const Frame& frame) {
    if (!worker.hasThread()) {
        copyNow(frame);
        return;
    }
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !hasPending; });
    pending = frame;
    hasPending = true;
    guard.unlock();
    changed.notify_all();
}

void FrameCopier::copyHere(const Frame& frame) {
    finish();
    copyNow(frame);
}

std::chrono::steady_clock::duration FrameCopier::lastCopyTime() const {
    return std::chrono::steady_clock::duration(lastCopy.load());
}

void FrameCopier::finish() {
    // Buffers being made count too: a copy on the caller's thread uses them next.
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !hasPending && !prepareWanted && !preparing; });
}

void FrameCopier::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return !running || hasPending || prepareWanted; });
        if (prepareWanted) {
            prepareWanted = false;
            preparing = true;
            const unsigned int height = wantedHeight;
            const unsigned int stride = wantedStride;
            guard.unlock();
            prepareNow(height, stride);
            guard.lock();
            preparing = false;
            changed.notify_all();
            continue;
        }
        if (hasPending) {
            const Frame frame = pending;
            guard.unlock();
            copyNow(frame);
            guard.lock();
            hasPending = false;
            changed.notify_all();
            continue;
        }
        return;  // stopped, and nothing left to copy
    }
}

void FrameCopier::prepareNow(unsigned int height, unsigned int stride) {
    // As many as the sender says, so that the copy waits only for a full queue, never for a
    // buffer the sender holds.
    buffers.prepare(height, stride, static_cast<size_t>(sender->getWriteBufferCount()));
    preparedHeight = height;
    preparedStride = stride;
}

void FrameCopier::copyNow(const Frame& frame) {
    const auto start = std::chrono::steady_clock::now();
    const unsigned int width = UprightCopy::width(frame.width, frame.height, frame.rotation);
    const unsigned int height = UprightCopy::height(frame.width, frame.height, frame.rotation);
    const unsigned int stride =
        UprightCopy::stride(frame.width, frame.height, frame.rowPitch, frame.rotation);
    // Empty for a slot never used, or when the host destroyed the sender meanwhile and its
    // queue is gone. Not the slot's buffer while the sender may still read its last contents.
    std::shared_ptr<Buffer> buffer = buffers.lockForFilling(sender->getWriteBuffer());
    {
        std::unique_lock<Buffer> filling(*buffer, std::adopt_lock);
        buffer->create(height, stride);
        buffer->setWidth(width);
        auto* pixels = static_cast<uint8_t*>(buffer->getBuffer());
        UprightCopy::copy(static_cast<const uint8_t*>(frame.data), frame.rowPitch, frame.width,
                          frame.height, frame.rotation, pixels, stride);
        if (frame.pointer) {
            frame.pointer->draw(pixels, width, height, stride);
        }
    }
    sender->commitWriteBuffer(std::move(buffer));
    lastCopy = (std::chrono::steady_clock::now() - start).count();
    if (height != preparedHeight || stride != preparedStride) {
        prepareNow(height, stride);
    }
}
