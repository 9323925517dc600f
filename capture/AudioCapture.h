#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "ndi/core/WorkerThread.h"
#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/os/WindowsTypes.h"

class NDISender;

// Records what the default playback device plays (loopback) as 16-bit PCM and commits
// blocks of about 100 ms to a sender's audio queue from its own capture thread.
//
// The capture thread does all the platform work: it enters COM's multithreaded apartment
// and registers itself with the multimedia class scheduler for its own lifetime, and opens,
// reads and closes the stream. When the device is lost, or the default playback device
// changes, it opens the default device again by itself, at once and then with a growing
// pause between tries (at most MaxReopenPauseMs), until it succeeds or is stopped.
class AudioCapture {
public:
    static constexpr int WaitTimeoutMs = 1000;
    static constexpr int FirstReopenPauseMs = 100;
    static constexpr int MaxReopenPauseMs = 2000;

    // Captures through the system's sound server.
    AudioCapture();
    // Captures through `backend` (a scripted one in tests).
    explicit AudioCapture(std::shared_ptr<korvel::audio_capture::LoopbackBackend> backend);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Opens the default playback device's loopback on a new capture thread and, once it is
    // open, switches the sender's audio on and captures into it. False, with the reasons
    // logged, when the device cannot be opened.
    bool start(NDISender* sender);
    void stop();

private:
    // How the capture thread's first open went, and what start() makes of it.
    enum class Startup { Opening, Opened, Failed, Capture, Abandon };
    class BlockFiller;

    void captureLoop();
    // On the capture thread: the first open and the hand-over with start(); true when
    // capturing is to begin.
    bool openFirst();
    // Reads and commits until stopped, or until the stream ends capturing.
    void captureBlocks(BlockFiller& blocks);
    // Opens the default device again after `loss`; false when stopped first.
    bool reopen(korvel::audio_capture::LossReason loss, BlockFiller& blocks);
    // Waits `ms` or until stopped; false when stopped.
    bool pause(int ms);
    // Replaces the stream; the old one is closed on this (the capture) thread.
    void replaceStream(std::unique_ptr<korvel::audio_capture::LoopbackStream> next);

    std::shared_ptr<korvel::audio_capture::LoopbackBackend> backend;
    NDISender* sender = nullptr;
    // Keeps `sender` alive until the thread has stopped, even when the host destroys it.
    std::shared_ptr<NDISender> senderHold;
    std::shared_ptr<std::thread> captureThread;
    std::atomic<bool> running{false};
    // Starts, stops and joins captureThread beside running.
    WorkerThread worker{running, captureThread};

    // Between the host's thread and the capture thread: the start's hand-over, the end of a
    // pause, and the stream that a stop wakes. Only the capture thread changes `stream`.
    std::mutex mutex;
    std::condition_variable changed;
    Startup startup = Startup::Opening;
    std::unique_ptr<korvel::audio_capture::LoopbackStream> stream;
};

// Reports a failed platform call at debug level: "<what> failed with <name>"
// for the codes it knows by name, else with the code in hexadecimal.
void reportHResult(HRESULT result, const char* what);
