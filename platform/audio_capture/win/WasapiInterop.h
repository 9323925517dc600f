#pragma once

// What the loopback layer's Windows backend shares: the SDK's headers of the multimedia
// device enumerator, the audio session interface and the multimedia class scheduler, and the
// COM pointer the backend holds its objects in.
#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <wrl/client.h>

#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

}  // namespace korvel::audio_capture
