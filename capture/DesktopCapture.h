#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "ndi/core/WorkerThread.h"
#include "platform/display/DisplayBackend.h"
#include "platform/display/IDisplayDevice.h"
#include "platform/display/IDisplayDeviceContext.h"
#include "platform/display/IOutputDuplication.h"
#include "platform/os/WindowsTypes.h"

class NDISender;

// Captures one display: a device, the duplication of one of its adapter's outputs,
// and the thread that grabs every new desktop image into a staging texture and has a
// FrameCopier copy it into a Buffer of the sender's video queue (beside the next grab when
// the copy is long or would wait for the sender). Everything that replaces the device or the
// duplication calls stop() first.
class DesktopCapture {
public:
    // Captures through the platform's display backend.
    DesktopCapture();
    // Captures through `backend` (a scripted one in tests).
    explicit DesktopCapture(std::shared_ptr<korvel::display::DisplayBackend> backend);
    ~DesktopCapture();
    DesktopCapture(const DesktopCapture&) = delete;
    DesktopCapture& operator=(const DesktopCapture&) = delete;

    bool createDevice();
    // Null captures the adapter's first output.
    bool setupDuplication(HMONITOR monitor);
    // Starts the capture thread, which commits every new desktop image to `sender`'s video
    // queue; the sender's own sending thread is the caller's to enable. True when the
    // thread runs, also when it ran already; false, starting nothing, without a sender.
    // A thread that cannot be started throws std::system_error.
    bool start(NDISender* sender);
    bool isRunning() const;
    void captureLoop();
    void stop();
    // Clears `sender` and releases the duplication, the device context and the device, in
    // that order. Called with no thread running.
    void releaseDevice();

    // The sender the thread feeds, and the share that keeps it alive until the thread
    // has stopped, even when the host destroys it in korvel_NDI meanwhile.
    NDISender* sender = nullptr;
    std::shared_ptr<NDISender> senderHold;
    std::shared_ptr<korvel::display::IDisplayDevice> device;
    std::shared_ptr<korvel::display::IDisplayDeviceContext> context;
    std::shared_ptr<korvel::display::IOutputDuplication> duplication;
    std::shared_ptr<std::thread> captureThread;
    std::atomic<bool> running{false};

private:
    std::shared_ptr<korvel::display::DisplayBackend> backend;
    // Starts, stops and joins captureThread beside running.
    WorkerThread worker{running, captureThread};
};
