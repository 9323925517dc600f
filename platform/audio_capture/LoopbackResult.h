#pragma once

#include "platform/os/WindowsTypes.h"

// Result codes of the loopback-capture layer: on Windows the audio session interface's own,
// elsewhere declared here with its names and numbers, so that a code logged here means the
// same as one logged on the platform.
#if defined(_WIN32)
#include <audioclient.h>
#include <mmdeviceapi.h>
#else
// Result codes of the audio session interface (facility 0x889).
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002);
constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009);
constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = static_cast<HRESULT>(0x8889000E);
constexpr HRESULT AUDCLNT_E_ENDPOINT_CREATE_FAILED = static_cast<HRESULT>(0x8889000F);
constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010);
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = static_cast<HRESULT>(0x88890011);
constexpr HRESULT AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL = static_cast<HRESULT>(0x88890013);
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = static_cast<HRESULT>(0x88890014);
constexpr HRESULT AUDCLNT_E_BUFFER_SIZE_ERROR = static_cast<HRESULT>(0x88890016);
constexpr HRESULT AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED = static_cast<HRESULT>(0x88890019);
constexpr HRESULT AUDCLNT_E_INVALID_DEVICE_PERIOD = static_cast<HRESULT>(0x88890020);
// Success code of GetBuffer: no packet is waiting.
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001);
// What the device enumerator answers when there is no default endpoint.
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490);
#endif

namespace korvel::audio_capture {

// The identifier of a result code the capture reports by name (the codes above that the
// audio session interface answers with, E_NOINTERFACE and E_POINTER), or null.
const char* loopbackErrorName(HRESULT code);

}  // namespace korvel::audio_capture
