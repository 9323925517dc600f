#pragma once

// What the loopback-capture layer's Windows backend shares: the SDK's headers of the
// multimedia device enumerator, the audio session interface and the multimedia class
// scheduler (the layer's own headers take their names and values from the same SDK), and
// the COM pointer the backend holds its objects in.
#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include "platform/audio_capture/LoopbackResult.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// Our interfaces IAudioClient and IAudioCaptureClient have the SDK's names: in this
// namespace the SDK's are written ::IAudioClient and ::IAudioCaptureClient.
template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

}  // namespace korvel::audio_capture
