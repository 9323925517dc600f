#pragma once

#include <memory>

#include "platform/audio_capture/IAudioClient.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// An audio endpoint (a playback device).
class IAudioEndpoint {
public:
    virtual ~IAudioEndpoint() = default;

    // One of DEVICE_STATE_*.
    virtual HRESULT getState(DWORD* state) = 0;
    // A new, uninitialised client on this endpoint.
    virtual HRESULT activate(std::shared_ptr<IAudioClient>* client) = 0;
};

}  // namespace korvel::audio_capture
