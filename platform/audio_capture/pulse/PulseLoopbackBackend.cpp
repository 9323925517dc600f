/*
 * Records what the default PulseAudio sink plays, through a WASAPI-style chain of enumerator,
 * endpoint, audio client and capture client. The enumerator connects, looks up the sink and fills
 * an EndpointState, which the endpoint, its clients and their streams share. With the loopback
 * flag, initialize() opens a corked RecordStream on the sink's monitor; start() uncorks it and
 * lists the client's event. Arriving data sets the listed events from the loop thread, and the
 * caller then takes packets with getBuffer() and gives them back with releaseBuffer(). PulseAudio
 * calls on the connection and its streams are made with the context's lock held.
 */
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture/pulse/PulseContext.h"

namespace korvel::audio_capture {

namespace {

constexpr const char* ClientName = "korvel Capture";
constexpr ReferenceTime HundredNsPerSecond = 10000000;

// What the endpoint and its clients share: the connection, the sink, and the
// events of the started event-driven clients, which the sink's recorded
// periods set.
struct EndpointState {
    // The endpoint, its clients and their streams all hold this state, so the connection stays
    // open until the last of them is gone.
    std::shared_ptr<PulseContext> context;
    std::string sinkName;
    std::string monitorName;
    uint32_t rate = 0;
    uint8_t channels = 0;

    // Guards periodEvents only; the other fields are filled in before the state is shared and stay
    // unchanged. Callbacks take this mutex while the main-loop lock is held, so taking the
    // main-loop lock under this mutex could deadlock.
    std::mutex eventsMutex;
    std::vector<std::shared_ptr<AutoResetEvent>> periodEvents;

    void addPeriodEvent(const std::shared_ptr<AutoResetEvent>& event) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        periodEvents.push_back(event);
    }
    void removePeriodEvent(const std::shared_ptr<AutoResetEvent>& event) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        periodEvents.erase(std::remove(periodEvents.begin(), periodEvents.end(), event),
                           periodEvents.end());
    }
    void notifyPeriod() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        for (const auto& event : periodEvents) {
            event->set();
        }
    }
};

struct SinkDetails {
    bool found = false;
    std::string monitorName;
    uint32_t rate = 0;
    uint8_t channels = 0;
    // Must be set before the request is sent, because the callback uses it without a check.
    PulseContext* owner = nullptr;
};

// Runs on the loop thread: once with the sink and eol 0, then once more with a null info to mark
// the end, or with a negative eol on an error. The strings belong to the library and last only for
// the call, so they are copied.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* details = static_cast<SinkDetails*>(userdata);
    if (info && eol == 0) {
        details->found = true;
        details->monitorName = info->monitor_source_name ? info->monitor_source_name : "";
        details->rate = info->sample_spec.rate;
        details->channels = info->sample_spec.channels;
    }
    details->owner->signal();
}

// With the lock held.
SinkDetails querySink(PulseContext& context, const std::string& name) {
    // The callback can write to this local because finish() returns only once the operation has
    // ended or been cancelled. finish()'s own result is not needed: an unknown name or a failed
    // request leaves `found` false.
    SinkDetails details;
    details.owner = &context;
    context.finish(
        pa_context_get_sink_info_by_name(context.context(), name.c_str(), &onSinkInfo, &details),
        PulseLoopbackBackend::ServerTimeoutMs);
    return details;
}

struct ServerDetails {
    std::string defaultSink;
    PulseContext* owner = nullptr;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* details = static_cast<ServerDetails*>(userdata);
    // Without a default sink the name stays empty, which the enumerator reports as E_NOTFOUND.
    if (info && info->default_sink_name) {
        details->defaultSink = info->default_sink_name;
    }
    details->owner->signal();
}

