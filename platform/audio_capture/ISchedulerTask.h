#pragma once

namespace korvel::audio_capture {

// A thread's registration with the multimedia class scheduler. Made and reverted (when the
// object goes) on the registered thread itself.
class ISchedulerTask {
public:
    virtual ~ISchedulerTask() = default;

    // Raises the registered thread to critical priority; false if refused.
    virtual bool setPriorityCritical() = 0;
};

}  // namespace korvel::audio_capture
