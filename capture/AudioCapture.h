#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "ndi/core/WorkerThread.h"
#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/os/WindowsTypes.h"

class NDISender;

// Records what the default playback endpoint plays (loopback), converts the
// stream to 16-bit PCM and commits blocks of about 100 ms to a sender's audio
// queue from its own capture thread.
class AudioCapture {
public:
    // Captures through the system's sound server.
    AudioCapture();
    // Captures through `backend` (a scripted one in tests).
    explicit AudioCapture(std::shared_ptr<korvel::audio_capture::LoopbackBackend> backend);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    bool start(NDISender* sender);
    void stop();

private:
    bool setup();
    void captureLoop();
    // The loop of captureLoop; false when it ended before capturing began.
    bool captureBlocks();

    int64_t bufferDuration = 0;
    std::shared_ptr<korvel::audio_capture::IAudioCaptureClient> captureClient;
    std::shared_ptr<korvel::audio_capture::IAudioEndpoint> endpoint;
    std::shared_ptr<korvel::audio_capture::IAudioClient> loopbackClient;
    std::shared_ptr<korvel::audio_capture::IAudioClient> eventClient;
    korvel::audio_capture::WaveFormatBlock mixFormat;
    NDISender* sender = nullptr;
    // Keeps `sender` alive until the thread has stopped, even when the host destroys it.
    std::shared_ptr<NDISender> senderHold;
    std::shared_ptr<std::thread> captureThread;
    std::atomic<bool> running{false};
    // Starts, stops and joins captureThread beside running.
    WorkerThread worker{running, captureThread};
    std::shared_ptr<korvel::audio_capture::AutoResetEvent> samplesReadyEvent;
    std::shared_ptr<korvel::audio_capture::AutoResetEvent> stopEvent;
    std::unique_ptr<korvel::audio_capture::ISchedulerTask> mmcssTask;

    std::shared_ptr<korvel::audio_capture::LoopbackBackend> backend;
};

// Reports a failed platform call at debug level: "<what> failed with <name>"
// for the codes it knows by name, else with the code in hexadecimal.
void reportHResult(HRESULT result, const char* what);
