#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/InPlaceFrames.h"
#include "ndi/core/WorkerThread.h"
#include "platform/display/DisplayBackend.h"
#include "platform/display/IDisplaySource.h"
#include "platform/os/WindowsTypes.h"

class NDISender;

// Captures one display: the source of one output (through the display layer's neutral
// interface), and the thread that takes every new image of it and sends it upright, opaque
// and with the pointer drawn in through the sender's video queue: from the source's own
// memory where the source lends it and the image is upright (InPlaceFrames: the grab is the
// one copy), else copied by a FrameCopier into a Buffer of the queue (beside the next
// acquisition when the copy is long or would wait for the sender).
//
// The thread keeps capturing through everything a real desktop does: a source that is lost
// (a desktop switch, a mode change, a full-screen application; a resized screen or a
// restarted X server) is released and the output opened again, with a growing pause between
// tries, until it works or stop() is called. It keeps the last image, and sends it again when
// more receivers connect and at least once a second while the screen is still, so that a
// receiver that joins a still screen sees it. Everything that replaces the source calls
// stop() first.
class DesktopCapture {
public:
    // Captures through the platform's display backend.
    DesktopCapture();
    // Captures through `backend` (a scripted one in tests).
    explicit DesktopCapture(std::shared_ptr<korvel::display::DisplayBackend> backend);
    ~DesktopCapture();
    DesktopCapture(const DesktopCapture&) = delete;
    DesktopCapture& operator=(const DesktopCapture&) = delete;

    // Opens the output that shows `monitor` (null: the first output of all adapters) in place
    // of the one open before. False, or a standard exception, on failure (logged).
    bool setupDuplication(HMONITOR monitor);
    // Starts the capture thread, which commits every new desktop image to `sender`'s video
    // queue; the sender's own sending thread is the caller's to enable. True when the
    // thread runs, also when it ran already; false, starting nothing, without a sender or
    // an open output. A thread that cannot be started throws std::system_error.
    bool start(NDISender* sender);
    bool isRunning() const;
    void captureLoop();
    // Ends the capture thread, also in a pause between tries to open the output again, and
    // waits for it.
    void stop();
    // Clears `sender` and releases the source (and with it the duplication and its device).
    // Called with no thread running.
    void releaseDevice();

    // How often a lost output is tried again: the pause doubles from the first to the
    // longest.
    static constexpr std::chrono::milliseconds FirstRetryPause{50};
    static constexpr std::chrono::milliseconds LongestRetryPause{2000};
    // A still screen's last image goes again this often.
    static constexpr std::chrono::milliseconds StillResendInterval{1000};
    // A receiver that joins gets the last image again once no new frame has come for this
    // long (at 10 fps and up, a changing screen sends one sooner).
    static constexpr std::chrono::milliseconds JoinResendAfter{100};

    // The sender the thread feeds, and the share that keeps it alive until the thread
    // has stopped, even when the host destroys it in korvel_NDI meanwhile.
    NDISender* sender = nullptr;
    std::shared_ptr<NDISender> senderHold;
    // The open output; replaced by the capture thread when the output is opened again.
    std::unique_ptr<korvel::display::IDisplaySource> source;
    std::shared_ptr<std::thread> captureThread;
    std::atomic<bool> running{false};

private:
    // On the capture thread, after a loss: waits `pause` (or until stopped), then tries to
    // open the output again; the pause grows for the next try. False once stopped.
    bool reopen(std::chrono::milliseconds& pause);
    // Opens the chosen output again with `frames` frame memories.
    korvel::display::DisplayStatus openChosen(uint32_t frames);

    std::shared_ptr<korvel::display::DisplayBackend> backend;
    // The output set up last, opened again by the same handle or name after a loss.
    korvel::display::OutputInfo chosen;
    // The frame memories the source was opened with.
    uint32_t framesHeld = 0;
    // The frames sent from the source's memory, held until the sender lets go of them.
    InPlaceFrames lent;
    // Wakes a pause between tries when the thread is stopped.
    std::mutex pauseLock;
    std::condition_variable pauseEnded;
    // Starts, stops and joins captureThread beside running.
    WorkerThread worker{running, captureThread};
};
