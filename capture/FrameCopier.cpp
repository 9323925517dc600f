#include "capture/FrameCopier.h"

#include <cstring>
#include <memory>
#include <system_error>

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

void FrameCopier::prepare(unsigned int height, unsigned int rowPitch) {
    if (!worker.hasThread()) {
        prepareNow(height, rowPitch);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        wantedHeight = height;
        wantedPitch = rowPitch;
        prepareWanted = true;
    }
    changed.notify_all();
}

void FrameCopier::copy(const void* data, unsigned int height, unsigned int rowPitch) {
    const Frame frame{data, height, rowPitch};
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

void FrameCopier::copyHere(const void* data, unsigned int height, unsigned int rowPitch) {
    finish();
    copyNow(Frame{data, height, rowPitch});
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
            const unsigned int pitch = wantedPitch;
            guard.unlock();
            prepareNow(height, pitch);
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

void FrameCopier::prepareNow(unsigned int height, unsigned int rowPitch) {
    // One for each slot of the sender's queue and two more: past getWriteBuffer at most two
    // frames wait in the queue and the sender holds two (the one it sends, and the one sent
    // before), so a fifth is free and the copy waits only for a full queue, never for a
    // buffer the sender holds.
    const std::shared_ptr<NDISender::VideoQueue> queue = sender->getBufferQueue();
    buffers.prepare(height, rowPitch, static_cast<size_t>(queue ? queue->getCapacity() : 0) + 2);
    preparedHeight = height;
    preparedPitch = rowPitch;
}

void FrameCopier::copyNow(const Frame& frame) {
    const auto start = std::chrono::steady_clock::now();
    // Empty for a slot never used, or when the host destroyed the sender meanwhile and its
    // queue is gone. Not the slot's buffer while the sender may still read its last contents.
    std::shared_ptr<Buffer> buffer = buffers.lockForFilling(sender->getWriteBuffer());
    {
        std::unique_lock<Buffer> filling(*buffer, std::adopt_lock);
        buffer->create(frame.height, frame.rowPitch);
        // One block: each row keeps its bytes between the last pixel and the pitch.
        std::memcpy(buffer->getBuffer(), frame.data, static_cast<size_t>(buffer->getBufferSize()));
    }
    sender->commitWriteBuffer(std::move(buffer));
    lastCopy = (std::chrono::steady_clock::now() - start).count();
    if (frame.height != preparedHeight || frame.rowPitch != preparedPitch) {
        prepareNow(frame.height, frame.rowPitch);
    }
}
