/*
 * Plays PCM through an XAudio2 source voice and keeps its own counts of submitted and finished
 * buffers. submit() tags each buffer with the current generation, and OnBufferEnd counts it on
 * XAudio2's thread only if that generation is still current. stop() settles the counts at once and
 * moves to the next generation.
 */
#include "platform/audio/win/XAudio2OutputVoice.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace DirectX {

namespace {

std::string xaudio2Error(const char* what, HRESULT code) {
    char text[96];
    // snprintf cuts the text to 95 characters plus the terminator if `what` is too long.
    std::snprintf(text, sizeof(text), "%s (XAudio2 error 0x%08lx)", what,
                  static_cast<unsigned long>(code));
    return text;
}

}  // namespace

void XAudio2OutputVoice::VoiceCallback::OnBufferEnd(void* context) {
    // The context is the generation the buffer was submitted in.
    std::lock_guard<std::mutex> lock(owner.countersLock);
    // The context is a number stored in a pointer and is never dereferenced.
    if (reinterpret_cast<uintptr_t>(context) == owner.generation) {
        ++owner.finished;
    }
}

XAudio2OutputVoice::XAudio2OutputVoice(IXAudio2* audio, const AudioOutputFormat& format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channelCount);
    wave.nSamplesPerSec = format.sampleRate;
    wave.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
    wave.nBlockAlign = static_cast<WORD>(format.blockAlign());
    // With a blockAlign() of 4, 44100 Hz gives 176400 bytes per second.
    wave.nAvgBytesPerSec = format.sampleRate * format.blockAlign();
    wave.cbSize = 0;
    const HRESULT hr = audio->CreateSourceVoice(&voice, &wave, 0, XAUDIO2_DEFAULT_FREQ_RATIO,
                                                &callback, nullptr, nullptr);
    if (FAILED(hr)) {
        voice = nullptr;
        // Throwing from the constructor means the destructor does not run, so DestroyVoice is not
        // called on the null voice.
        throw std::invalid_argument(xaudio2Error("Audio format refused by the output", hr));
    }
}

XAudio2OutputVoice::~XAudio2OutputVoice() {
    // Done in the destructor's body, while the callback and the counters it uses still exist;
    // members are destroyed afterwards.
    voice->DestroyVoice();
}

void XAudio2OutputVoice::start() {
    voice->Start(0, XAUDIO2_COMMIT_NOW);
}

void XAudio2OutputVoice::stop() {
    voice->Stop(0, XAUDIO2_COMMIT_NOW);
    // A stopped voice gives up every buffer, the current one included; they count as
    // finished now, whenever XAudio2 gets round to reporting them.
    voice->FlushSourceBuffers();
    std::lock_guard<std::mutex> lock(countersLock);
    // Say 3 buffers were submitted and 1 has finished: finishedBefore grows by 3, and the 2 late
    // reports carry the old generation and are ignored. All four counters change under one lock,
    // so a reader sees no half-updated total.
    ++generation;
    finishedBefore += submitted;
    submitted = 0;
    finished = 0;
}

void XAudio2OutputVoice::setVolume(float volume) {
    voice->SetVolume(volume, XAUDIO2_COMMIT_NOW);
}

void XAudio2OutputVoice::submit(const uint8_t* bytes, uint32_t length) {
    XAUDIO2_BUFFER buffer{};
    buffer.AudioBytes = length;
    buffer.pAudioData = bytes;
    uint64_t bufferGeneration = 0;
    {
        // Counted first: XAudio2 may finish the buffer before SubmitSourceBuffer returns.
        std::lock_guard<std::mutex> lock(countersLock);
        bufferGeneration = generation;
        ++submitted;
    }
    buffer.pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(bufferGeneration));
    const HRESULT hr = voice->SubmitSourceBuffer(&buffer, nullptr);
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(countersLock);
        // If stop() ran in between, it has already reset `submitted`, and the decrement would wrap
        // below zero or take away a newer buffer.
        if (generation == bufferGeneration) {
            --submitted;
        }
        throw std::runtime_error(xaudio2Error("Audio buffer refused by the output", hr));
    }
}

uint32_t XAudio2OutputVoice::queuedBuffers() const {
    std::lock_guard<std::mutex> lock(countersLock);
    // The comparison keeps the unsigned subtraction from wrapping.
    return submitted > finished ? static_cast<uint32_t>(submitted - finished) : 0;
}

uint64_t XAudio2OutputVoice::finishedBuffers() const {
    std::lock_guard<std::mutex> lock(countersLock);
    return finishedBefore + finished;
}

}  // namespace DirectX
