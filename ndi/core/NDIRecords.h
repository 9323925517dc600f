#pragma once

// Records and enumerations shared by the components of korvel_NDI. The records
// below NDISource cross the C interface by pointer and are copied byte for byte by
// the host and by korvel_Capture, so their layouts are pinned with static_asserts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/ndi_runtime/NdiRuntime.h"

// ---- Enumerations (32-bit signed, values passed to the runtime unchanged) ----

// The colour format a receiver asks the runtime for. The runtime also accepts 2 and 3,
// which have no name of their own.
enum class NDIColorFormat : int32_t { BGRX_BGRA = 0, UYVY_BGRA = 1, Fastest = 100 };

enum class NDIBandwidth : int32_t { Lowest = 0, AudioOnly = 10, Highest = 100 };

// The runtime's FourCC codes: the four letters read as a little-endian number.
enum class NDIFourCC : int32_t {
    UYVY = 0x59565955,
    UYVA = 0x41565955,
    BGRA = 0x41524742,
    BGRX = 0x58524742,
    RGBA = 0x41424752,
    RGBX = 0x58424752,
};

enum class NDIStreamType : int32_t { Main = 0, Video = 1, Audio = 2 };

// The host's own numbering of texture formats.
enum class TextureFormat : int32_t { RGBA32 = 4, BGRA32 = 14 };

static_assert(sizeof(NDIColorFormat) == 4 && sizeof(NDIBandwidth) == 4 && sizeof(NDIFourCC) == 4 &&
                  sizeof(NDIStreamType) == 4 && sizeof(TextureFormat) == 4,
              "enumerations are 32-bit");
static_assert(static_cast<int32_t>(NDIFourCC::UYVY) == NDIlib_FourCC_video_type_UYVY &&
                  static_cast<int32_t>(NDIFourCC::UYVA) == NDIlib_FourCC_video_type_UYVA &&
                  static_cast<int32_t>(NDIFourCC::BGRA) == NDIlib_FourCC_video_type_BGRA &&
                  static_cast<int32_t>(NDIFourCC::BGRX) == NDIlib_FourCC_video_type_BGRX &&
                  static_cast<int32_t>(NDIFourCC::RGBA) == NDIlib_FourCC_video_type_RGBA &&
                  static_cast<int32_t>(NDIFourCC::RGBX) == NDIlib_FourCC_video_type_RGBX,
              "FourCCs are the runtime's codes");

// ---- Display texts for log lines (unknown values get a bracketed text) ----

const char* toString(NDIColorFormat format);
const char* toString(NDIBandwidth bandwidth);
const char* toString(NDIFourCC fourCC);
const char* toString(NDIStreamType type);
// "yes" or "no".
const char* toYesNo(bool value);

// True for the six FourCCs above, the only ones whose row layout the plug-ins know: a frame
// of any other code could not be sized, sent or handed to the host safely.
bool isKnownFourCC(NDIFourCC fourCC);
// Bytes per pixel of a row: 2 for the 4:2:2 formats (UYVY; UYVA by its UYVY plane), 4 for
// every other FourCC.
uint32_t getBytesPerPixel(NDIFourCC fourCC);

// ---- NDISource: a source as discovery lists it, with owned strings ----

struct NDISource {
    std::string name;
    std::string urlAddress;

    NDISource() = default;
    NDISource(std::string sourceName, std::string sourceUrlAddress)
        : name(std::move(sourceName)), urlAddress(std::move(sourceUrlAddress)) {}

    // Byte-for-byte on both strings: sources differing only in the address are different.
    bool operator==(const NDISource& other) const {
        return name == other.name && urlAddress == other.urlAddress;
    }
    bool operator!=(const NDISource& other) const { return !(*this == other); }
};

// ---- Records that cross the C interface ----

// How the host names a source; same layout as the runtime's source entry. The host
// keeps ownership of the strings.
struct NDISourceInfo {
    const char* name = nullptr;
    const char* urlAddress = nullptr;
};

struct NDIReceiverSettings {
    bool hardwareAcceleration = true;
    bool allowVideoFields = true;
    bool receiveAudio = true;
    bool receiveMetadata = true;
    uint32_t audioTimeout = 0;  // milliseconds per audio capture
    NDIColorFormat colorFormat = NDIColorFormat::BGRX_BGRA;
    NDIBandwidth bandwidth = NDIBandwidth::Highest;
};

