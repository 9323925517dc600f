#pragma once

#include "platform/audio_capture/LoopbackResult.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// Packets of a loopback stream, one at a time.
class IAudioCaptureClient {
public:
    virtual ~IAudioCaptureClient() = default;

    // The next packet: its samples (valid until releaseBuffer), its frame count
    // and flags (AUDCLNT_BUFFERFLAGS_*). AUDCLNT_S_BUFFER_EMPTY with 0 frames
    // when none is waiting.
    virtual HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) = 0;
    // Gives the packet back: its whole frame count consumes it, 0 keeps it.
    virtual HRESULT releaseBuffer(UINT32 frames) = 0;
};

}  // namespace korvel::audio_capture
