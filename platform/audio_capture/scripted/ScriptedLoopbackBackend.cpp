#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"

#include <chrono>
#include <cstdio>

namespace korvel::audio_capture {

struct ScriptedLoopbackBackend::State {
    using Packet = ScriptedLoopbackBackend::Packet;
    using InitializeCall = ScriptedLoopbackBackend::InitializeCall;
    using Results = ScriptedLoopbackBackend::Results;

    mutable std::mutex mutex;
    std::condition_variable changed;
    Results results;
    std::vector<BYTE> mixFormat;
    std::deque<HRESULT> getBufferFailures;
    std::deque<Packet> packets;
    bool packetHeld = false;
    std::vector<BYTE> heldBytes;
    std::vector<std::string> journal;
    std::vector<InitializeCall> initializeCalls;
    std::vector<UINT32> released;
    std::vector<std::shared_ptr<AutoResetEvent>> periodEvents;
    int activations = 0;
    int events = 0;

    // With the mutex held.
    void note(std::string line) {
        journal.push_back(std::move(line));
        changed.notify_all();
    }
    std::string name(int client) const { return "client" + std::to_string(client); }
    static std::string hex(DWORD value) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
        return text;
    }
};

namespace {

using State = ScriptedLoopbackBackend::State;
using Packet = ScriptedLoopbackBackend::Packet;
using InitializeCall = ScriptedLoopbackBackend::InitializeCall;

class ScriptedCaptureClient : public IAudioCaptureClient {
public:
    ScriptedCaptureClient(std::shared_ptr<State> state, int client, UINT32 frameBytes)
        : m_state(std::move(state)), m_client(client), m_frameBytes(frameBytes) {}

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".getBuffer");
        if (!m_state->getBufferFailures.empty()) {
            const HRESULT failure = m_state->getBufferFailures.front();
            m_state->getBufferFailures.pop_front();
            m_state->changed.notify_all();
            return failure;
        }
        if (m_state->packetHeld) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        if (m_state->packets.empty()) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        const Packet& packet = m_state->packets.front();
        m_state->heldBytes = packet.bytes;
        m_state->heldBytes.resize(static_cast<size_t>(packet.frames) * m_frameBytes, 0);
        m_state->packetHeld = true;
        *data = m_state->heldBytes.data();
        *frames = packet.frames;
        *flags = packet.flags;
        return S_OK;
    }

    HRESULT releaseBuffer(UINT32 frames) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".releaseBuffer " + std::to_string(frames));
        if (FAILED(m_state->results.releaseBuffer)) {
            return m_state->results.releaseBuffer;
        }
        if (!m_state->packetHeld) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        m_state->packetHeld = false;
        if (frames != 0) {
            if (frames != m_state->packets.front().frames) {
                return AUDCLNT_E_INVALID_SIZE;
            }
            m_state->packets.pop_front();
            m_state->released.push_back(frames);
        }
        m_state->changed.notify_all();
        return S_OK;
    }

private:
    std::shared_ptr<State> m_state;
    int m_client;
    UINT32 m_frameBytes;
};

class ScriptedAudioClient : public IAudioClient {
public:
    ScriptedAudioClient(std::shared_ptr<State> state, int client)
        : m_state(std::move(state)), m_client(client) {}

    ~ScriptedAudioClient() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        removeEvent();
    }

    HRESULT getMixFormat(WaveFormatBlock* format) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".getMixFormat");
        if (FAILED(m_state->results.getMixFormat)) {
            return m_state->results.getMixFormat;
        }
        *format = copyWaveFormat(*reinterpret_cast<const WAVEFORMATEX*>(m_state->mixFormat.data()));
        return S_OK;
    }

    HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags, ReferenceTime bufferDuration,
                       ReferenceTime periodicity, const WAVEFORMATEX* format) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".initialize flags=" + State::hex(streamFlags));
        InitializeCall call;
        call.client = m_client;
        call.shareMode = shareMode;
        call.streamFlags = streamFlags;
        call.bufferDuration = bufferDuration;
        call.periodicity = periodicity;
        if (format) {
            const auto* bytes = reinterpret_cast<const BYTE*>(format);
            call.format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
            m_frameBytes = static_cast<UINT32>(format->wBitsPerSample / 8) * format->nChannels;
        }
        const size_t index = m_state->initializeCalls.size();
        m_state->initializeCalls.push_back(std::move(call));
        const auto& results = m_state->results.initialize;
        if (index < results.size() && FAILED(results[index])) {
            return results[index];
        }
        m_flags = streamFlags;
        m_initialized = true;
        return S_OK;
    }

    HRESULT getBufferSize(UINT32* frames) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".getBufferSize");
        if (FAILED(m_state->results.getBufferSize)) {
            return m_state->results.getBufferSize;
        }
        *frames = m_state->results.bufferFrames;
        return S_OK;
    }

    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> event) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".setEventHandle");
        if (FAILED(m_state->results.setEventHandle)) {
            return m_state->results.setEventHandle;
        }
        if (!(m_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) {
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        }
        m_event = std::move(event);
        return S_OK;
    }

    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".getCaptureClient");
        if (FAILED(m_state->results.getCaptureClient)) {
            return m_state->results.getCaptureClient;
        }
        if (!(m_flags & AUDCLNT_STREAMFLAGS_LOOPBACK)) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *client = std::make_shared<ScriptedCaptureClient>(m_state, m_client, m_frameBytes);
        return S_OK;
    }

    HRESULT start() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".start");
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (m_event) {
            m_state->periodEvents.push_back(m_event);
        }
        return S_OK;
    }

    HRESULT stop() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(m_state->name(m_client) + ".stop");
        removeEvent();
        return m_initialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }

