#pragma once

#include <memory>

#include "platform/audio_capture/IAudioEndpoint.h"
#include "platform/audio_capture/LoopbackResult.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// Finds the system's audio endpoints.
class IDeviceEnumerator {
public:
    virtual ~IDeviceEnumerator() = default;

    // E_NOTFOUND when the system has no such endpoint.
    virtual HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                            std::shared_ptr<IAudioEndpoint>* endpoint) = 0;
};

}  // namespace korvel::audio_capture
