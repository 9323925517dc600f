#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/audio_capture/AutoResetEvent.h"
#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/audio_capture/win/EndpointNotifications.h"
#include "platform/os/Com.h"

namespace korvel::audio_capture {

// A loopback stream of the audio session interface on the default render endpoint (console
// role), in the mix format made 16-bit PCM.
//
// Two streams on the endpoint: the loopback stream delivers the packets, and an event-driven
// render stream, never written to, wakes the reader once per period of the endpoint (a
// loopback stream's own event is not signalled on every system). A lost device stops the
// event without any error of its own; only asking the loopback stream tells it
// (AUDCLNT_E_DEVICE_INVALIDATED), so every read asks, after a signal or a timeout alike. The
// enumerator's notifications tell of a new default endpoint and of ours going away.
//
// Recording (for tests on systems without loopback): the default capture endpoint's own
// event-driven stream instead of the two.
class WasapiLoopbackStream : public LoopbackStream {
public:
    enum class Source { PlaybackLoopback, Recording };

    // With the calling thread in COM.
    static OpenResult open(ComPtr<IMMDeviceEnumerator> enumerator, Source source);

    ~WasapiLoopbackStream() override;
    WasapiLoopbackStream(const WasapiLoopbackStream&) = delete;
    WasapiLoopbackStream& operator=(const WasapiLoopbackStream&) = delete;

    const AudioFormat& format() const override { return streamFormat; }
    uint32_t bufferFrames() const override { return frames; }
    const std::string& deviceName() const override { return name; }
    ReadResult read(int timeoutMs) override;
    ReleaseResult release() override;
    void wake() override;

    struct Key {
    private:
        friend class WasapiLoopbackStream;
        Key() = default;
    };
    WasapiLoopbackStream(Key, ComPtr<IMMDeviceEnumerator> enumerator, Source source);

private:
    std::optional<LoopbackFailure> setUp(OpenResult& result);
    // The loss a notification told of, if any.
    std::optional<ReadResult> notifiedLoss() const;

    const Source source;
    ComPtr<IMMDeviceEnumerator> enumerator;
    std::unique_ptr<EndpointNotifications> notifications;
    bool registered = false;
    std::shared_ptr<AutoResetEvent> samplesReady;
    std::shared_ptr<AutoResetEvent> wakeEvent;
    ComPtr<IMMDevice> device;
    korvel::os::CoTaskMemPtr<WAVEFORMATEX> mixFormat;
    // Declared after the events they signal, so that they go first.
    ComPtr<::IAudioClient> eventClient;
    ComPtr<::IAudioClient> streamClient;
    ComPtr<::IAudioCaptureClient> captureClient;

    std::string name;
    AudioFormat streamFormat;
    uint32_t frames = 0;
    UINT32 heldFrames = 0;
    bool draining = false;
};

}  // namespace korvel::audio_capture