// Translates the caller's wave format into PulseAudio's sample format. For an extensible format
// the sub-format decides, not the tag: an extensible float format of 32 bits becomes
// WAVE_FORMAT_IEEE_FLOAT here and then PA_SAMPLE_FLOAT32LE. Float of another width, or PCM of a
// width not listed, gives false and leaves `result` unwritten.
bool sampleFormatOf(const WAVEFORMATEX& format, pa_sample_format_t* result) {
    WORD tag = format.wFormatTag;
    if (const WAVEFORMATEXTENSIBLE* extensible = asExtensible(&format)) {
        if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            tag = WAVE_FORMAT_PCM;
        } else if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            tag = WAVE_FORMAT_IEEE_FLOAT;
        } else {
            return false;
        }
    }
    if (tag == WAVE_FORMAT_PCM) {
        switch (format.wBitsPerSample) {
            case 8:
                *result = PA_SAMPLE_U8;
                return true;
            case 16:
                *result = PA_SAMPLE_S16LE;
                return true;
            case 24:
                *result = PA_SAMPLE_S24LE;
                return true;
            case 32:
                *result = PA_SAMPLE_S32LE;
                return true;
            default:
                return false;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) {
        *result = PA_SAMPLE_FLOAT32LE;
        return true;
    }
    return false;
}

// A record paStream on the sink's monitor and the packet the caller holds.
class RecordStream {
public:
    RecordStream(std::shared_ptr<EndpointState> endpoint, uint32_t frameBytes)
        : endpoint(std::move(endpoint)), frameBytes(frameBytes) {}

    // The callbacks are removed before the disconnect, since they carry `this` and the disconnect
    // itself changes the stream's state. When open() failed before creating a stream there is
    // nothing to undo.
    ~RecordStream() {
        if (!paStream) {
            return;
        }
        PulseContext::Lock lock(*endpoint->context);
        pa_stream_set_state_callback(paStream, nullptr, nullptr);
        pa_stream_set_read_callback(paStream, nullptr, nullptr);
        pa_stream_disconnect(paStream);
        pa_stream_unref(paStream);
    }

