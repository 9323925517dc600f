/*
 * Uses one avrt task handle both to raise the priority and to revert the registration.
 */
#include "platform/audio_capture/win/MmcssTask.h"

namespace korvel::audio_capture {

MmcssTask::~MmcssTask() {
    ::AvRevertMmThreadCharacteristics(task);
}

bool MmcssTask::setPriorityCritical() {
    return ::AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL) != FALSE;
}

}  // namespace korvel::audio_capture
