/*
 * Plays the part of the Windows audio system in memory: the factory gives out an enumerator, which
 * gives out a device, whose Activate makes a stream client, whose GetService makes the capture
 * client that reads the pushed packets. All of these objects live in one State and work under its
 * mutex, as do the test's own controls. A ticker thread signals the started streams every 10 ms,
 * and a packet leaves its queue when the reader releases it, not when it reads it. Notifications
 * to listeners go out after the mutex is let go.
 */
#include "tests/capture/audio/win/FakeAudioSystem.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace korvel::test {

namespace {

// IUnknown of an object the fake owns: its references are only counted.
template <typename Interface>
class Counted : public Interface {
public:
    // Answers for IUnknown and the one interface the object stands for; any other id gets a null
    // pointer and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        if (id == __uuidof(IUnknown) || id == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Reaching zero deletes nothing: the object stays in its State's list.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

private:
    // The first reference is the one a new object is handed out with, so Activate, GetService and
    // the factory do not call AddRef themselves.
    std::atomic<ULONG> references{1};
};

struct DeviceState {
    uint32_t rate = 48000;
    uint16_t channels = 2;
    DWORD state = DEVICE_STATE_ACTIVE;
    // Kept apart from `state`: `lost` makes the streams and Activate fail, while `state` is what
    // GetState reports and what the enumerator checks for the default device.
    bool lost = false;
    std::deque<std::vector<int16_t>> packets;
    bool held = false;
    // A copy of the packet being read. The pointer given out by GetBuffer points in here and holds
    // until the next GetBuffer that finds a packet.
    std::vector<int16_t> heldSamples;
    int getBufferCalls = 0;
};

}  // namespace

// State holds these classes by unique_ptr and they refer back to State, so they are declared
// first; they are complete by the point where a State is made.
class FakeDevice;
class FakeAudioClient;
class FakeCaptureClient;
class FakeEnumerator;

struct FakeAudioSystem::State {
    mutable std::mutex mutex;
    // Wakes the ticker and waitUntilDrained. Both wait with a condition, so a notification meant
    // for the other does no harm.
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::wstring, DeviceState> devices;
    std::wstring defaultId;
    std::vector<std::unique_ptr<FakeDevice>> deviceObjects;
    // Clients stay here after their users release them, so a stopped stream is still visited by
    // the ticker and has to ignore it.
    std::vector<std::unique_ptr<FakeAudioClient>> clients;
    std::vector<std::unique_ptr<FakeCaptureClient>> captureClients;
    std::vector<std::unique_ptr<FakeEnumerator>> enumerators;
    std::vector<IMMNotificationClient*> listeners;
    std::vector<Call> calls;

    // With the mutex held.
    void note(const char* name) {
        // Runs in the calling thread, so the thread and apartment noted are the caller's. Callers
        // note before their checks, so refused calls are listed too.
        calls.push_back(Call{name, std::this_thread::get_id(), korvel::os::comApartmentOfThread()});
    }
    FakeDevice* deviceObject(const std::wstring& id);
};

