#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture/LoopbackBackend.h"

namespace korvel::audio_capture {

// A loopback layer that a test scripts: each call's result, the mix format,
// the packets the loopback stream delivers and when the endpoint's period
// event fires. Every call is written to a journal.
//
// Clients are named in the journal by the order of activation ("client1",
// "client2"); lines look like "client1.initialize flags=0x000a0000".
class ScriptedLoopbackBackend : public LoopbackBackend {
public:
    struct Packet {
        UINT32 frames = 0;
        DWORD flags = 0;
        // frames x frame size bytes; shorter data is padded with zeros.
        std::vector<BYTE> bytes;
    };

    struct InitializeCall {
        int client = 0;
        AudioShareMode shareMode = AUDCLNT_SHAREMODE_SHARED;
        DWORD streamFlags = 0;
        ReferenceTime bufferDuration = 0;
        ReferenceTime periodicity = 0;
        std::vector<BYTE> format;  // the whole format block as passed

        const WAVEFORMATEX& header() const {
            return *reinterpret_cast<const WAVEFORMATEX*>(format.data());
        }
    };

    // Results of the layer's calls; S_OK (or success) unless a test sets them.
    struct Results {
        HRESULT createDeviceEnumerator = S_OK;
        HRESULT getDefaultAudioEndpoint = S_OK;
        HRESULT getState = S_OK;
        DWORD deviceState = DEVICE_STATE_ACTIVE;
        // Per activation, in order; missing entries succeed.
        std::vector<HRESULT> activate;
        HRESULT getMixFormat = S_OK;
        // Per initialisation, in order; missing entries succeed.
        std::vector<HRESULT> initialize;
        HRESULT getCaptureClient = S_OK;
        HRESULT setEventHandle = S_OK;
        HRESULT getBufferSize = S_OK;
        UINT32 bufferFrames = 4800;
        HRESULT releaseBuffer = S_OK;
        // Which event creation fails (1 = the first); 0: none.
        int failEventNumber = 0;
        bool registerThreadFails = false;
        bool setPriorityCriticalFails = false;
    };

    ScriptedLoopbackBackend();
    ~ScriptedLoopbackBackend() override;

    // Everything below may be called from the test's thread while the layer
    // is in use on another.
    void setResults(const Results& results);
    void setMixFormat(const WAVEFORMATEX& format);
    void pushPacket(const Packet& packet);
    // The next getBuffer call fails with `result` (queued before the packets).
    void pushGetBufferFailure(HRESULT result);
    // Sets the events of the started event-driven clients; false if none.
    bool signalPeriod();
    // Waits until every pushed packet has been consumed and no packet is held.
    bool waitUntilDrained(int timeoutMs);
    // Waits until a journal line starting with `prefix` appears.
    bool waitForJournal(const std::string& prefix, int timeoutMs);

    std::vector<std::string> journal() const;
    std::vector<InitializeCall> initializeCalls() const;
    // Frames released so far, in order of release.
    std::vector<UINT32> releasedFrames() const;

    HRESULT createDeviceEnumerator(std::shared_ptr<IDeviceEnumerator>* enumerator) override;
    std::shared_ptr<AutoResetEvent> createEvent() override;
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName, DWORD* taskIndex) override;

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace korvel::audio_capture
