/*
 * Only counts buffers and ignores their bytes; stop moves the queued count over to the finished
 * count.
 */
#include "platform/audio/SilentAudioVoice.h"

namespace DirectX {

void SilentAudioVoice::stop() {
    finished += queued.exchange(0);
}

void SilentAudioVoice::submit(const uint8_t*, uint32_t) {
    ++queued;
}

uint32_t SilentAudioVoice::queuedBuffers() const {
    return queued;
}

uint64_t SilentAudioVoice::finishedBuffers() const {
    return finished;
}

}  // namespace DirectX
