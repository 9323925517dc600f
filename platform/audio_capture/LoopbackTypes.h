#pragma once

#include <cstdint>

#include "platform/os/WindowsTypes.h"

// What the loopback-capture layer hands its user: the format of a stream, its packets, and
// how a read, a release or an open ended.
namespace korvel::audio_capture {

enum class SampleEncoding : uint8_t { Integer, Float, Other };

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    SampleEncoding encoding = SampleEncoding::Integer;

    uint32_t frameBytes() const { return static_cast<uint32_t>(channels) * (bitsPerSample / 8); }
};

// What became of the request for 16-bit integer samples.
enum class FormatConversion : uint8_t {
    // The stream delivers 16-bit integer samples.
    Int16,
    // The device's extensible format has a sub-format that cannot be converted: the stream
    // delivers the device's own samples.
    UnknownSubFormat,
    // The device's format tag cannot be converted: the stream delivers the device's own samples.
    UnknownFormatTag,
};

// The steps of opening and reading a loopback stream. A failure names its step; the report
// of a step names the platform call that failed there (reportedCall).
enum class LoopbackStep : uint8_t {
    DeviceEnumerator,
    DefaultDevice,
    DeviceState,
    // The default device exists but does not play (no call failed).
    DeviceInactive,
    ActivateClient,
    MixFormat,
    InitializeStream,
    CaptureService,
    // The event that wakes the reader when samples are ready.
    SamplesEvent,
    // The event that wakes the reader for its owner.
    StopEvent,
    BufferSize,
    ReadPacket,
    ReleasePacket,
};

// A step that failed, with the code the report prints: each backend maps its platform's
// codes to the audio session interface's (the names reportHResult prints), so that a report
// reads the same on every platform. 0: the step failed without a code of its own.
struct LoopbackFailure {
    LoopbackStep step = LoopbackStep::ReadPacket;
    HRESULT code = 0;
};

// The call a report names for `step` ("AudioClient::Initialize" and so on); null for a step
// without one (DeviceInactive, StopEvent).
const char* reportedCall(LoopbackStep step);

// The identifier of a code the capture reports by name (the audio session interface's codes
// below, E_NOINTERFACE and E_POINTER), or null.
const char* loopbackErrorName(HRESULT code);

// The codes the reports name, as the audio session interface numbers them (facility 0x889).
namespace codes {
constexpr HRESULT NotInitialized = static_cast<HRESULT>(0x88890001);
constexpr HRESULT WrongEndpointType = static_cast<HRESULT>(0x88890003);
constexpr HRESULT DeviceInvalidated = static_cast<HRESULT>(0x88890004);
constexpr HRESULT UnsupportedFormat = static_cast<HRESULT>(0x88890008);
constexpr HRESULT ExclusiveModeNotAllowed = static_cast<HRESULT>(0x8889000E);
constexpr HRESULT EndpointCreateFailed = static_cast<HRESULT>(0x8889000F);
constexpr HRESULT ServiceNotRunning = static_cast<HRESULT>(0x88890010);
constexpr HRESULT BufferDurationPeriodNotEqual = static_cast<HRESULT>(0x88890013);
constexpr HRESULT BufferSizeError = static_cast<HRESULT>(0x88890016);
constexpr HRESULT BufferSizeNotAligned = static_cast<HRESULT>(0x88890019);
constexpr HRESULT InvalidDevicePeriod = static_cast<HRESULT>(0x88890020);
// What the device enumerator answers when there is no default endpoint.
constexpr HRESULT NotFound = static_cast<HRESULT>(0x80070490);
}  // namespace codes

// One packet of a stream: `frames` frames of interleaved samples in the stream's format,
// valid until it is released.
struct LoopbackPacket {
    const uint8_t* samples = nullptr;
    uint32_t frames = 0;
    // The packet is silence: its samples are to be read as zeros.
    bool silent = false;
    // Sound was lost between the previous packet and this one.
    bool discontinuity = false;
};

enum class ReadStatus : uint8_t {
    // A packet, to be released before the next read.
    Frames,
    // No packet came within the time.
    Timeout,
    // The stream delivers no more: its device went away or is no longer the default. The
    // owner opens a new stream.
    Lost,
    // The read failed; the stream may deliver again.
    Failed,
};

enum class LossReason : uint8_t { DeviceLost, DefaultDeviceChanged };

struct ReadResult {
    ReadStatus status = ReadStatus::Timeout;
    // With Frames.
    LoopbackPacket packet;
    // With Lost.
    LossReason loss = LossReason::DeviceLost;
    // With Failed, and with Lost when a call reported it (code 0 otherwise).
    LoopbackFailure failure;
};

struct ReleaseResult {
    bool released = true;
    // The device went away: the packet is gone with it.
    bool lost = false;
    // With a release that failed.
    LoopbackFailure failure;
};

}  // namespace korvel::audio_capture
