#include "platform/os/FrameMemory.h"

namespace korvel::os {

// No fork to keep the pages from, and the first frame's page faults cost what they cost on
// any Windows application's first frame.
void FrameMemory::prepare(void*, size_t) {}

void FrameMemory::release(void*, size_t) {}

}  // namespace korvel::os
