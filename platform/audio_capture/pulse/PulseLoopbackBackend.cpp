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
    std::shared_ptr<PulseContext> context;
    std::string sinkName;
    std::string monitorName;
    uint32_t rate = 0;
    uint8_t channels = 0;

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
    PulseContext* owner = nullptr;
};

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
    if (info && info->default_sink_name) {
        details->defaultSink = info->default_sink_name;
    }
    details->owner->signal();
}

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

// A record stream on the sink's monitor and the packet the caller holds.
class RecordStream {
public:
    RecordStream(std::shared_ptr<EndpointState> endpoint, uint32_t frameBytes)
        : m_endpoint(std::move(endpoint)), m_frameBytes(frameBytes) {}

    ~RecordStream() {
        if (!m_stream) {
            return;
        }
        PulseContext::Lock lock(*m_endpoint->context);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    HRESULT open(const pa_sample_spec& spec, uint32_t bufferFrames) {
        PulseContext& context = *m_endpoint->context;
        PulseContext::Lock lock(context);
        if (!context.isReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        pa_channel_map map;
        if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        m_stream = pa_stream_new(context.context(), "loopback", &spec, &map);
        if (!m_stream) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        pa_stream_set_state_callback(m_stream, &RecordStream::onState, this);
        pa_stream_set_read_callback(m_stream, &RecordStream::onRead, this);
        const uint32_t periodBytes =
            std::max<uint32_t>(1, spec.rate * PulseLoopbackBackend::PeriodMs / 1000) * m_frameBytes;
        pa_buffer_attr attributes;
        attributes.maxlength = std::max<uint32_t>(bufferFrames * m_frameBytes, periodBytes) * 4;
        attributes.fragsize = periodBytes;
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(m_stream, m_endpoint->monitorName.c_str(), &attributes,
                                     flags) < 0) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        pa_stream* stream = m_stream;
        context.waitUntil(
            [stream] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            PulseLoopbackBackend::ServerTimeoutMs);
        return pa_stream_get_state(m_stream) == PA_STREAM_READY ? S_OK
                                                                : AUDCLNT_E_DEVICE_INVALIDATED;
    }

    HRESULT setCorked(bool corked) {
        PulseContext& context = *m_endpoint->context;
        PulseContext::Lock lock(context);
        if (!isReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return context.finish(
                   pa_stream_cork(m_stream, corked ? 1 : 0, &RecordStream::onDone, &context),
                   PulseLoopbackBackend::ServerTimeoutMs)
                   ? S_OK
                   : AUDCLNT_E_DEVICE_INVALIDATED;
    }

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) {
        PulseContext::Lock lock(*m_endpoint->context);
        if (m_heldFrames > 0) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        for (;;) {
            if (!isReady()) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            const void* samples = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(m_stream, &samples, &bytes) < 0) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            if (bytes == 0) {
                *data = nullptr;
                *frames = 0;
                *flags = 0;
                return AUDCLNT_S_BUFFER_EMPTY;
            }
            const UINT32 packetFrames = static_cast<UINT32>(bytes / m_frameBytes);
            if (packetFrames == 0) {
                // Less than one frame: nothing a caller could use.
                pa_stream_drop(m_stream);
                continue;
            }
            const size_t packetBytes = static_cast<size_t>(packetFrames) * m_frameBytes;
            if (m_packet.size() < packetBytes) {
                m_packet.resize(packetBytes);
            }
            // The copy keeps the caller's samples valid even if the server goes
            // away before the packet is released.
            DWORD packetFlags = 0;
            if (samples) {
                std::memcpy(m_packet.data(), samples, packetBytes);
            } else {
                std::memset(m_packet.data(), 0, packetBytes);
                packetFlags |= AUDCLNT_BUFFERFLAGS_SILENT;
            }
            m_heldFrames = packetFrames;
            *data = m_packet.data();
            *frames = packetFrames;
            *flags = packetFlags;
            return S_OK;
        }
    }

    HRESULT releaseBuffer(UINT32 frames) {
        PulseContext::Lock lock(*m_endpoint->context);
        if (m_heldFrames == 0) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        if (frames == 0) {
            // Kept: the next getBuffer peeks the same packet again.
            m_heldFrames = 0;
            return S_OK;
        }
        if (frames != m_heldFrames) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        m_heldFrames = 0;
        if (!isReady() || pa_stream_drop(m_stream) < 0) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return S_OK;
    }

private:
    // With the lock held.
    bool isReady() const {
        return m_stream && m_endpoint->context->isReady() &&
               pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }

    static void onState(pa_stream* stream, void* self) {
        auto* record = static_cast<RecordStream*>(self);
        record->m_endpoint->context->signal();
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // Wake the capture thread so it sees the failure.
            record->m_endpoint->notifyPeriod();
        }
    }
    static void onRead(pa_stream*, size_t, void* self) {
        static_cast<RecordStream*>(self)->m_endpoint->notifyPeriod();
    }
    static void onDone(pa_stream*, int, void* context) {
        static_cast<PulseContext*>(context)->signal();
    }

    std::shared_ptr<EndpointState> m_endpoint;
    uint32_t m_frameBytes;
    pa_stream* m_stream = nullptr;
    std::vector<BYTE> m_packet;
    UINT32 m_heldFrames = 0;
};

