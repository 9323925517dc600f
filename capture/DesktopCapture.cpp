#include "capture/DesktopCapture.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "capture/FrameCopier.h"
#include "capture/PointerOverlay.h"
#include "logging/Log.h"
#include "ndi/sending/NDISender.h"

using namespace korvel::display;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Fatal;
using korvel::logging::Info;
using korvel::logging::Verbose;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Tag = "korvel Capture";
// The last image is held while the next is acquired into the other memory.
constexpr uint32_t FramesHeld = 2;
// Short, so that a receiver that joins a still screen gets its picture soon.
constexpr uint32_t AcquireTimeoutMs = 100;
constexpr std::chrono::milliseconds ReceiverCheckInterval{100};

void logLines(korvel::logging::LogLevel level, const DisplayStatus& status) {
    DisplayText lines[2];
    const int count = describe(status, lines);
    for (int i = 0; i < count; ++i) {
        KORVEL_LOG(level, Tag, "%s", lines[i].text);
    }
}

// Whether a frame is copied on the capture thread: while its grab and a copy like the last
// fit in half a frame interval at the sender's rate (60 fps without one), and the sender's
// queue has room, so the copy cannot wait for it. Handed to the copier, a copy costs two
// thread switches, and beside the next grab it slows that grab (both move memory at once):
// at 1920x1080 as fast as the screen changes, 440 frames a second instead of 510.
bool copyHere(const NDISender& sender, Clock::duration grab, Clock::duration lastCopy) {
    const float rate = sender.getFrameRate();
    const auto halfInterval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(0.5 / (rate > 0 ? static_cast<double>(rate) : 60.0)));
    const std::shared_ptr<NDISender::VideoQueue> queue = sender.getBufferQueue();
    return grab + lastCopy < halfInterval && queue && queue->getCount() < queue->getCapacity();
}

FrameCopier::Frame toCopy(const Frame& frame, const PointerOverlay& pointer) {
    FrameCopier::Frame copy;
    copy.data = frame.pixels;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.rowPitch = frame.rowPitch;
    copy.rotation = frame.rotation;
    copy.pointer = &pointer;
    return copy;
}

}  // namespace

DesktopCapture::DesktopCapture() : DesktopCapture(DisplayBackend::createDefault()) {}

DesktopCapture::DesktopCapture(std::shared_ptr<DisplayBackend> displayBackend)
    : backend(std::move(displayBackend)) {}

DesktopCapture::~DesktopCapture() {
    stop();
    releaseDevice();
}

bool DesktopCapture::setupDuplication(HMONITOR monitor) {
    KORVEL_LOG(Debug, Tag, "Setting up Desktop Duplication ... ");
    // An output is duplicated once per process: the one open before goes first.
    source.reset();
    std::vector<OutputInfo> outputs;
    DisplayStatus status = backend->listOutputs(outputs);
    if (status.ok()) {
        auto found = std::find_if(outputs.begin(), outputs.end(), [monitor](const OutputInfo& o) {
            return !monitor || o.monitor == monitor;
        });
        if (found == outputs.end()) {
            status = DisplayStatus{DisplayError::MonitorNotFound, DXGI_ERROR_NOT_FOUND};
        } else {
            status = backend->open(*found, FramesHeld, source);
            if (status.deviceWasMade()) {
                KORVEL_LOG(Debug, Tag, "D3D device created");
            }
        }
    }
    if (status.ok() && source) {
        chosen = source->output();
        KORVEL_LOG(Debug, Tag, "Desktop Duplication set up for %s", chosen.name.c_str());
        return true;
    }
    source.reset();
    DisplayText lines[2];
    describe(status, lines);
    switch (status.error) {
        case DisplayError::NoAdapter:
        case DisplayError::MonitorNotFound:
        case DisplayError::NoDuplicationOutput:
            throw std::runtime_error(lines[0].text);
        case DisplayError::NoDisplay:
            KORVEL_LOG(Fatal, Tag, "%s", lines[0].text);
            KORVEL_LOG(Error, Tag, "%s", lines[1].text);
            return false;
        default:
            logLines(Error, status);
            return false;
    }
}

bool DesktopCapture::start(NDISender* target) {
    if (isRunning()) {
        return true;
    }
    if (!target || !source) {
        return false;
    }
    sender = target;
    senderHold = target->weak_from_this().lock();
    worker.start([this] { captureLoop(); });
    return true;
}

bool DesktopCapture::isRunning() const {
    return worker.isRunning();
}

