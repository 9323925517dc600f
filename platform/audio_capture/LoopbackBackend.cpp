/*
 * Chooses the loopback backend at compile time, so only the chosen implementation's header is
 * included; each call makes a new instance.
 */
#if defined(_WIN32)
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"
#else
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"
#endif

#include "platform/audio_capture/LoopbackBackend.h"

namespace korvel::audio_capture {

std::shared_ptr<LoopbackBackend> LoopbackBackend::createDefault() {
#if defined(_WIN32)
    return std::make_shared<WasapiLoopbackBackend>();
#else
    return std::make_shared<PulseLoopbackBackend>();
#endif
}

}  // namespace korvel::audio_capture