class PulseCaptureClient : public IAudioCaptureClient {
public:
    explicit PulseCaptureClient(std::shared_ptr<RecordStream> stream)
        : m_stream(std::move(stream)) {}

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) override {
        if (!data || !frames || !flags) {
            return E_POINTER;
        }
        return m_stream->getBuffer(data, frames, flags);
    }
    HRESULT releaseBuffer(UINT32 frames) override { return m_stream->releaseBuffer(frames); }

private:
    std::shared_ptr<RecordStream> m_stream;
};

class PulseAudioClient : public IAudioClient {
public:
    explicit PulseAudioClient(std::shared_ptr<EndpointState> endpoint)
        : m_endpoint(std::move(endpoint)) {}

    ~PulseAudioClient() override { stop(); }

    HRESULT getMixFormat(WaveFormatBlock* format) override {
        if (!format) {
            return E_POINTER;
        }
        if (!contextReady()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Shared mode mixes in 32-bit float at the sink's rate and channels.
        *format = makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, m_endpoint->rate,
                                           m_endpoint->channels, 32);
        return *format ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags, ReferenceTime bufferDuration,
                       ReferenceTime /*periodicity*/, const WAVEFORMATEX* format) override {
        if (!format) {
            return E_POINTER;
        }
        if (m_initialized) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        if (shareMode != AUDCLNT_SHAREMODE_SHARED) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        pa_sample_spec spec;
        spec.rate = format->nSamplesPerSec;
        spec.channels = static_cast<uint8_t>(format->nChannels);
        if (!sampleFormatOf(*format, &spec.format) || format->nChannels == 0 ||
            format->nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        const ReferenceTime period = HundredNsPerSecond * PulseLoopbackBackend::PeriodMs / 1000;
        const ReferenceTime duration = std::max(bufferDuration, period);
        m_bufferFrames = static_cast<UINT32>(duration * spec.rate / HundredNsPerSecond);
        m_flags = streamFlags;
        if (streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) {
            auto stream = std::make_shared<RecordStream>(
                m_endpoint, static_cast<uint32_t>(pa_frame_size(&spec)));
            const HRESULT opened = stream->open(spec, m_bufferFrames);
            if (FAILED(opened)) {
                return opened;
            }
            m_stream = stream;
        }
        m_initialized = true;
        return S_OK;
    }

    HRESULT getBufferSize(UINT32* frames) override {
        if (!frames) {
            return E_POINTER;
        }
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        *frames = m_bufferFrames;
        return S_OK;
    }

    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> event) override {
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!(m_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) {
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        }
        if (!event) {
            return E_INVALIDARG;
        }
        m_event = std::move(event);
        return S_OK;
    }

    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override {
        if (!client) {
            return E_POINTER;
        }
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!m_stream) {
            // Only a loopback stream delivers packets.
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *client = std::make_shared<PulseCaptureClient>(m_stream);
        return S_OK;
    }

    HRESULT start() override {
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (m_started) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        if ((m_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && !m_event) {
            return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        }
        if (m_stream) {
            const HRESULT uncorked = m_stream->setCorked(false);
            if (FAILED(uncorked)) {
                return uncorked;
            }
        }
        if (m_event) {
            m_endpoint->addPeriodEvent(m_event);
        }
        m_started = true;
        return S_OK;
    }

    HRESULT stop() override {
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!m_started) {
            return S_FALSE;
        }
        m_started = false;
        if (m_event) {
            m_endpoint->removePeriodEvent(m_event);
        }
        return m_stream ? m_stream->setCorked(true) : S_OK;
    }

private:
    bool contextReady() const {
        PulseContext::Lock lock(*m_endpoint->context);
        return m_endpoint->context->isReady();
    }

    std::shared_ptr<EndpointState> m_endpoint;
    bool m_initialized = false;
    bool m_started = false;
    DWORD m_flags = 0;
    UINT32 m_bufferFrames = 0;
    std::shared_ptr<AutoResetEvent> m_event;
    std::shared_ptr<RecordStream> m_stream;
};

class PulseEndpoint : public IAudioEndpoint {
public:
    explicit PulseEndpoint(std::shared_ptr<EndpointState> state) : m_state(std::move(state)) {}

    HRESULT getState(DWORD* state) override {
        if (!state) {
            return E_POINTER;
        }
        PulseContext& context = *m_state->context;
        PulseContext::Lock lock(context);
        const bool present = context.isReady() && querySink(context, m_state->sinkName).found;
        *state = present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

    HRESULT activate(std::shared_ptr<IAudioClient>* client) override {
        if (!client) {
            return E_POINTER;
        }
        *client = std::make_shared<PulseAudioClient>(m_state);
        return S_OK;
    }

private:
    std::shared_ptr<EndpointState> m_state;
};

class PulseDeviceEnumerator : public IDeviceEnumerator {
public:
    HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole /*role*/,
                                    std::shared_ptr<IAudioEndpoint>* endpoint) override {
        if (!endpoint) {
            return E_POINTER;
        }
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
            PulseContext::Lock lock(*context);
            ServerDetails server;
            server.owner = context.get();
            context->finish(pa_context_get_server_info(context->context(), &onServerInfo, &server),
                            PulseLoopbackBackend::ServerTimeoutMs);
            if (server.defaultSink.empty()) {
                return E_NOTFOUND;
            }
            const SinkDetails sink = querySink(*context, server.defaultSink);
            if (!sink.found || sink.monitorName.empty()) {
                return E_NOTFOUND;
            }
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
    if (taskIndex) {
        ++*taskIndex;
    }
    return std::make_unique<UnmanagedSchedulerTask>();
}

}  // namespace korvel::audio_capture