class FakeCaptureClient : public Counted<::IAudioCaptureClient> {
public:
    FakeCaptureClient(FakeAudioSystem::State& state, std::wstring device)
        : state(state), device(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*,
                                        UINT64*) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("GetBuffer");
        DeviceState& d = state.devices[device];
        ++d.getBufferCalls;
        state.changed.notify_all();
        // The order of the checks matters: a lost device answers as invalidated even while a
        // packet is held or the queue is empty.
        if (d.lost) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (d.held) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        *flags = 0;
        // AUDCLNT_S_BUFFER_EMPTY is a success code, so SUCCEEDED() is true for it; the reader has
        // to look at the code or at the 0 frames.
        if (d.packets.empty()) {
            *data = nullptr;
            *frames = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        // The packet stays at the front of the queue until ReleaseBuffer. Its size is given in
        // frames: 9600 samples in stereo are 4800 frames.
        d.heldSamples = d.packets.front();
        d.held = true;
        *data = reinterpret_cast<BYTE*>(d.heldSamples.data());
        *frames = static_cast<UINT32>(d.heldSamples.size() / d.channels);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("ReleaseBuffer");
        DeviceState& d = state.devices[device];
        if (d.lost) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (!d.held) {
            // Releasing 0 frames is accepted after a GetBuffer that found nothing.
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        // A packet is released whole or not at all: with 4800 frames held, 2400 or 0 is refused
        // and the packet stays held.
        if (frames != d.heldSamples.size() / d.channels) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        d.held = false;
        d.packets.pop_front();
        state.changed.notify_all();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32*) override { return E_NOTIMPL; }

private:
    FakeAudioSystem::State& state;
    std::wstring device;
};

// One stream of a device. Initialize has to come first, since its flags decide whether
// SetEventHandle and GetService work; the ticker then signals the stream from Start until Stop.
class FakeAudioClient : public Counted<::IAudioClient> {
public:
    FakeAudioClient(FakeAudioSystem::State& state, std::wstring device)
        : state(state), device(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD streamFlags, REFERENCE_TIME,
                                         REFERENCE_TIME, const WAVEFORMATEX* format,
                                         LPCGUID) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("Initialize");
        if (!format) {
            return E_POINTER;
        }
        // A client is initialized once; another stream needs a new client from Activate.
        if (initialized) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        flags = streamFlags;
        initialized = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("GetBufferSize");
        // The buffer is a tenth of a second long: 4800 frames at 48000 Hz.
        if (!initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        *frames = state.devices[device].rate / 10;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                                WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("GetMixFormat");
        const DeviceState& d = state.devices[device];
        // By COM convention the caller frees the format with CoTaskMemFree, so it has to come from
        // the matching allocator.
        auto* mix =
            static_cast<WAVEFORMATEXTENSIBLE*>(::CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!mix) {
            return E_OUTOFMEMORY;
        }
        std::memset(mix, 0, sizeof(*mix));
        mix->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        mix->Format.nChannels = d.channels;
        mix->Format.nSamplesPerSec = d.rate;
        mix->Format.wBitsPerSample = 32;
        // Four bytes per float sample: stereo gives 8 bytes per frame and, at 48000 Hz, 384000
        // bytes per second.
        mix->Format.nBlockAlign = static_cast<WORD>(d.channels * 4);
        mix->Format.nAvgBytesPerSec = d.rate * mix->Format.nBlockAlign;
        // Counts just the bytes after the basic header: 40 - 18 = 22.
        mix->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        mix->Samples.wValidBitsPerSample = 32;
        mix->dwChannelMask =
            d.channels == 1 ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
        mix->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        *format = &mix->Format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("Start");
        if (state.devices[device].lost) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        started = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("Stop");
        // The stream lets go of its event: its owner may close it now.
        started = false;
        // tick() runs under the same mutex, so no SetEvent on this handle can follow once Stop has
        // returned. A restarted stream is not signalled until it is given an event again.
        event = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE handle) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("SetEventHandle");
        // Before Initialize the flags are 0, so a call made too early is refused here as well.
        if (!(flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) {
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        }
        event = handle;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID id, void** service) override;

    // With the mutex held: the fake's period for this stream.
    void tick() {
        // A lost device just goes quiet: its reader sees no more events and learns of the loss
        // from its next GetBuffer or Start.
        if (started && event && !state.devices[device].lost) {
            ::SetEvent(event);
        }
    }

private:
    FakeAudioSystem::State& state;
    std::wstring device;
    DWORD flags = 0;
    bool initialized = false;
    bool started = false;
    // Borrowed from the stream's user; the fake signals it but does not close it.
    HANDLE event = nullptr;
};

HRESULT FakeAudioClient::GetService(REFIID id, void** service) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.note("GetService");
    if (id != __uuidof(::IAudioCaptureClient)) {
        return E_NOINTERFACE;
    }
    // Capturing from a playback device needs the loopback flag; without it, or before Initialize,
    // the request is refused.
    if (!(flags & AUDCLNT_STREAMFLAGS_LOOPBACK)) {
        return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    }
    state.captureClients.push_back(std::make_unique<FakeCaptureClient>(state, device));
    *service = static_cast<::IAudioCaptureClient*>(state.captureClients.back().get());
    return S_OK;
}

class FakeDevice : public Counted<IMMDevice> {
public:
    FakeDevice(FakeAudioSystem::State& state, std::wstring id) : state(state), id(std::move(id)) {}

    const std::wstring& deviceId() const { return id; }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("Activate");
        if (iid != __uuidof(::IAudioClient)) {
            return E_NOINTERFACE;
        }
        if (state.devices[id].lost) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Each call makes a fresh, uninitialized client, so a stream can be opened anew on the
        // same device.
        state.clients.push_back(std::make_unique<FakeAudioClient>(state, id));
        *object = static_cast<::IAudioClient*>(state.clients.back().get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* text) override {
        // Room for the terminating zero as well: an id of 8 characters takes 9 * 2 = 18 bytes with
        // Windows' 2-byte wchar_t.
        const size_t bytes = (id.size() + 1) * sizeof(wchar_t);
        *text = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
        if (!*text) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*text, id.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* deviceState) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("GetState");
        *deviceState = state.devices[id].state;
        return S_OK;
    }

private:
    FakeAudioSystem::State& state;
    std::wstring id;
};

// Call with the mutex held. Returns null for an unknown id; a found pointer stays good as long as
// the State, since devices are not taken out of the list.
FakeDevice* FakeAudioSystem::State::deviceObject(const std::wstring& id) {
    for (const auto& device : deviceObjects) {
        if (device->deviceId() == id) {
            return device.get();
        }
    }
    return nullptr;
}