    // Creates the stream and waits until the server has accepted or refused it. A failure after
    // pa_stream_new() leaves paStream set, and the destructor cleans it up.
    HRESULT open(const pa_sample_spec& spec, uint32_t bufferFrames) {
        PulseContext& context = *endpoint->context;
        PulseContext::Lock lock(context);
        if (!context.isReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        pa_channel_map map;
        // The "extend" form also accepts channel counts for which the WAVEEX order has no standard
        // layout.
        if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        paStream = pa_stream_new(context.context(), "loopback", &spec, &map);
        if (!paStream) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        pa_stream_set_state_callback(paStream, &RecordStream::onState, this);
        pa_stream_set_read_callback(paStream, &RecordStream::onRead, this);
        // One period in bytes: 48000 Hz * 10 ms / 1000 is 480 frames, and at 8 bytes a frame 3840
        // bytes. Rates below 100 Hz would round down to no frames, hence the minimum of one.
        const uint32_t periodBytes =
            std::max<uint32_t>(1, spec.rate * PulseLoopbackBackend::PeriodMs / 1000) * frameBytes;
        pa_buffer_attr attributes;
        // Lets the server keep four times the larger of the client's buffer and one period for a
        // slow reader, so 15360 bytes when both are 3840.
        attributes.maxlength = std::max<uint32_t>(bufferFrames * frameBytes, periodBytes) * 4;
        attributes.fragsize = periodBytes;
        // The next three fields concern playback streams only; -1 leaves them to the server.
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        // ADJUST_LATENCY asks the server to fit the source's latency to fragsize, so that data
        // comes at about the period's pace. START_CORKED holds the sound back until start().
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(paStream, endpoint->monitorName.c_str(), &attributes, flags) <
            0) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        pa_stream* opening = paStream;
        // The result is not needed, as the state is read again below under the same lock. A failed
        // stream also ends the wait, so a refusal returns without using up the timeout.
        context.waitUntil(
            [opening] {
                const pa_stream_state_t state = pa_stream_get_state(opening);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            PulseLoopbackBackend::ServerTimeoutMs);
        return pa_stream_get_state(paStream) == PA_STREAM_READY ? S_OK
                                                                : AUDCLNT_E_DEVICE_INVALIDATED;
    }

    // Pauses or resumes the recording and waits for the server's answer, so it can block the
    // caller for up to ServerTimeoutMs. A timeout and a request that could not be made both come
    // back as AUDCLNT_E_DEVICE_INVALIDATED.
    HRESULT setCorked(bool corked) {
        PulseContext& context = *endpoint->context;
        PulseContext::Lock lock(context);
        if (!isReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return context.finish(
                   pa_stream_cork(paStream, corked ? 1 : 0, &RecordStream::onDone, &context),
                   PulseLoopbackBackend::ServerTimeoutMs)
                   ? S_OK
                   : AUDCLNT_E_DEVICE_INVALIDATED;
    }

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) {
        PulseContext::Lock lock(*endpoint->context);
        // One packet at a time: handing out a second would overwrite the memory the caller is
        // still reading.
        if (heldFrames > 0) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        for (;;) {
            if (!isReady()) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            const void* samples = nullptr;
            size_t bytes = 0;
            // Peeking does not consume the data. It stays at the head of the stream's queue until
            // releaseBuffer() drops it.
            if (pa_stream_peek(paStream, &samples, &bytes) < 0) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            if (bytes == 0) {
                *data = nullptr;
                *frames = 0;
                *flags = 0;
                return AUDCLNT_S_BUFFER_EMPTY;
            }
            // Counts whole frames only: 3840 bytes at 8 bytes a frame give 480. The bytes of an
            // incomplete last frame are not copied and go when the packet is dropped.
            const UINT32 packetFrames = static_cast<UINT32>(bytes / frameBytes);
            if (packetFrames == 0) {
                // Less than one frame: nothing a caller could use.
                pa_stream_drop(paStream);
                continue;
            }
            const size_t packetBytes = static_cast<size_t>(packetFrames) * frameBytes;
            // The buffer grows but does not shrink, so once it fits the largest packet no more
            // memory is allocated on the capture path.
            if (packet.size() < packetBytes) {
                packet.resize(packetBytes);
            }
            // The copy keeps the caller's samples valid even if the server goes
            // away before the packet is released.
            DWORD packetFlags = 0;
            // Null samples with a size above zero mean a hole in the recording. It is passed on at
            // its full length, as zero bytes with the silent flag, so the caller's frame count
            // keeps up with time.
            if (samples) {
                std::memcpy(packet.data(), samples, packetBytes);
            } else {
                std::memset(packet.data(), 0, packetBytes);
                packetFlags |= AUDCLNT_BUFFERFLAGS_SILENT;
            }
            heldFrames = packetFrames;
            *data = packet.data();
            *frames = packetFrames;
            *flags = packetFlags;
            return S_OK;
        }
    }

    // Takes back the held packet whole or not at all. With 480 frames held, 480 consumes them, 0
    // puts them back, and 240 is refused and leaves the packet held, so the caller can try again.
    HRESULT releaseBuffer(UINT32 frames) {
        PulseContext::Lock lock(*endpoint->context);
        if (heldFrames == 0) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        if (frames == 0) {
            // Kept: the next getBuffer peeks the same packet again.
            heldFrames = 0;
            return S_OK;
        }
        if (frames != heldFrames) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        // Cleared before the drop, so that after a lost connection the next getBuffer() reports
        // the invalid device and not a call out of order.
        heldFrames = 0;
        if (!isReady() || pa_stream_drop(paStream) < 0) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return S_OK;
    }

private:
    // With the lock held.
    bool isReady() const {
        // The null test comes first because paStream is null until open() has created it.
        return paStream && endpoint->context->isReady() &&
               pa_stream_get_state(paStream) == PA_STREAM_READY;
    }

    // Runs on the loop thread with the lock held. The signal wakes open(), which waits for the
    // stream to settle.
    static void onState(pa_stream* stream, void* self) {
        auto* record = static_cast<RecordStream*>(self);
        record->endpoint->context->signal();
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // Wake the capture thread so it sees the failure.
            record->endpoint->notifyPeriod();
        }
    }
    // The byte count is ignored because getBuffer() peeks for itself; this only wakes the started
    // event-driven clients.
    static void onRead(pa_stream*, size_t, void* self) {
        static_cast<RecordStream*>(self)->endpoint->notifyPeriod();
    }
    static void onDone(pa_stream*, int, void* context) {
        static_cast<PulseContext*>(context)->signal();
    }

    std::shared_ptr<EndpointState> endpoint;
    // Must not be zero, since getBuffer() divides by it; initialize() takes it from a sample spec
    // it has already validated.
    uint32_t frameBytes;
    pa_stream* paStream = nullptr;
    // The pointer given out by getBuffer() refers to this memory, so its contents must stay put
    // until the packet is released.
    std::vector<BYTE> packet;
    // Frames the caller holds now. Zero means none, which is why getBuffer() skips a packet with
    // no whole frame.
    UINT32 heldFrames = 0;
};

