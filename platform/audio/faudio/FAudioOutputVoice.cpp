/*
 * Wraps one FAudio source voice and keeps its own count of submitted and finished buffers.
 * Submitting counts a buffer and tags it with the current generation; FAudio hands the tag back
 * when the buffer ends, and handleBufferEnd counts it only if no stop has happened in between. The
 * queued and finished figures come from these counters alone, never from a query to FAudio.
 */
#include "platform/audio/faudio/FAudioOutputVoice.h"

#include <FAudio.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace DirectX {

// FAudio receives the address of the callbacks member, which must stay first for the cast back to
// the owner to work.
struct FAudioOutputVoice::VoiceCallback {
    FAudioVoiceCallback callbacks{};
    FAudioOutputVoice* owner = nullptr;
};

namespace {

std::string faudioError(const char* what, uint32_t code) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s (FAudio error 0x%08x)", what, code);
    return text;
}

}  // namespace

void FAudioOutputVoice::handleBufferEnd(FAudioVoiceCallback* callback, void* context) {
    // The record is the first member of VoiceCallback; the context is the generation
    // the buffer was submitted in.
    FAudioOutputVoice* owner = reinterpret_cast<VoiceCallback*>(callback)->owner;
    std::lock_guard<std::mutex> lock(owner->countersLock);
    if (reinterpret_cast<uintptr_t>(context) == owner->generation) {
        ++owner->finished;
    }
}

FAudioOutputVoice::FAudioOutputVoice(FAudio* audio, const AudioOutputFormat& format)
    : voiceCallback(std::make_unique<VoiceCallback>()) {
    voiceCallback->owner = this;
    voiceCallback->callbacks.OnBufferEnd = &FAudioOutputVoice::handleBufferEnd;

    FAudioWaveFormatEx wave{};
    wave.wFormatTag = FAUDIO_FORMAT_PCM;
    wave.nChannels = static_cast<uint16_t>(format.channelCount);
    wave.nSamplesPerSec = format.sampleRate;
    wave.wBitsPerSample = static_cast<uint16_t>(format.bitsPerSample);
    wave.nBlockAlign = static_cast<uint16_t>(format.blockAlign());
    // For 16-bit stereo at 44100 Hz the block is 4 bytes and this gives 176400 bytes per second.
    wave.nAvgBytesPerSec = format.sampleRate * format.blockAlign();
    wave.cbSize = 0;
    const uint32_t result =
        FAudio_CreateSourceVoice(audio, &voice, &wave, 0, FAUDIO_DEFAULT_FREQ_RATIO,
                                 &voiceCallback->callbacks, nullptr, nullptr);
    if (result != 0) {
        voice = nullptr;
        // The destructor does not run after a throw from the constructor, so DestroyVoice is never
        // called on the null voice.
        throw std::invalid_argument(faudioError("Audio format refused by the output", result));
    }
}

// The voice goes in the destructor body, before the members are destroyed, because the mixer may
// still use the callback record and the lock until then.
FAudioOutputVoice::~FAudioOutputVoice() {
    // Returns only once the mixer no longer uses the voice or its buffers.
    FAudioVoice_DestroyVoice(voice);
}

void FAudioOutputVoice::start() {
    FAudioSourceVoice_Start(voice, 0, FAUDIO_COMMIT_NOW);
}

void FAudioOutputVoice::stop() {
    FAudioSourceVoice_Stop(voice, 0, FAUDIO_COMMIT_NOW);
    // A stopped voice gives up every buffer, the current one included; they count as
    // finished now, whenever FAudio gets round to reporting them.
    FAudioSourceVoice_FlushSourceBuffers(voice);
    std::lock_guard<std::mutex> lock(countersLock);
    ++generation;
    // With 5 submitted and 2 finished, all 5 move over: the queue reads 0 and the finished total
    // rises from 2 to 5. Late reports for the other 3 carry the old generation and are ignored.
    finishedBefore += submitted;
    submitted = 0;
    finished = 0;
}

void FAudioOutputVoice::setVolume(float volume) {
    FAudioVoice_SetVolume(voice, volume, FAUDIO_COMMIT_NOW);
}

void FAudioOutputVoice::submit(const uint8_t* bytes, uint32_t length) {
    FAudioBuffer buffer{};
    buffer.AudioBytes = length;
    buffer.pAudioData = bytes;
    uint64_t bufferGeneration = 0;
    {
        // Counted first: the mixer may finish the buffer before SubmitSourceBuffer returns.
        std::lock_guard<std::mutex> lock(countersLock);
        bufferGeneration = generation;
        ++submitted;
    }
    buffer.pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(bufferGeneration));
    const uint32_t result = FAudioSourceVoice_SubmitSourceBuffer(voice, &buffer, nullptr);
    if (result != 0) {
        std::lock_guard<std::mutex> lock(countersLock);
        // If a stop came in between, it has already moved this buffer into finishedBefore and
        // reset submitted, and taking one off here would wrap the counter below zero.
        if (generation == bufferGeneration) {
            --submitted;
        }
        throw std::runtime_error(faudioError("Audio buffer refused by the output", result));
    }
}

uint32_t FAudioOutputVoice::queuedBuffers() const {
    std::lock_guard<std::mutex> lock(countersLock);
    return submitted > finished ? static_cast<uint32_t>(submitted - finished) : 0;
}

uint64_t FAudioOutputVoice::finishedBuffers() const {
    std::lock_guard<std::mutex> lock(countersLock);
    // The total carries on across a stop instead of restarting, so a caller comparing it with an
    // earlier value sees that buffers finished.
    return finishedBefore + finished;
}

}  // namespace DirectX
