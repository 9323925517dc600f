/*
 * Picks the output for a new engine: a replacement set for the process wins, otherwise each call
 * builds a fresh backend for the platform being compiled for.
 */
#include "platform/audio/AudioOutputBackend.h"

#if defined(_WIN32)
#include "platform/audio/win/XAudio2OutputBackend.h"
#else
#include "platform/audio/faudio/FAudioOutputBackend.h"
#endif
#include "platform/os/ProcessWide.h"

namespace DirectX {

std::shared_ptr<AudioOutputBackend> AudioOutputBackend::create() {
    if (auto replaced = korvel::os::ProcessWide<AudioOutputBackend>::replacement()) {
        return replaced;
    }
#if defined(_WIN32)
    return std::make_shared<XAudio2OutputBackend>();
#else
    return std::make_shared<FAudioOutputBackend>();
#endif
}

}  // namespace DirectX
