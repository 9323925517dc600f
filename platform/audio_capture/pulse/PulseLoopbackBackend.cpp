/*
 * Opens PulseAudio loopback streams and accepts thread registrations without changing how the
 * thread is scheduled.
 */
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"

#include "platform/audio_capture/pulse/PulseLoopbackStream.h"

namespace korvel::audio_capture {

namespace {

class UnmanagedSchedulerTask : public ISchedulerTask {
public:
    bool setPriorityCritical() override { return true; }
};

}  // namespace

OpenResult PulseLoopbackBackend::open() {
    return PulseLoopbackStream::open();
}

std::unique_ptr<ISchedulerTask> PulseLoopbackBackend::registerThread(const char* /*taskName*/,
                                                                     uint32_t* taskIndex) {
    // Counts up the caller's index, so 0 becomes 1 and each registration through one variable gets
    // another number; null is accepted.
    if (taskIndex) {
        ++*taskIndex;
    }
    return std::make_unique<UnmanagedSchedulerTask>();
}

}  // namespace korvel::audio_capture
