#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include "platform/audio_capture/ISchedulerTask.h"

namespace korvel::audio_capture {

// A thread's registration with the multimedia class scheduler (avrt); reverted when the
// object goes, which the registered thread does itself (the scheduler reverts the calling
// thread's registration).
class MmcssTask : public ISchedulerTask {
public:
    explicit MmcssTask(HANDLE task) : task(task) {}
    ~MmcssTask() override;
    MmcssTask(const MmcssTask&) = delete;
    MmcssTask& operator=(const MmcssTask&) = delete;

    bool setPriorityCritical() override;

private:
    HANDLE task;
};

}  // namespace korvel::audio_capture
