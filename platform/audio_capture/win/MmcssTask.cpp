#include "platform/audio_capture/win/MmcssTask.h"

namespace korvel::audio_capture {

MmcssTask::~MmcssTask() {
    ::AvRevertMmThreadCharacteristics(m_task);
}

bool MmcssTask::setPriorityCritical() {
    return ::AvSetMmThreadPriority(m_task, AVRT_PRIORITY_CRITICAL) != FALSE;
}

}  // namespace korvel::audio_capture