class FakeEnumerator : public Counted<IMMDeviceEnumerator> {
public:
    explicit FakeEnumerator(FakeAudioSystem::State& state) : state(state) {}

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole,
                                                      IMMDevice** endpoint) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("GetDefaultAudioEndpoint");
        *endpoint = nullptr;
        FakeDevice* device = state.deviceObject(state.defaultId);
        // The null check comes before the map lookup, so an unknown default id does not add an
        // entry to `devices`. A default device that was lost also counts as not found, until
        // setDefault names an active one.
        if (flow != eRender || !device ||
            state.devices[state.defaultId].state != DEVICE_STATE_ACTIVE) {
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        // The same device object is handed out on each call, so each caller needs a reference of
        // its own.
        device->AddRef();
        *endpoint = device;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("RegisterEndpointNotificationCallback");
        // The list keeps a reference to the client, which Unregister gives back.
        client->AddRef();
        state.listeners.push_back(client);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.note("UnregisterEndpointNotificationCallback");
        for (auto it = state.listeners.begin(); it != state.listeners.end(); ++it) {
            if (*it == client) {
                state.listeners.erase(it);
                client->Release();
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

private:
    FakeAudioSystem::State& state;
};

FakeAudioSystem::FakeAudioSystem() : state(std::make_shared<State>()) {
    // The thread holds its own shared pointer to the State and does not touch the FakeAudioSystem
    // object.
    ticker = std::thread([s = state] {
        std::unique_lock<std::mutex> lock(s->mutex);
        // False means that 10 ms passed, so the streams are ticked; true means stopping, which
        // ends the thread. The wait lets go of the mutex, so calls from other threads get in
        // between ticks.
        while (!s->changed.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return s->stopping; })) {
            for (const auto& client : s->clients) {
                client->tick();
            }
        }
    });
}

FakeAudioSystem::~FakeAudioSystem() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set under the mutex, or the ticker could check the flag, miss the notification and sleep
        // through one more period.
        state->stopping = true;
    }
    state->changed.notify_all();
    // Destroying a std::thread that is still joinable would terminate the program.
    ticker.join();
}

void FakeAudioSystem::addDevice(const std::wstring& id, uint32_t rate, uint16_t channels) {
    std::lock_guard<std::mutex> lock(state->mutex);
    DeviceState& device = state->devices[id];
    device.rate = rate;
    device.channels = channels;
    state->deviceObjects.push_back(std::make_unique<FakeDevice>(*state, id));
    // The first device added becomes the default; later ones need setDefault.
    if (state->defaultId.empty()) {
        state->defaultId = id;
    }
}

void FakeAudioSystem::setDefault(const std::wstring& id, bool notify) {
    // Listeners are called from a copy, with the mutex free: one that asks the enumerator for the
    // new default in its callback would otherwise deadlock.
    std::vector<IMMNotificationClient*> listeners;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Changed before anyone is told, so a listener that asks at once gets the new device.
        state->defaultId = id;
        if (notify) {
            listeners = state->listeners;
        }
    }
    for (IMMNotificationClient* listener : listeners) {
        listener->OnDefaultDeviceChanged(eRender, eConsole, id.c_str());
    }
}

void FakeAudioSystem::pushPacket(const std::wstring& id, const std::vector<int16_t>& samples) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Nobody is woken here: an event-driven reader finds the packet after the stream's next tick.
    // Packets pushed before a stream starts wait in the queue.
    state->devices[id].packets.push_back(samples);
}

void FakeAudioSystem::loseSilently(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // New streams fail as well as running ones, because Activate and Start check the same flag.
    state->devices[id].lost = true;
    state->devices[id].state = DEVICE_STATE_NOTPRESENT;
}

void FakeAudioSystem::removeWithNotification(const std::wstring& id) {
    std::vector<IMMNotificationClient*> listeners;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->devices[id].lost = true;
        state->devices[id].state = DEVICE_STATE_NOTPRESENT;
        // Device state and listener list are taken in one locked step; the callbacks below run in
        // the thread of the test that called this.
        listeners = state->listeners;
    }
    for (IMMNotificationClient* listener : listeners) {
        listener->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT);
    }
}

bool FakeAudioSystem::waitUntilDrained(const std::wstring& id, int timeoutMs) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const DeviceState& device = state->devices[id];
        // A packet being read still counts as waiting. On a lost device nothing is taken out any
        // more, so leftover packets make this run to its timeout and return false.
        return device.packets.empty() && !device.held;
    });
}

int FakeAudioSystem::getBufferCalls(const std::wstring& id) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Uses find because operator[] would add a device for an unknown id.
    const auto found = state->devices.find(id);
    return found == state->devices.end() ? 0 : found->second.getBufferCalls;
}

std::vector<FakeAudioSystem::Call> FakeAudioSystem::calls() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->calls;
}

korvel::audio_capture::WasapiLoopbackBackend::EnumeratorFactory FakeAudioSystem::factory() {
    // The function shares ownership of the State, so the enumerators it makes keep a valid one
    // while the function exists. Each call gives a new enumerator, but all see the same devices
    // and listeners.
    return [s = state](IMMDeviceEnumerator** enumerator) {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Noted under the name of the system call the factory stands in for, so a test can see
        // which thread and apartment asked for the enumerator.
        s->note("CoCreateInstance");
        s->enumerators.push_back(std::make_unique<FakeEnumerator>(*s));
        *enumerator = s->enumerators.back().get();
        return S_OK;
    };
}

}  // namespace korvel::test
