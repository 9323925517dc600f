#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture/AutoResetEvent.h"
#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/audio_capture/pulse/PulseContext.h"

namespace korvel::audio_capture {

// The recording of the default sink's monitor, in 16-bit samples at the sink's rate and
// channels (the server converts), on a connection of its own. The stream may not move: when
// its sink goes away it fails, and that is a lost device; when the server names another
// default sink, or the server goes away, the stream is lost too, and its owner opens anew.
class PulseLoopbackStream : public LoopbackStream {
public:
    static OpenResult open();

    ~PulseLoopbackStream() override;
    PulseLoopbackStream(const PulseLoopbackStream&) = delete;
    PulseLoopbackStream& operator=(const PulseLoopbackStream&) = delete;

    const AudioFormat& format() const override { return streamFormat; }
    uint32_t bufferFrames() const override { return frames; }
    const std::string& deviceName() const override { return name; }
    ReadResult read(int timeoutMs) override;
    ReleaseResult release() override;
    void wake() override;

    struct Key {
    private:
        friend class PulseLoopbackStream;
        Key() = default;
    };
    PulseLoopbackStream(Key, std::shared_ptr<PulseContext> context,
                        std::shared_ptr<AutoResetEvent> signal);

private:
    // With the main loop's lock held: finds the default sink and records its monitor.
    std::optional<LoopbackFailure> connect();
    bool ready() const;

    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                        void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);

    std::shared_ptr<PulseContext> context;
    // Set by every packet that arrives, every change of the stream's or the server's state,
    // and wake(): what a read waits for.
    std::shared_ptr<AutoResetEvent> signal;
    pa_stream* paStream = nullptr;
    pa_operation* serverQuery = nullptr;

    std::string sinkName;
    uint32_t sinkIndex = PA_INVALID_INDEX;
    std::string name;
    AudioFormat streamFormat;
    uint32_t frames = 0;

    // Written by the main loop's callbacks, read by the reader, both with the lock held.
    bool defaultChanged = false;
    bool sinkRemoved = false;

    // The reader's: the packet it holds, copied so that its samples stay valid even if the
    // server goes away before it is released, and whether packets may still be waiting.
    std::vector<uint8_t> packet;
    uint32_t heldFrames = 0;
    bool draining = false;
};

}  // namespace korvel::audio_capture