// Shares ownership of the stream, so it stays usable as an object after the audio client that made
// it is gone.
class PulseCaptureClient : public IAudioCaptureClient {
public:
    explicit PulseCaptureClient(std::shared_ptr<RecordStream> stream) : stream(std::move(stream)) {}

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) override {
        if (!data || !frames || !flags) {
            return E_POINTER;
        }
        return stream->getBuffer(data, frames, flags);
    }
    HRESULT releaseBuffer(UINT32 frames) override { return stream->releaseBuffer(frames); }

private:
    std::shared_ptr<RecordStream> stream;
};

// One client of the endpoint. initialize() must succeed once before the calls that set up, start
// or stop the stream. The fields have no lock of their own, so calls on one client must not
// overlap.
class PulseAudioClient : public IAudioClient {
public:
    explicit PulseAudioClient(std::shared_ptr<EndpointState> endpoint)
        : endpoint(std::move(endpoint)) {}

    // Takes the event off the shared list and corks the stream, which a remaining capture client
    // may still own. On a client that is not running, stop() returns early.
    ~PulseAudioClient() override { stop(); }

    HRESULT getMixFormat(WaveFormatBlock* format) override {
        if (!format) {
            return E_POINTER;
        }
        // The rate and channels below were stored when the endpoint was looked up, so a lost
        // connection would not show without this test.
        if (!contextReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Shared mode mixes in 32-bit float at the sink's rate and channels.
        *format = makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, endpoint->rate,
                                           endpoint->channels, 32);
        return *format ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags, ReferenceTime bufferDuration,
                       ReferenceTime /*periodicity*/, const WAVEFORMATEX* format) override {
        if (!format) {
            return E_POINTER;
        }
        if (initialized) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        if (shareMode != AUDCLNT_SHAREMODE_SHARED) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        pa_sample_spec spec;
        spec.rate = format->nSamplesPerSec;
        // Narrowed to 8 bits here, so the range test below looks at nChannels itself: 258 channels
        // would wrap to a valid-looking 2.
        spec.channels = static_cast<uint8_t>(format->nChannels);
        if (!sampleFormatOf(*format, &spec.format) || format->nChannels == 0 ||
            format->nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        // In units of 100 ns: 10000000 * 10 / 1000 is 100000, or 10 ms. A shorter requested
        // duration is raised to this. A request of 2000000 (200 ms) at 48000 Hz then gives a
        // buffer of 9600 frames.
        const ReferenceTime period = HundredNsPerSecond * PulseLoopbackBackend::PeriodMs / 1000;
        const ReferenceTime duration = std::max(bufferDuration, period);
        bufferFrames = static_cast<UINT32>(duration * spec.rate / HundredNsPerSecond);
        flags = streamFlags;
        // Without the loopback flag the client has no stream: it can still be started and stopped,
        // but getCaptureClient() refuses it.
        if (streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) {
            auto record = std::make_shared<RecordStream>(
                endpoint, static_cast<uint32_t>(pa_frame_size(&spec)));
            const HRESULT opened = record->open(spec, bufferFrames);
            // `initialized` is still false here, so the caller may try again, for example with
            // another format.
            if (FAILED(opened)) {
                return opened;
            }
            stream = std::move(record);
        }
        initialized = true;
        return S_OK;
    }

    HRESULT getBufferSize(UINT32* frames) override {
        if (!frames) {
            return E_POINTER;
        }
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        *frames = bufferFrames;
        return S_OK;
    }

    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> periodEvent) override {
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!(flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) {
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        }
        if (!periodEvent) {
            return E_INVALIDARG;
        }
        event = std::move(periodEvent);
        return S_OK;
    }

    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override {
        if (!client) {
            return E_POINTER;
        }
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!stream) {
            // Only a loopback stream delivers packets.
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *client = std::make_shared<PulseCaptureClient>(stream);
        return S_OK;
    }

    HRESULT start() override {
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (started) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        // An event-driven client without an event would start but never be woken.
        if ((flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && !event) {
            return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        }
        // Uncorking comes first because it can fail; the event is not listed yet, so there is
        // nothing to undo.
        if (stream) {
            const HRESULT uncorked = stream->setCorked(false);
            if (FAILED(uncorked)) {
                return uncorked;
            }
        }
        if (event) {
            endpoint->addPeriodEvent(event);
        }
        started = true;
        return S_OK;
    }

    HRESULT stop() override {
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!started) {
            return S_FALSE;
        }
        // Cleared before the server is asked, so the client counts as stopped even when corking
        // fails.
        started = false;
        if (event) {
            endpoint->removePeriodEvent(event);
        }
        return stream ? stream->setCorked(true) : S_OK;
    }

private:
    bool contextReady() const {
        PulseContext::Lock lock(*endpoint->context);
        return endpoint->context->isReady();
    }

