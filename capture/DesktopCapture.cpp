#include "capture/DesktopCapture.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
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
constexpr uint32_t NoSlot = ~0u;
// Frames copied hold at most two memories: the last image, while the next is acquired.
constexpr uint32_t FramesCopied = 2;
// Copies only for the images sent again: a buffer for them made ahead.
constexpr size_t ResendBuffers = 1;
// Frame memories a source is opened with before the sender is known: as many as a sender's
// producers fill in turn.
constexpr uint32_t DefaultFramesHeld = ndiSenderWriteBufferCount(NDISenderVideoQueueCapacity);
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

FrameCopier::Frame toCopy(const Frame& frame, const PointerOverlay& pointer,
                          bool pointerDrawnIn = false) {
    FrameCopier::Frame copy;
    copy.pointerDrawnIn = pointerDrawnIn;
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
    lent.forget();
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
            framesHeld = DefaultFramesHeld;
            status = backend->open(*found, framesHeld, source);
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
    // The last image, held in the source's memory to be sent again; `lastLent`: it was sent
    // from there, and `lent` holds it.
    Frame last;
    bool haveLast = false;
    bool lastLent = false;
    Clock::time_point lastSent = Clock::now();
    Clock::time_point lastAsked;
    int receivers = 0;
    // A receiver joined and has had no frame yet.
    bool joinWaiting = false;
    auto pause = FirstRetryPause;
    auto releaseLast = [&] {
        // The copier may still read it.
        copier.finish();
        if (haveLast && !lastLent) {
            source->releaseFrame(last);
        }
        haveLast = false;
        lastLent = false;
    };
    auto prepareCopies = [&] {
        const Rect& area = source->output().desktop;
        const auto width = static_cast<unsigned int>(area.right - area.left);
        const auto height = static_cast<unsigned int>(area.bottom - area.top);
        if (width > 0 && height > 0) {
            const bool lends = source->keepFrameMemory(0) != nullptr &&
                               source->output().rotation == Rotation::None;
            copier.prepare(height, width * 4, lends ? ResendBuffers : 0);
        }
    };
    try {
        // One frame memory for each buffer the sender's producers fill in turn: a frame sent
        // from its memory then waits only for a full queue.
        const uint32_t wanted =
            std::max(FramesCopied, static_cast<uint32_t>(sender->getWriteBufferCount()));
        if (source && wanted != framesHeld) {
            lent.forget();
            source.reset();
            openChosen(wanted);
        }
        framesHeld = wanted;
        if (source) {
            prepareCopies();
        }
        while (running) {
            if (!source) {
                if (!reopen(pause)) {
                    break;
                }
                if (source) {
                    prepareCopies();
                }
                continue;
            }
            // A receiver that connects while the screen is still would get nothing: the
            // last image goes again, and so it does once a second while the screen stays.
            // The count is asked a few times a second, not for every frame. While the screen
            // changes the next frame comes soon anyway: an image sent again then would only
            // put the frames behind it back by one.
            const Clock::time_point now = Clock::now();
            if (now - lastAsked >= ReceiverCheckInterval) {
                lastAsked = now;
                const int connected = sender->getConnectedReceiversCount();
                joinWaiting = joinWaiting || connected > receivers;
                receivers = connected;
            }
            const bool joined = joinWaiting && now - lastSent >= JoinResendAfter;
            if (haveLast && receivers > 0 && (joined || now - lastSent >= StillResendInterval)) {
                joinWaiting = false;
                copier.finish();
                copier.copy(toCopy(last, pointer, lastLent));
                lastSent = Clock::now();
            }

            // Memories whose frames the sender and the runtime let go of serve again.
            lent.releaseUnused(*source, haveLast && lastLent ? last.slot : NoSlot);
            if (lent.held() + (haveLast && !lastLent ? 1 : 0) >= framesHeld) {
                // Every memory is in the sender's queue: it takes one soon.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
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
                lent.forget();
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
            joinWaiting = false;
            lastLent = InPlaceFrames::canSend(*source, frame) &&
                       lent.send(*source, frame, pointer, *sender);
            if (lastLent) {
                continue;
            }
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
        lent.releaseAll(*source);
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
    const DisplayStatus status = openChosen(framesHeld);
    if (!status.ok()) {
        return true;
    }
    KORVEL_LOG(Info, Tag, "Desktop Duplication set up again for %s", source->output().name.c_str());
    return true;
}

DisplayStatus DesktopCapture::openChosen(uint32_t frames) {
    DisplayStatus status = backend->open(chosen, frames, source);
    if (status.ok() && !source) {
        status = DisplayStatus{DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED};
    }
    if (!status.ok()) {
        source.reset();
    }
    return status;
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
    lent.forget();
    source.reset();
}