void DesktopCapture::captureLoop() {
    FrameCopier copier(sender);
    PointerOverlay pointer;
    // The last image, held in the source's memory to be sent again.
    Frame last;
    bool haveLast = false;
    Clock::time_point lastSent = Clock::now();
    Clock::time_point lastAsked;
    int receivers = 0;
    auto pause = FirstRetryPause;
    auto releaseLast = [&] {
        // The copier may still read it.
        copier.finish();
        if (haveLast) {
            source->releaseFrame(last);
            haveLast = false;
        }
    };
    try {
        if (source) {
            const Rect& area = source->output().desktop;
            const auto width = static_cast<unsigned int>(area.right - area.left);
            const auto height = static_cast<unsigned int>(area.bottom - area.top);
            if (width > 0 && height > 0) {
                copier.prepare(height, width * 4);
            }
        }
        while (running) {
            if (!source) {
                if (!reopen(pause)) {
                    break;
                }
                continue;
            }
            // A receiver that connects while the screen is still would get nothing: the
            // last image goes again, and so it does once a second while the screen stays.
            // The count is asked a few times a second, not for every frame.
            bool joined = false;
            const Clock::time_point now = Clock::now();
            if (now - lastAsked >= ReceiverCheckInterval) {
                lastAsked = now;
                const int connected = sender->getConnectedReceiversCount();
                joined = connected > receivers;
                receivers = connected;
            }
            if (haveLast && receivers > 0 && (joined || now - lastSent >= StillResendInterval)) {
                copier.finish();
                copier.copy(toCopy(last, pointer));
                lastSent = Clock::now();
            }

            Frame frame;
            const DisplayStatus status = source->acquireNextFrame(AcquireTimeoutMs, frame);
            if (status.error == DisplayError::Timeout) {
                continue;
            }
            if (status.sourceEnded()) {
                // One line at the loss; the tries to open the output again are silent.
                logLines(Error, status);
                releaseLast();
                source.reset();
                pointer.forget();
                pause = FirstRetryPause;
                continue;
            }
            if (!status.ok()) {
                logLines(Error, status);  // that frame is skipped
                continue;
            }
            if (!running || !sender) {
                source->releaseFrame(frame);
                break;
            }
            // The frame before is copied by now: its memory and the pointer can change.
            copier.finish();
            pointer.update(frame.pointer);
            if (!frame.imageChanged) {
                // Only the pointer moved: there is no new image to copy or send. The pointer
                // shows in the next frame that is sent.
                source->releaseFrame(frame);
                continue;
            }
            releaseLast();
            last = frame;
            haveLast = true;
            lastSent = Clock::now();
            if (copyHere(*sender, lastSent - frame.time, copier.lastCopyTime())) {
                copier.copyHere(toCopy(last, pointer));
            } else {
                // Copied beside the next acquisition, which goes into the other memory.
                copier.copy(toCopy(last, pointer));
            }
        }
    } catch (const std::exception& exception) {
        // An escaping exception would end the whole process, not only this thread.
        KORVEL_LOG(Error, Tag, "%s failed: %s", "Desktop Duplication", exception.what());
    }
    if (source) {
        releaseLast();
    }
}

bool DesktopCapture::reopen(std::chrono::milliseconds& pause) {
    {
        std::unique_lock<std::mutex> guard(pauseLock);
        pauseEnded.wait_for(guard, pause, [this] { return !running; });
    }
    if (!running) {
        return false;
    }
    pause = std::min(pause * 2, LongestRetryPause);
    const DisplayStatus status = backend->open(chosen, FramesHeld, source);
    if (!status.ok() || !source) {
        source.reset();
        return true;
    }
    KORVEL_LOG(Info, Tag, "Desktop Duplication set up again for %s", source->output().name.c_str());
    return true;
}

void DesktopCapture::stop() {
    {
        // Under the lock, so that a pause cannot miss it between its test and its wait.
        std::lock_guard<std::mutex> guard(pauseLock);
        worker.requestStop();
    }
    pauseEnded.notify_all();
    if (worker.hasThread()) {
        KORVEL_LOG(Verbose, Tag, "Stopping capturing thread ...");
        worker.join();
        KORVEL_LOG(Verbose, Tag, "Capturing thread stopped ...");
    }
    sender = nullptr;
    senderHold.reset();
}

void DesktopCapture::releaseDevice() {
    sender = nullptr;
    source.reset();
}
