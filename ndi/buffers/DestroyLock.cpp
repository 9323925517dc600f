/*
 * Tries the mutex without waiting, so the warning appears only under contention, then waits and
 * returns the lock held.
 */
#include "ndi/buffers/DestroyLock.h"

#include "logging/Log.h"

std::unique_lock<std::recursive_mutex> lockForDestroy(std::recursive_mutex& mutex,
                                                      const char* warning) {
    // Also succeeds at once, without a warning, when the calling thread already holds the
    // recursive mutex.
    std::unique_lock<std::recursive_mutex> guard(mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        KORVEL_LOG(korvel::logging::Warning, "korvel NDI", "%s", warning);
        guard.lock();
    }
    return guard;
}
