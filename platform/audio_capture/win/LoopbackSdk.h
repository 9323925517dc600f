#pragma once

// The Windows SDK headers of the loopback-capture backend (the multimedia device
// enumerator, the audio session interface, the multimedia class scheduler), then
// the layer's own types. Include this before any other header.
//
// The SDK defines as macros several names that LoopbackTypes.h and Com.h declare
// as constants of the same values: the AUDCLNT_* codes and flags, DEVICE_STATE_*,
// E_NOTFOUND, WAVE_FORMAT_*, KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT and
// RPC_E_CHANGED_MODE. The macros are dropped here so the layer's headers compile.
#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>
#include <wrl/client.h>

#undef AUDCLNT_E_NOT_INITIALIZED
#undef AUDCLNT_E_ALREADY_INITIALIZED
#undef AUDCLNT_E_WRONG_ENDPOINT_TYPE
#undef AUDCLNT_E_DEVICE_INVALIDATED
#undef AUDCLNT_E_NOT_STOPPED
#undef AUDCLNT_E_OUT_OF_ORDER
#undef AUDCLNT_E_UNSUPPORTED_FORMAT
#undef AUDCLNT_E_INVALID_SIZE
#undef AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED
#undef AUDCLNT_E_ENDPOINT_CREATE_FAILED
#undef AUDCLNT_E_SERVICE_NOT_RUNNING
#undef AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED
#undef AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL
#undef AUDCLNT_E_EVENTHANDLE_NOT_SET
#undef AUDCLNT_E_BUFFER_SIZE_ERROR
#undef AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED
#undef AUDCLNT_E_INVALID_DEVICE_PERIOD
#undef AUDCLNT_S_BUFFER_EMPTY
#undef E_NOTFOUND
#undef AUDCLNT_STREAMFLAGS_LOOPBACK
#undef AUDCLNT_STREAMFLAGS_EVENTCALLBACK
#undef AUDCLNT_STREAMFLAGS_NOPERSIST
#undef AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY
#undef AUDCLNT_BUFFERFLAGS_SILENT
#undef AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR
#undef DEVICE_STATE_ACTIVE
#undef DEVICE_STATE_DISABLED
#undef DEVICE_STATE_NOTPRESENT
#undef DEVICE_STATE_UNPLUGGED
#undef WAVE_FORMAT_PCM
#undef WAVE_FORMAT_IEEE_FLOAT
#undef WAVE_FORMAT_EXTENSIBLE
#undef KSDATAFORMAT_SUBTYPE_PCM
#undef KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
#undef RPC_E_CHANGED_MODE

#include "platform/audio_capture/LoopbackResult.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// Our interfaces IAudioClient and IAudioCaptureClient have the SDK's names: in this
// namespace the SDK's are written ::IAudioClient and ::IAudioCaptureClient.
template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// Our enumerations carry the SDK's numbers, so conversions are casts.
static_assert(static_cast<int>(eCapture) == static_cast<int>(::eCapture));
static_assert(static_cast<int>(eCommunications) == static_cast<int>(::eCommunications));
static_assert(static_cast<int>(AUDCLNT_SHAREMODE_EXCLUSIVE) ==
              static_cast<int>(::AUDCLNT_SHAREMODE_EXCLUSIVE));
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == sizeof(::WAVEFORMATEXTENSIBLE));

}  // namespace korvel::audio_capture
