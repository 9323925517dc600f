/*
 * Keeps one malloc'ed block of audio samples together with its format, and reuses the block from
 * one create() to the next while it is large enough. Capacity (getBufferSize) and bytes in use
 * (getDataSize) are therefore separate values. The accessors take no lock; lock() and unlock() let
 * a caller hold the recursive mutex across several of them.
 */
#include "ndi/buffers/AudioBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "ndi/buffers/DestroyLock.h"

AudioBuffer::AudioBuffer()
    : readyForUpload(false),
      sampleRate(0),
      sampleCount(0),
      channelCount(0),
      bitsPerSample(0),
      bufferSize(0),
      data(nullptr) {}

AudioBuffer::~AudioBuffer() {
    destroy();
}

void AudioBuffer::create(unsigned int newSampleRate, unsigned int newChannelCount,
                         unsigned int newSampleCount, unsigned int newBitsPerSample) {
    // In 64 bits: the product of three 32-bit counts wraps in 32, to a buffer far too small.
    const uint64_t size = uint64_t{newBitsPerSample / 8} * newChannelCount * newSampleCount;
    if (size > UINT32_MAX) {
        throw std::runtime_error("Error allocating memory for audio buffer");
    }
    const auto needed = static_cast<uint32_t>(size);
    // 32-bit stereo with 1600 samples allocates 4 x 2 x 1600 = 12800 bytes; a later frame of 1470
    // samples needs 11760 and keeps that block, with bufferSize still 12800.
    if (data != nullptr && bufferSize >= needed) {
        sampleRate = newSampleRate;
        channelCount = newChannelCount;
        sampleCount = newSampleCount;
        bitsPerSample = newBitsPerSample;
        return;
    }
    // destroy() takes and releases the mutex itself. If the allocation below fails, the old block
    // is already gone and the buffer stays empty.
    destroy();
    std::lock_guard<std::recursive_mutex> guard(mutex);
    readyForUpload = false;
    // malloc(0) may give null; one byte keeps "data set" meaning "created".
    data = std::malloc(needed > 0 ? needed : 1);
    if (data == nullptr) {
        throw std::runtime_error("Error allocating memory for audio buffer");
    }
    sampleRate = newSampleRate;
    channelCount = newChannelCount;
    sampleCount = newSampleCount;
    bitsPerSample = newBitsPerSample;
    bufferSize = needed;
}

void AudioBuffer::destroy() {
    if (data == nullptr) {
        return;
    }
    readyForUpload = false;
    std::unique_lock<std::recursive_mutex> guard =
        lockForDestroy(mutex, "Warning: Possibly deleting locked audio buffer");
    std::free(data);
    data = nullptr;
    bufferSize = 0;
    sampleRate = 0;
    sampleCount = 0;
    channelCount = 0;
}

// The mutex is held even when an empty buffer gives null, so each lock() needs its unlock(), on
// the same thread.
void* AudioBuffer::lock() {
    mutex.lock();
    return data;
}

void AudioBuffer::unlock() {
    mutex.unlock();
}

void* AudioBuffer::getBuffer() {
    return data;
}

const void* AudioBuffer::getBuffer() const {
    return data;
}

// destroy() hands this pointer to std::free, so the block must come from malloc; bufferSize does
// not follow it.
void AudioBuffer::setBuffer(void* block) {
    data = block;
}

unsigned int AudioBuffer::getBufferSize() const {
    return bufferSize;
}

unsigned int AudioBuffer::getDataSize() const {
    return (bitsPerSample / 8) * channelCount * sampleCount;
}

unsigned int AudioBuffer::getSampleRate() const {
    return sampleRate;
}

unsigned int AudioBuffer::getSampleCount() const {
    return sampleCount;
}

unsigned int AudioBuffer::getChannelCount() const {
    return channelCount;
}

unsigned int AudioBuffer::getBitsPerSample() const {
    return bitsPerSample;
}

// Changes what getDataSize() reports without reallocating, so the count must stay within the
// block.
void AudioBuffer::setSampleCount(unsigned int samples) {
    sampleCount = samples;
}

bool AudioBuffer::isReadyForUpload() const {
    return readyForUpload;
}

void AudioBuffer::setReadyForUpload(bool ready) {
    readyForUpload = ready;
}
