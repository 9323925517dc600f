#pragma once

#include <cstdint>
#include <cstring>

#include "platform/os/Com.h"
#include "platform/os/WindowsTypes.h"

// Values and records of the loopback-capture layer: on Windows the audio session
// interface's own (its flags, enumerations, wave formats and sub-format GUIDs); elsewhere
// declared here with the same names, numbers and layouts, so that reports print the codes a
// developer of the platform would recognise.
#if defined(_WIN32)
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#else
constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;

constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

enum AUDCLNT_SHAREMODE : int32_t { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
enum EDataFlow : int32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : int32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// The extensible form of a wave format: the plain header with cbSize 22,
// then the valid bits, the speaker mask and the sub-format.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
#endif

static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "the extensible wave format is 40 bytes");

namespace korvel::audio_capture {

using ReferenceTime = int64_t;  // 100-ns units
using AudioShareMode = AUDCLNT_SHAREMODE;
using DataFlow = EDataFlow;
using DeviceRole = ERole;

// A mix format as the audio system hands it out: the receiver frees it.
using WaveFormatBlock = korvel::os::CoTaskMemPtr<WAVEFORMATEX>;

// Builds a format block; `extensible` gives the 40-byte form with `subFormat`.
WaveFormatBlock makeWaveFormat(WORD tag, DWORD samplesPerSec, WORD channels, WORD bitsPerSample);
WaveFormatBlock makeExtensibleWaveFormat(const GUID& subFormat, DWORD samplesPerSec, WORD channels,
                                         WORD bitsPerSample);
WaveFormatBlock copyWaveFormat(const WAVEFORMATEX& format);

inline const WAVEFORMATEXTENSIBLE* asExtensible(const WAVEFORMATEX* format) {
    return (format && format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22)
               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)
               : nullptr;
}
inline WAVEFORMATEXTENSIBLE* asExtensible(WAVEFORMATEX* format) {
    return (format && format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22)
               ? reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format)
               : nullptr;
}

}  // namespace korvel::audio_capture
