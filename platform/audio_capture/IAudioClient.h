#pragma once

#include <memory>

#include "platform/audio_capture/AutoResetEvent.h"
#include "platform/audio_capture/IAudioCaptureClient.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// One stream on an endpoint, opened in shared mode.
class IAudioClient {
public:
    virtual ~IAudioClient() = default;

    // The endpoint's own format for shared mode; the caller owns the block.
    virtual HRESULT getMixFormat(WaveFormatBlock* format) = 0;
    // Opens the stream. AUDCLNT_STREAMFLAGS_LOOPBACK records what the endpoint
    // plays; AUDCLNT_STREAMFLAGS_EVENTCALLBACK sets the event given with
    // setEventHandle once per period of the endpoint while started.
    virtual HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags,
                               ReferenceTime bufferDuration, ReferenceTime periodicity,
                               const WAVEFORMATEX* format) = 0;
    virtual HRESULT getBufferSize(UINT32* frames) = 0;
    virtual HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> event) = 0;
    virtual HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) = 0;
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
};

}  // namespace korvel::audio_capture
