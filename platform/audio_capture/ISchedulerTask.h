#pragma once

namespace korvel::audio_capture {

// A thread's registration with the multimedia class scheduler; the
// registration is reverted when the object goes.
class ISchedulerTask {
public:
    virtual ~ISchedulerTask() = default;

    // Raises the registered thread to critical priority; false if refused.
    virtual bool setPriorityCritical() = 0;
};

}  // namespace korvel::audio_capture