struct NDIReceiverData {
    bool receivingVideo = false;
    bool firstFrameCaptured = false;
    bool remoteControlEnabled = false;
    uint8_t reserved = 0;  // neither read nor written
    int32_t id = -1;
    uint32_t width = 0;
    uint32_t height = 0;
    TextureFormat textureFormat = TextureFormat::BGRA32;
};

struct NDISenderHandle {
    int32_t id = -1;  // -1 once the sender was destroyed through the handle
};

// 3 bytes; an embedding record may pad it.
struct NDISenderSettings {
    bool async = true;
    bool progressive = true;
    bool clockVideo = true;
};

struct VideoDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 4;
    NDIFourCC fourCC = NDIFourCC::BGRA;
    float frameRate = 60.0f;
};

// ---- The binary layouts ----

static_assert(std::is_standard_layout<NDISourceInfo>::value, "C layout");
static_assert(std::is_trivially_copyable<NDISourceInfo>::value, "copied byte for byte");
static_assert(sizeof(NDISourceInfo) == 16, "NDISourceInfo layout");
static_assert(offsetof(NDISourceInfo, name) == 0, "NDISourceInfo layout");
static_assert(offsetof(NDISourceInfo, urlAddress) == 8, "NDISourceInfo layout");
static_assert(sizeof(NDISourceInfo) == sizeof(NDIlib_source_t) &&
                  offsetof(NDISourceInfo, name) == offsetof(NDIlib_source_t, p_ndi_name) &&
                  offsetof(NDISourceInfo, urlAddress) == offsetof(NDIlib_source_t, p_url_address),
              "NDISourceInfo has the runtime's source-entry layout");

static_assert(std::is_standard_layout<NDIReceiverSettings>::value, "C layout");
static_assert(std::is_trivially_copyable<NDIReceiverSettings>::value, "copied byte for byte");
static_assert(sizeof(NDIReceiverSettings) == 16, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, hardwareAcceleration) == 0,
              "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, allowVideoFields) == 1, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, receiveAudio) == 2, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, receiveMetadata) == 3, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, audioTimeout) == 4, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, colorFormat) == 8, "NDIReceiverSettings layout");
static_assert(offsetof(NDIReceiverSettings, bandwidth) == 12, "NDIReceiverSettings layout");

static_assert(std::is_standard_layout<NDIReceiverData>::value, "C layout");
static_assert(std::is_trivially_copyable<NDIReceiverData>::value, "copied byte for byte");
static_assert(sizeof(NDIReceiverData) == 20, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, receivingVideo) == 0, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, firstFrameCaptured) == 1, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, remoteControlEnabled) == 2, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, reserved) == 3, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, id) == 4, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, width) == 8, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, height) == 12, "NDIReceiverData layout");
static_assert(offsetof(NDIReceiverData, textureFormat) == 16, "NDIReceiverData layout");

static_assert(std::is_standard_layout<NDISenderHandle>::value, "C layout");
static_assert(std::is_trivially_copyable<NDISenderHandle>::value, "copied byte for byte");
static_assert(sizeof(NDISenderHandle) == 4, "NDISenderHandle layout");
static_assert(offsetof(NDISenderHandle, id) == 0, "NDISenderHandle layout");

static_assert(std::is_standard_layout<NDISenderSettings>::value, "C layout");
static_assert(std::is_trivially_copyable<NDISenderSettings>::value, "copied byte for byte");
static_assert(sizeof(NDISenderSettings) == 3, "NDISenderSettings layout");
static_assert(offsetof(NDISenderSettings, async) == 0, "NDISenderSettings layout");
static_assert(offsetof(NDISenderSettings, progressive) == 1, "NDISenderSettings layout");
static_assert(offsetof(NDISenderSettings, clockVideo) == 2, "NDISenderSettings layout");

static_assert(std::is_standard_layout<VideoDescription>::value, "C layout");
static_assert(std::is_trivially_copyable<VideoDescription>::value, "copied byte for byte");
static_assert(sizeof(VideoDescription) == 20, "VideoDescription layout");
static_assert(offsetof(VideoDescription, width) == 0, "VideoDescription layout");
static_assert(offsetof(VideoDescription, height) == 4, "VideoDescription layout");
static_assert(offsetof(VideoDescription, bytesPerPixel) == 8, "VideoDescription layout");
static_assert(offsetof(VideoDescription, fourCC) == 12, "VideoDescription layout");
static_assert(offsetof(VideoDescription, frameRate) == 16, "VideoDescription layout");
static_assert(sizeof(float) == 4, "frame rate is a 32-bit float");
