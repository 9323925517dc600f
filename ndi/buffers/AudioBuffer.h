#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ndi/core/KorvelNDIApi.h"

// One block of interleaved audio samples. Exported for korvel_Capture; the memory comes
// from the C heap (malloc/free) so either library may release it.
class KORVEL_NDI_API AudioBuffer {
public:
    AudioBuffer();
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Keeps the memory whenever it is large enough for the new geometry. Throws
    // std::runtime_error when the memory cannot be had, and for a size beyond 32 bits.
    void create(unsigned int sampleRate, unsigned int channelCount, unsigned int sampleCount,
                unsigned int bitsPerSample);
    void destroy();

    void* lock();
    void unlock();

    void* getBuffer();
    const void* getBuffer() const;
    // Takes ownership of `block` (C heap); frees nothing and changes no size.
    void setBuffer(void* block);

    // Bytes allocated.
    unsigned int getBufferSize() const;
    // Bytes of the samples held: bytes per sample x channels x samples.
    unsigned int getDataSize() const;
    unsigned int getSampleRate() const;
    unsigned int getSampleCount() const;
    unsigned int getChannelCount() const;
    unsigned int getBitsPerSample() const;
    // The samples per channel actually written; the caller stays within getBufferSize().
    void setSampleCount(unsigned int samples);

    bool isReadyForUpload() const;
    void setReadyForUpload(bool ready);

private:
    std::atomic<bool> readyForUpload;
    uint32_t sampleRate;
    uint32_t sampleCount;
    uint32_t channelCount;
    uint32_t bitsPerSample;
    uint32_t bufferSize;
    void* data;
    std::recursive_mutex mutex;
};
