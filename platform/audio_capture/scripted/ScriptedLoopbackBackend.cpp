/*
 * Stands in for a sound system by following a script in memory. The owner queues packets and
 * failures, chooses the results of calls and fires the period events by hand, while the
 * enumerator, endpoint, clients and scheduler tasks it hands out answer from that script. They
 * share one State under a single mutex, and each interface call adds a line to its journal, so the
 * owner can check what was called and in what order. For code on another thread, waitForJournal()
 * and waitUntilDrained() sleep until a line appears or the queues are empty.
 */
#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"

#include <chrono>
#include <cstdio>

namespace korvel::audio_capture {

// Held jointly by the backend and the objects it hands out, so it outlives whichever goes first.
// The mutex is not recursive: code that holds it must not call a method that locks it again.
struct ScriptedLoopbackBackend::State {
    using Packet = ScriptedLoopbackBackend::Packet;
    using InitializeCall = ScriptedLoopbackBackend::InitializeCall;
    using Results = ScriptedLoopbackBackend::Results;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // In the HRESULT entries only failing codes replace a call's normal behaviour; a success code
    // lets the call go on.
    Results results;
    std::vector<BYTE> mixFormat;
    // Handed out one per getBuffer() call, oldest first and ahead of the packets.
    std::deque<HRESULT> getBufferFailures;
    std::deque<Packet> packets;
    // True between a successful getBuffer() and its release. The held packet stays at the front of
    // `packets` meanwhile.
    bool packetHeld = false;
    // The memory the caller's pointer refers to. It is not refilled while a packet is held.
    std::vector<BYTE> heldBytes;
    std::vector<std::string> journal;
    std::vector<InitializeCall> initializeCalls;
    std::vector<UINT32> released;
    // Events of the started clients; signalPeriod() sets them.
    std::vector<std::shared_ptr<AutoResetEvent>> periodEvents;
    int activations = 0;
    int events = 0;

    // With the mutex held.
    void note(std::string line) {
        journal.push_back(std::move(line));
        // waitForJournal() sleeps on this condition, so a line added without the notification
        // could go unseen until its timeout.
        changed.notify_all();
    }
    std::string name(int client) const { return "client" + std::to_string(client); }
    static std::string hex(DWORD value) {
        // Room for "0x", eight digits and the terminator: 255 becomes "0x000000ff", which takes 11
        // bytes.
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
        return text;
    }
};

namespace {

using State = ScriptedLoopbackBackend::State;
using Packet = ScriptedLoopbackBackend::Packet;
using InitializeCall = ScriptedLoopbackBackend::InitializeCall;

// Serves packets from the shared queue. The held flag is shared too, so a packet held through one
// capture client blocks the others.
class ScriptedCaptureClient : public IAudioCaptureClient {
public:
    ScriptedCaptureClient(std::shared_ptr<State> state, int client, UINT32 frameBytes)
        : state(std::move(state)), number(client), frameBytes(frameBytes) {}

    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".getBuffer");
        // A queued failure wins even while a packet is held, and it leaves the packets untouched.
        if (!state->getBufferFailures.empty()) {
            const HRESULT failure = state->getBufferFailures.front();
            state->getBufferFailures.pop_front();
            state->changed.notify_all();
            return failure;
        }
        if (state->packetHeld) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        if (state->packets.empty()) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        const Packet& packet = state->packets.front();
        state->heldBytes = packet.bytes;
        // Fits the data to the frame count: 480 frames of 8 bytes make 3840 bytes, with missing
        // bytes filled with zeros and surplus ones cut. A script can therefore push a packet with
        // a frame count and no bytes.
        state->heldBytes.resize(static_cast<size_t>(packet.frames) * frameBytes, 0);
        state->packetHeld = true;
        *data = state->heldBytes.data();
        *frames = packet.frames;
        *flags = packet.flags;
        return S_OK;
    }

    HRESULT releaseBuffer(UINT32 frames) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".releaseBuffer " + std::to_string(frames));
        // A scripted failure leaves the packet held, so a following getBuffer() is out of order
        // unless it has a queued failure to return.
        if (FAILED(state->results.releaseBuffer)) {
            return state->results.releaseBuffer;
        }
        if (!state->packetHeld) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        state->packetHeld = false;
        // Releasing zero frames puts the packet back: it is still at the front, and the next
        // getBuffer() hands it out again.
        if (frames != 0) {
            if (frames != state->packets.front().frames) {
                return AUDCLNT_E_INVALID_SIZE;
            }
            state->packets.pop_front();
            // Only releases that consumed a packet are recorded here; the journal line above is
            // written for every call.
            state->released.push_back(frames);
        }
        state->changed.notify_all();
        return S_OK;
    }

private:
    std::shared_ptr<State> state;
    int number;
    UINT32 frameBytes;
};

// A client whose number, given at activation, starts its journal lines, as in "client1.start". It
// answers from the shared script but keeps its own flags, frame size and event.
class ScriptedAudioClient : public IAudioClient {
public:
    ScriptedAudioClient(std::shared_ptr<State> state, int client)
        : state(std::move(state)), number(client) {}

