#include "platform/audio_capture/LoopbackBackend.h"

#include "platform/audio_capture/PulseLoopbackBackend.h"

namespace korvel::audio_capture {

std::shared_ptr<LoopbackBackend> LoopbackBackend::createDefault() {
    return std::make_shared<PulseLoopbackBackend>();
}

}  // namespace korvel::audio_capture