    std::shared_ptr<EndpointState> endpoint;
    bool initialized = false;
    bool started = false;
    DWORD flags = 0;
    UINT32 bufferFrames = 0;
    std::shared_ptr<AutoResetEvent> event;
    std::shared_ptr<RecordStream> stream;
};

class PulseEndpoint : public IAudioEndpoint {
public:
    explicit PulseEndpoint(std::shared_ptr<EndpointState> state) : state(std::move(state)) {}

    // Asks the server anew on each call, so a sink that has since been removed shows up. A lost
    // connection is also reported as DEVICE_STATE_NOTPRESENT with S_OK, not as an error.
    HRESULT getState(DWORD* deviceState) override {
        if (!deviceState) {
            return E_POINTER;
        }
        PulseContext& context = *state->context;
        PulseContext::Lock lock(context);
        const bool present = context.isReady() && querySink(context, state->sinkName).found;
        *deviceState = present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

    HRESULT activate(std::shared_ptr<IAudioClient>* client) override {
        if (!client) {
            return E_POINTER;
        }
        *client = std::make_shared<PulseAudioClient>(state);
        return S_OK;
    }

private:
    std::shared_ptr<EndpointState> state;
};

class PulseDeviceEnumerator : public IDeviceEnumerator {
public:
    // Opens a new connection on each call, so endpoints from separate calls share neither
    // connection nor events. The role is ignored, as PulseAudio has a single default sink.
    HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole /*role*/,
                                    std::shared_ptr<IAudioEndpoint>* endpoint) override {
        if (!endpoint) {
            return E_POINTER;
        }
        // Loopback records the playing side, so there is no capture endpoint to offer.
        if (flow != eRender) {
            return E_NOTFOUND;
        }
        std::shared_ptr<PulseContext> context =
            PulseContext::connect(ClientName, PulseLoopbackBackend::ServerTimeoutMs);
        if (!context) {
            return E_NOTFOUND;
        }
        auto state = std::make_shared<EndpointState>();
        state->context = context;
        {
            // This block ends the lock before `state` and `context` can go away: PulseContext's
            // destructor takes the lock itself and then waits for the loop thread.
            PulseContext::Lock lock(*context);
            ServerDetails server;
            server.owner = context.get();
            context->finish(pa_context_get_server_info(context->context(), &onServerInfo, &server),
                            PulseLoopbackBackend::ServerTimeoutMs);
            if (server.defaultSink.empty()) {
                return E_NOTFOUND;
            }
            // The server's answer names only the default sink, so a second query fetches its
            // monitor, rate and channels.
            const SinkDetails sink = querySink(*context, server.defaultSink);
            if (!sink.found || sink.monitorName.empty()) {
                return E_NOTFOUND;
            }
            // The sink is fixed by name here; a later change of the server's default is not
            // followed.
            state->sinkName = server.defaultSink;
            state->monitorName = sink.monitorName;
            state->rate = sink.rate;
            state->channels = sink.channels;
        }
        *endpoint = std::make_shared<PulseEndpoint>(state);
        return S_OK;
    }
};

class UnmanagedSchedulerTask : public ISchedulerTask {
public:
    bool setPriorityCritical() override { return true; }
};

}  // namespace

HRESULT PulseLoopbackBackend::createDeviceEnumerator(
    std::shared_ptr<IDeviceEnumerator>* enumerator) {
    if (!enumerator) {
        return E_POINTER;
    }
    *enumerator = std::make_shared<PulseDeviceEnumerator>();
    return S_OK;
}

std::shared_ptr<AutoResetEvent> PulseLoopbackBackend::createEvent() {
    return AutoResetEvent::create();
}

std::unique_ptr<ISchedulerTask> PulseLoopbackBackend::registerThread(const char* /*taskName*/,
                                                                     DWORD* taskIndex) {
    // An index of 0 comes back as 1; a null pointer is accepted.
    if (taskIndex) {
        ++*taskIndex;
    }
    return std::make_unique<UnmanagedSchedulerTask>();
}

}  // namespace korvel::audio_capture