    ~ScriptedAudioClient() override {
        // Takes the event off the shared list, so signalPeriod() does not go on setting it for a
        // client that is gone. Nothing is written to the journal.
        std::lock_guard<std::mutex> lock(state->mutex);
        removeEvent();
    }

    HRESULT getMixFormat(WaveFormatBlock* format) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".getMixFormat");
        if (FAILED(state->results.getMixFormat)) {
            return state->results.getMixFormat;
        }
        *format = copyWaveFormat(*reinterpret_cast<const WAVEFORMATEX*>(state->mixFormat.data()));
        return S_OK;
    }

    // Records the call with its arguments before choosing the result, so refused attempts can be
    // examined too.
    HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags, ReferenceTime bufferDuration,
                       ReferenceTime periodicity, const WAVEFORMATEX* format) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".initialize flags=" + State::hex(streamFlags));
        InitializeCall call;
        call.client = number;
        call.shareMode = shareMode;
        call.streamFlags = streamFlags;
        call.bufferDuration = bufferDuration;
        call.periodicity = periodicity;
        if (format) {
            const auto* bytes = reinterpret_cast<const BYTE*>(format);
            // cbSize counts the bytes that follow the WAVEFORMATEX header, so the extra part of an
            // extensible format is kept as well.
            call.format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
            // For 32 bits and 2 channels this is 4 * 2 = 8 bytes. Capture clients made later use
            // it to size their packets.
            frameBytes = static_cast<UINT32>(format->wBitsPerSample / 8) * format->nChannels;
        }
        // The index counts calls across all clients. With one failure in the list, the first
        // initialize() fails and the next succeeds, even on a different client; calls past the end
        // of the list succeed.
        const size_t index = state->initializeCalls.size();
        state->initializeCalls.push_back(std::move(call));
        const auto& results = state->results.initialize;
        if (index < results.size() && FAILED(results[index])) {
            return results[index];
        }
        // Set only on success. After a first attempt that failed, the flags are still 0, and
        // setEventHandle() and getCaptureClient() refuse the client.
        flags = streamFlags;
        initialized = true;
        return S_OK;
    }

    HRESULT getBufferSize(UINT32* frames) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".getBufferSize");
        if (FAILED(state->results.getBufferSize)) {
            return state->results.getBufferSize;
        }
        *frames = state->results.bufferFrames;
        return S_OK;
    }

    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> periodEvent) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".setEventHandle");
        if (FAILED(state->results.setEventHandle)) {
            return state->results.setEventHandle;
        }
        if (!(flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) {
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        }
        event = std::move(periodEvent);
        return S_OK;
    }

    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".getCaptureClient");
        if (FAILED(state->results.getCaptureClient)) {
            return state->results.getCaptureClient;
        }
        if (!(flags & AUDCLNT_STREAMFLAGS_LOOPBACK)) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *client = std::make_shared<ScriptedCaptureClient>(state, number, frameBytes);
        return S_OK;
    }

    HRESULT start() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".start");
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        // A client without an event starts as well; signalPeriod() simply has nothing to set for
        // it.
        if (event) {
            state->periodEvents.push_back(event);
        }
        return S_OK;
    }

    HRESULT stop() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note(state->name(number) + ".stop");
        // Done even for a client that was never initialized; only the result differs.
        removeEvent();
        return initialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }

private:
    // With the mutex held.
    void removeEvent() {
        auto& events = state->periodEvents;
        for (auto it = events.begin(); it != events.end();) {
            // erase() returns the element after the removed one, so the iterator moves on by
            // itself only when nothing was erased. Every copy of the event is removed.
            it = (*it == event) ? events.erase(it) : it + 1;
        }
    }

    std::shared_ptr<State> state;
    int number;
    DWORD flags = 0;
    bool initialized = false;
    UINT32 frameBytes = 0;
    std::shared_ptr<AutoResetEvent> event;
};

class ScriptedEndpoint : public IAudioEndpoint {
public:
    explicit ScriptedEndpoint(std::shared_ptr<State> state) : state(std::move(state)) {}

    HRESULT getState(DWORD* deviceState) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note("endpoint.getState");
        if (FAILED(state->results.getState)) {
            return state->results.getState;
        }
        *deviceState = state->results.deviceState;
        return S_OK;
    }

    HRESULT activate(std::shared_ptr<IAudioClient>* client) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Counts failed attempts too. With a failure as the first entry of results.activate,
        // "client1" is refused and the next activation becomes "client2".
        const int number = ++state->activations;
        state->note("endpoint.activate " + state->name(number));
        const auto& results = state->results.activate;
        const size_t index = static_cast<size_t>(number - 1);
        if (index < results.size() && FAILED(results[index])) {
            return results[index];
        }
        *client = std::make_shared<ScriptedAudioClient>(state, number);
        return S_OK;
    }

private:
    std::shared_ptr<State> state;
};

class ScriptedEnumerator : public IDeviceEnumerator {
public:
    explicit ScriptedEnumerator(std::shared_ptr<State> state) : state(std::move(state)) {}

    HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                    std::shared_ptr<IAudioEndpoint>* endpoint) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Flow and role go into the journal, as in "enumerator.getDefaultAudioEndpoint render
        // console", but do not affect the answer.
        state->note(std::string("enumerator.getDefaultAudioEndpoint ") +
                    (flow == eRender ? "render" : "capture") + " " +
                    (role == eConsole ? "console" : "other"));
        if (FAILED(state->results.getDefaultAudioEndpoint)) {
            return state->results.getDefaultAudioEndpoint;
        }
        *endpoint = std::make_shared<ScriptedEndpoint>(state);
        return S_OK;
    }

private:
    std::shared_ptr<State> state;
};

class ScriptedSchedulerTask : public ISchedulerTask {
public:
    explicit ScriptedSchedulerTask(std::shared_ptr<State> state) : state(std::move(state)) {}

    // Destroying the task is what ends the registration, so this line shows when the caller let it
    // go.
    ~ScriptedSchedulerTask() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note("scheduler.revert");
    }

    bool setPriorityCritical() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note("scheduler.setPriorityCritical");
        return !state->results.setPriorityCriticalFails;
    }

private:
    std::shared_ptr<State> state;
};

}  // namespace

// Starts with 32-bit float stereo at 48000 Hz, because getMixFormat() reads the stored bytes as a
// format and needs one to be there from the beginning.
ScriptedLoopbackBackend::ScriptedLoopbackBackend() : state(std::make_shared<State>()) {
    WaveFormatBlock format =
        makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32);
    setMixFormat(*format);
}

ScriptedLoopbackBackend::~ScriptedLoopbackBackend() = default;

// Replaces the whole set and applies from the next call on. The counters run on, so list entries
// still match calls counted from the backend's creation.
void ScriptedLoopbackBackend::setResults(const Results& results) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->results = results;
}

void ScriptedLoopbackBackend::setMixFormat(const WAVEFORMATEX& format) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto* bytes = reinterpret_cast<const BYTE*>(&format);
    state->mixFormat.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format.cbSize);
}

// Only queues the packet. A reader that sleeps on its event needs signalPeriod() as well.
void ScriptedLoopbackBackend::pushPacket(const Packet& packet) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->packets.push_back(packet);
}

void ScriptedLoopbackBackend::pushGetBufferFailure(HRESULT result) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->getBufferFailures.push_back(result);
}

// False means no started client has an event, so nothing was woken.
bool ScriptedLoopbackBackend::signalPeriod() {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (const auto& event : state->periodEvents) {
        event->set();
    }
    return !state->periodEvents.empty();
}

// A packet leaves the queue at its release, so this waits for the reader to finish with the last
// one, and for the queued failures to be used up. It is true at once when nothing is queued, and
// false on a timeout.
bool ScriptedLoopbackBackend::waitUntilDrained(int timeoutMs) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return state->packets.empty() && !state->packetHeld && state->getBufferFailures.empty();
    });
}

// Lines written before the call count too, so there is no race with a fast caller. The match
// covers just the start of a line: "client1" also finds "client10.start", while "client1." does
// not.
bool ScriptedLoopbackBackend::waitForJournal(const std::string& prefix, int timeoutMs) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : state->journal) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    });
}

std::vector<std::string> ScriptedLoopbackBackend::journal() const {
    // Returns a copy, since other threads may go on adding lines once the mutex is released.
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->journal;
}

std::vector<ScriptedLoopbackBackend::InitializeCall> ScriptedLoopbackBackend::initializeCalls()
    const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->initializeCalls;
}

std::vector<UINT32> ScriptedLoopbackBackend::releasedFrames() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->released;
}

HRESULT ScriptedLoopbackBackend::createDeviceEnumerator(
    std::shared_ptr<IDeviceEnumerator>* enumerator) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->note("createDeviceEnumerator");
    if (FAILED(state->results.createDeviceEnumerator)) {
        return state->results.createDeviceEnumerator;
    }
    *enumerator = std::make_shared<ScriptedEnumerator>(state);
    return S_OK;
}

std::shared_ptr<AutoResetEvent> ScriptedLoopbackBackend::createEvent() {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Numbered from 1, so a failEventNumber of 2 makes the second event fail while the first and
    // third succeed, and 0 matches none.
    const int number = ++state->events;
    state->note("createEvent " + std::to_string(number));
    if (number == state->results.failEventNumber) {
        return nullptr;
    }
    return AutoResetEvent::create();
}

std::unique_ptr<ISchedulerTask> ScriptedLoopbackBackend::registerThread(const char* taskName,
                                                                        DWORD* taskIndex) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // The index is only read, not changed; a null pointer is written as 0 and a null name as empty
    // text.
    state->note(std::string("scheduler.register ") + (taskName ? taskName : "") + " index " +
                std::to_string(taskIndex ? *taskIndex : 0));
    if (state->results.registerThreadFails) {
        return nullptr;
    }
    return std::make_unique<ScriptedSchedulerTask>(state);
}

}  // namespace korvel::audio_capture
