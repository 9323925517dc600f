/*
 * Records what the default sink plays and hands it out one packet at a time. open() makes a
 * connection and an event, then connect() finds the sink, subscribes to server changes and starts
 * the recording. From then on the main loop's thread only sets flags and the event, while the
 * reader's thread fetches samples in read() and gives them back in release(). Both sides share the
 * stream's state under the main loop's lock. Each packet must be released before the next read,
 * and once a loss is flagged the stream stays lost.
 */
#include "platform/audio_capture/pulse/PulseLoopbackStream.h"

#include <algorithm>
#include <cstring>

#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"

namespace korvel::audio_capture {

namespace {

constexpr const char* ClientName = "korvel Capture";
// The limit applies to each wait separately. Opening can wait five times in a row (connection,
// server details, sink details, subscription, stream), so a server that answers each step late can
// hold open() for about 10 s.
constexpr int Timeout = PulseLoopbackBackend::ServerTimeoutMs;

// Lives on connect()'s stack while the server answers. That works because finish() cancels a query
// that runs out of time, so no late callback writes to it.
struct ServerDetails {
    std::string defaultSink;
    PulseContext* owner = nullptr;
};

void onServerDetails(pa_context*, const pa_server_info* info, void* userdata) {
    auto* details = static_cast<ServerDetails*>(userdata);
    // A failed query comes with a null info and leaves the name empty, which connect() takes as no
    // default device. The signal below is sent either way, so the waiter need not sit out its
    // timeout.
    if (info && info->default_sink_name) {
        details->defaultSink = info->default_sink_name;
    }
    details->owner->signal();
}

struct SinkDetails {
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string monitorName;
    std::string description;
    uint32_t rate = 0;
    uint8_t channels = 0;
    PulseContext* owner = nullptr;
};

void onSinkDetails(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* details = static_cast<SinkDetails*>(userdata);
    // A lookup by name calls back once with the sink and once more with eol set and no sink. The
    // second call must leave the stored details alone.
    if (info && eol == 0) {
        details->found = true;
        details->index = info->index;
        details->monitorName = info->monitor_source_name ? info->monitor_source_name : "";
        details->description = info->description ? info->description : "";
        details->rate = info->sample_spec.rate;
        details->channels = info->sample_spec.channels;
    }
    details->owner->signal();
}

// Just wakes finish(), which reads the outcome from the operation's own state.
void onSuccess(pa_context*, int, void* context) {
    static_cast<PulseContext*>(context)->signal();
}

OpenResult failed(LoopbackStep step, HRESULT code) {
    OpenResult result;
    result.failure = {step, code};
    return result;
}

}  // namespace

OpenResult PulseLoopbackStream::open() {
    // A server that cannot be reached is a system without a playback device.
    std::shared_ptr<PulseContext> context = PulseContext::connect(ClientName, Timeout);
    if (!context) {
        return failed(LoopbackStep::DefaultDevice, codes::NotFound);
    }
    std::shared_ptr<AutoResetEvent> signal = AutoResetEvent::create();
    if (!signal) {
        return failed(LoopbackStep::SamplesEvent, 0);
    }
    auto stream = std::make_unique<PulseLoopbackStream>(Key(), context, std::move(signal));
    std::optional<LoopbackFailure> failure;
    {
        // Held for connect() alone, whose waits let go of it so that callbacks can run. If
        // connecting fails, the stream is destroyed after the lock is released, and its destructor
        // takes the lock again.
        PulseContext::Lock lock(*context);
        failure = stream->connect();
    }
    if (failure) {
        return failed(failure->step, failure->code);
    }
    OpenResult result;
    result.stream = std::move(stream);
    return result;
}

PulseLoopbackStream::PulseLoopbackStream(Key, std::shared_ptr<PulseContext> connection,
                                         std::shared_ptr<AutoResetEvent> wakeUp)
    : context(std::move(connection)), signal(std::move(wakeUp)) {}

// Callbacks hold a plain pointer to this object, so they are detached and the pending query is
// cancelled under the lock, before any member goes away. A finished query still holds a reference
// and needs the unref as well.
PulseLoopbackStream::~PulseLoopbackStream() {
    {
        PulseContext::Lock lock(*context);
        pa_context_set_subscribe_callback(context->context(), nullptr, nullptr);
        if (serverQuery) {
            if (pa_operation_get_state(serverQuery) == PA_OPERATION_RUNNING) {
                pa_operation_cancel(serverQuery);
            }
            pa_operation_unref(serverQuery);
        }
        if (paStream) {
            pa_stream_set_state_callback(paStream, nullptr, nullptr);
            pa_stream_set_read_callback(paStream, nullptr, nullptr);
            pa_stream_disconnect(paStream);
            pa_stream_unref(paStream);
        }
    }
    // The connection goes after the stream (its own destructor takes the lock).
    context.reset();
}

std::optional<LoopbackFailure> PulseLoopbackStream::connect() {
    pa_context* connection = context->context();
    ServerDetails server;
    server.owner = context.get();
    // The result of the wait is not needed: after a timeout or an error the name is still empty,
    // and the next check covers every case.
    context->finish(pa_context_get_server_info(connection, &onServerDetails, &server), Timeout);
    if (server.defaultSink.empty()) {
        return LoopbackFailure{LoopbackStep::DefaultDevice, codes::NotFound};
    }
    SinkDetails sink;
    sink.owner = context.get();
    context->finish(pa_context_get_sink_info_by_name(connection, server.defaultSink.c_str(),
                                                     &onSinkDetails, &sink),
                    Timeout);
    if (!sink.found || sink.monitorName.empty()) {
        return LoopbackFailure{LoopbackStep::DefaultDevice, codes::NotFound};
    }
    sinkName = server.defaultSink;
    sinkIndex = sink.index;
    // What users see, and what tells two sinks of one kind apart.
    name = sink.description.empty() ? sinkName : sink.description + " (" + sinkName + ")";

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = sink.rate;
    spec.channels = sink.channels;
    pa_channel_map map;
    // Rejects a rate or channel count that PulseAudio does not support, such as 0 channels. For
    // counts without a standard layout, the extended map fills the remaining channels with
    // auxiliary positions.
    if (!pa_sample_spec_valid(&spec) ||
        !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
        return LoopbackFailure{LoopbackStep::InitializeStream, codes::UnsupportedFormat};
    }
    streamFormat = AudioFormat{spec.rate, spec.channels, 16, SampleEncoding::Integer};
    // 100 ms of sound: at 48000 Hz, 48000 * 100 / 1000 = 4800 frames.
    frames = spec.rate * PulseLoopbackBackend::BufferMs / 1000;

    // Changes of the default sink, and the end of ours.
    pa_context_set_subscribe_callback(connection, &PulseLoopbackStream::onEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    // Done before the recording starts, so a sink that vanishes during the opening already sets
    // its flag, and the first read reports the loss.
    if (!context->finish(pa_context_subscribe(connection, mask, &onSuccess, context.get()),
                         Timeout)) {
        return LoopbackFailure{LoopbackStep::InitializeStream, codes::DeviceInvalidated};
    }

    paStream = pa_stream_new(connection, "loopback", &spec, &map);
    if (!paStream) {
        return LoopbackFailure{LoopbackStep::InitializeStream, codes::UnsupportedFormat};
    }
    pa_stream_set_state_callback(paStream, &PulseLoopbackStream::onStreamState, this);
    pa_stream_set_read_callback(paStream, &PulseLoopbackStream::onRead, this);
    const uint32_t frameBytes = streamFormat.frameBytes();
    // One period in bytes: at 48000 Hz in stereo, 480 frames of 4 bytes are 1920. The minimum of
    // one frame matters below 100 Hz, where the division gives 0.
    const uint32_t periodBytes =
        std::max<uint32_t>(1, spec.rate * PulseLoopbackBackend::PeriodMs / 1000) * frameBytes;
    pa_buffer_attr attributes;
    // Four times the 100 ms buffer, so a late reader has room before sound is dropped: 4800 frames
    // * 4 bytes * 4 = 76800 bytes in the example above.
    attributes.maxlength = std::max<uint32_t>(frames * frameBytes, periodBytes) * 4;
    attributes.fragsize = periodBytes;
    // This field and the next two concern playback only; -1 leaves them to the server.
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // Not moved to another sink's monitor when ours goes: that is a loss the owner sees.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(paStream, sink.monitorName.c_str(), &attributes, flags) < 0) {
        return LoopbackFailure{LoopbackStep::InitializeStream, codes::DeviceInvalidated};
    }
    pa_stream* opening = paStream;
    // onStreamState() signals the main loop on each change, which makes this wait test the state
    // again. It also ends on a failed stream or a timeout, hence the ready() check after it.
    context->waitUntil(
        [opening] {
            const pa_stream_state_t state = pa_stream_get_state(opening);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        Timeout);
    if (!ready()) {
        return LoopbackFailure{LoopbackStep::InitializeStream, codes::DeviceInvalidated};
    }
    // Room for 100 ms up front, so ordinary packets of about one period need no allocation in
    // read().
    packet.reserve(static_cast<size_t>(frames) * frameBytes);
    return std::nullopt;
}

// Needs the main loop's lock. The connection is checked too, so a lost server counts as a lost
// stream.
bool PulseLoopbackStream::ready() const {
    return paStream && context->isReady() && pa_stream_get_state(paStream) == PA_STREAM_READY;
}

ReadResult PulseLoopbackStream::read(int timeoutMs) {
    // Several arrivals may merge into one setting of the event. After a packet, the next read
    // therefore skips the wait and looks for more; once the queue is empty it returns Timeout at
    // once, and the read after that waits again. The wait's own result is ignored, because the
    // state below decides.
    if (!draining) {
        signal->wait(timeoutMs);
    }
    PulseContext::Lock lock(*context);
    ReadResult result;
    draining = false;
    // Peeking again before the drop would return the same fragment, so a read with a packet still
    // held is refused.
    if (heldFrames > 0) {
        result.status = ReadStatus::Failed;
        result.failure = {LoopbackStep::ReadPacket, E_FAIL};
        return result;
    }
    // Tested before the default change: when the default sink is removed, the server usually names
    // another one as well, and the removal is the loss to report.
    if (sinkRemoved || !ready()) {
        result.status = ReadStatus::Lost;
        result.loss = LossReason::DeviceLost;
        result.failure = {LoopbackStep::ReadPacket, codes::DeviceInvalidated};
        return result;
    }
    // No call failed here, so the failure keeps its code 0.
    if (defaultChanged) {
        result.status = ReadStatus::Lost;
        result.loss = LossReason::DefaultDeviceChanged;
        return result;
    }
    const uint32_t frameBytes = streamFormat.frameBytes();
    for (;;) {
        const void* samples = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(paStream, &samples, &bytes) < 0) {
            result.status = ReadStatus::Lost;
            result.failure = {LoopbackStep::ReadPacket, codes::DeviceInvalidated};
            return result;
        }
        // Zero bytes means an empty queue, with nothing to drop. A hole also has null samples, but
        // its byte count is above zero.
        if (bytes == 0) {
            result.status = ReadStatus::Timeout;
            return result;
        }
        // Rounds down to whole frames: 1920 bytes at 4 bytes a frame give 480.
        const auto packetFrames = static_cast<uint32_t>(bytes / frameBytes);
        if (packetFrames == 0) {
            // Less than one frame: nothing a reader could use.
            pa_stream_drop(paStream);
            continue;
        }
        const size_t packetBytes = static_cast<size_t>(packetFrames) * frameBytes;
        if (packet.size() < packetBytes) {
            packet.resize(packetBytes);
        }
        // No samples: a hole in the recording, read as silence after a gap.
        const bool hole = samples == nullptr;
        if (!hole) {
            std::memcpy(packet.data(), samples, packetBytes);
        }
        // The fragment stays at the head of the library's queue until release() drops it; this
        // count is what marks it as held.
        heldFrames = packetFrames;
        draining = true;
        result.status = ReadStatus::Frames;
        result.packet.samples = packet.data();
        result.packet.frames = packetFrames;
        result.packet.silent = hole;
        result.packet.discontinuity = hole;
        return result;
    }
}

ReleaseResult PulseLoopbackStream::release() {
    PulseContext::Lock lock(*context);
    ReleaseResult result;
    // With nothing held this reports success and drops nothing, so a repeated release cannot
    // discard a packet that was never read.
    if (heldFrames == 0) {
        return result;
    }
    // Cleared even if the drop fails, so that the next read reports the loss instead of refusing
    // because of a held packet.
    heldFrames = 0;
    if (!ready() || pa_stream_drop(paStream) < 0) {
        result.released = false;
        result.lost = true;
        result.failure = {LoopbackStep::ReleasePacket, codes::DeviceInvalidated};
    }
    return result;
}

// Takes no lock. A waiting read returns early, usually with Timeout; if none is waiting, the event
// stays set for the next read that waits.
void PulseLoopbackStream::wake() {
    signal->set();
}

void PulseLoopbackStream::onStreamState(pa_stream*, void* self) {
    auto* stream = static_cast<PulseLoopbackStream*>(self);
    // For connect(), which waits on the main loop while the stream opens.
    stream->context->signal();
    // A failed stream wakes its reader, who then sees the loss.
    stream->signal->set();
}

void PulseLoopbackStream::onRead(pa_stream*, size_t, void* self) {
    static_cast<PulseLoopbackStream*>(self)->signal->set();
}

void PulseLoopbackStream::onEvent(pa_context* connection, pa_subscription_event_type_t type,
                                  uint32_t index, void* self) {
    auto* stream = static_cast<PulseLoopbackStream*>(self);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A removal event identifies the sink by index alone, which is why connect() keeps the index
    // beside the name. Other sinks may come and go without effect.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == stream->sinkIndex) {
        stream->sinkRemoved = true;
        stream->signal->set();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The default sink may have changed: ask which it is now.
        if (stream->serverQuery) {
            // Just the newest query counts: an older one still running is cancelled so that its
            // answer cannot arrive, and its reference is released before the pointer is
            // overwritten.
            if (pa_operation_get_state(stream->serverQuery) == PA_OPERATION_RUNNING) {
                pa_operation_cancel(stream->serverQuery);
            }
            pa_operation_unref(stream->serverQuery);
        }
        stream->serverQuery =
            pa_context_get_server_info(connection, &PulseLoopbackStream::onServerInfo, stream);
    }
}

void PulseLoopbackStream::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* stream = static_cast<PulseLoopbackStream*>(self);
    // Server events also come for other changes, so the names are compared. The flag is never
    // cleared: if the default moves away and back, the stream is still lost.
    if (info && info->default_sink_name && stream->sinkName != info->default_sink_name) {
        stream->defaultChanged = true;
        stream->signal->set();
    }
}

}  // namespace korvel::audio_capture
