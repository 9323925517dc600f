#pragma once

// The reader/writer lock of every registry and queue that several threads read at once. On
// Windows it is a slim reader/writer lock of the system's: the thread library's own
// std::shared_mutex there loses updates when its first use is contended. It meets the
// standard's SharedMutex requirements, so std::shared_lock and std::unique_lock take it.

#if defined(_WIN32)
#include "platform/os/win/SlimSharedMutex.h"

namespace korvel::os {
using SharedMutex = SlimSharedMutex;
}  // namespace korvel::os
#else
#include <shared_mutex>

namespace korvel::os {
using SharedMutex = std::shared_mutex;
}  // namespace korvel::os
#endif