private:
    // With the mutex held.
    void removeEvent() {
        auto& events = m_state->periodEvents;
        for (auto it = events.begin(); it != events.end();) {
            it = (*it == m_event) ? events.erase(it) : it + 1;
        }
    }

    std::shared_ptr<State> m_state;
    int m_client;
    DWORD m_flags = 0;
    bool m_initialized = false;
    UINT32 m_frameBytes = 0;
    std::shared_ptr<AutoResetEvent> m_event;
};

class ScriptedEndpoint : public IAudioEndpoint {
public:
    explicit ScriptedEndpoint(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    HRESULT getState(DWORD* deviceState) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note("endpoint.getState");
        if (FAILED(m_state->results.getState)) {
            return m_state->results.getState;
        }
        *deviceState = m_state->results.deviceState;
        return S_OK;
    }

    HRESULT activate(std::shared_ptr<IAudioClient>* client) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const int number = ++m_state->activations;
        m_state->note("endpoint.activate " + m_state->name(number));
        const auto& results = m_state->results.activate;
        const size_t index = static_cast<size_t>(number - 1);
        if (index < results.size() && FAILED(results[index])) {
            return results[index];
        }
        *client = std::make_shared<ScriptedAudioClient>(m_state, number);
        return S_OK;
    }

private:
    std::shared_ptr<State> m_state;
};

class ScriptedEnumerator : public IDeviceEnumerator {
public:
    explicit ScriptedEnumerator(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                    std::shared_ptr<IAudioEndpoint>* endpoint) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note(std::string("enumerator.getDefaultAudioEndpoint ") +
                      (flow == eRender ? "render" : "capture") + " " +
                      (role == eConsole ? "console" : "other"));
        if (FAILED(m_state->results.getDefaultAudioEndpoint)) {
            return m_state->results.getDefaultAudioEndpoint;
        }
        *endpoint = std::make_shared<ScriptedEndpoint>(m_state);
        return S_OK;
    }

private:
    std::shared_ptr<State> m_state;
};

class ScriptedSchedulerTask : public ISchedulerTask {
public:
    explicit ScriptedSchedulerTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    ~ScriptedSchedulerTask() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note("scheduler.revert");
    }

    bool setPriorityCritical() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->note("scheduler.setPriorityCritical");
        return !m_state->results.setPriorityCriticalFails;
    }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace

ScriptedLoopbackBackend::ScriptedLoopbackBackend() : m_state(std::make_shared<State>()) {
    WaveFormatBlock format =
        makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32);
    setMixFormat(*format);
}

ScriptedLoopbackBackend::~ScriptedLoopbackBackend() = default;

void ScriptedLoopbackBackend::setResults(const Results& results) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->results = results;
}

void ScriptedLoopbackBackend::setMixFormat(const WAVEFORMATEX& format) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto* bytes = reinterpret_cast<const BYTE*>(&format);
    m_state->mixFormat.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format.cbSize);
}

void ScriptedLoopbackBackend::pushPacket(const Packet& packet) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->packets.push_back(packet);
}

void ScriptedLoopbackBackend::pushGetBufferFailure(HRESULT result) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->getBufferFailures.push_back(result);
}

bool ScriptedLoopbackBackend::signalPeriod() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const auto& event : m_state->periodEvents) {
        event->set();
    }
    return !m_state->periodEvents.empty();
}

bool ScriptedLoopbackBackend::waitUntilDrained(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_state->packets.empty() && !m_state->packetHeld &&
               m_state->getBufferFailures.empty();
    });
}

bool ScriptedLoopbackBackend::waitForJournal(const std::string& prefix, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : m_state->journal) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    });
}

std::vector<std::string> ScriptedLoopbackBackend::journal() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->journal;
}

std::vector<ScriptedLoopbackBackend::InitializeCall> ScriptedLoopbackBackend::initializeCalls()
    const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->initializeCalls;
}

std::vector<UINT32> ScriptedLoopbackBackend::releasedFrames() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->released;
}

HRESULT ScriptedLoopbackBackend::createDeviceEnumerator(
    std::shared_ptr<IDeviceEnumerator>* enumerator) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->note("createDeviceEnumerator");
    if (FAILED(m_state->results.createDeviceEnumerator)) {
        return m_state->results.createDeviceEnumerator;
    }
    *enumerator = std::make_shared<ScriptedEnumerator>(m_state);
    return S_OK;
}

std::shared_ptr<AutoResetEvent> ScriptedLoopbackBackend::createEvent() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const int number = ++m_state->events;
    m_state->note("createEvent " + std::to_string(number));
    if (number == m_state->results.failEventNumber) {
        return nullptr;
    }
    return AutoResetEvent::create();
}

std::unique_ptr<ISchedulerTask> ScriptedLoopbackBackend::registerThread(const char* taskName,
                                                                        DWORD* taskIndex) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->note(std::string("scheduler.register ") + (taskName ? taskName : "") + " index " +
                  std::to_string(taskIndex ? *taskIndex : 0));
    if (m_state->results.registerThreadFails) {
        return nullptr;
    }
    return std::make_unique<ScriptedSchedulerTask>(m_state);
}

}  // namespace korvel::audio_capture
