#include "platform/audio_capture/pulse/PulseContext.h"

namespace korvel::audio_capture {

namespace {

void wakeAtDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

}  // namespace

std::shared_ptr<PulseContext> PulseContext::connect(const char* clientName, int timeoutMs) {
    pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
    if (!mainloop) {
        return nullptr;
    }
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), clientName);
    if (!context) {
        pa_threaded_mainloop_free(mainloop);
        return nullptr;
    }
    // From here `result` owns the loop and the context, so the early returns below free both
    // through the destructor.
    auto result = std::make_shared<PulseContext>(Key(), mainloop, context);
    pa_context_set_state_callback(context, &PulseContext::onStateChanged, result.get());
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        return nullptr;
    }
    // Declared after `result`, so a failing return unlocks before the destructor stops the loop.
    Lock lock(*result);
    const bool ready = result->waitUntil(
        [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeoutMs);
    if (!ready || !result->isReady()) {
        return nullptr;
    }
    return result;
}

PulseContext::PulseContext(Key, pa_threaded_mainloop* mainloop, pa_context* context)
    : loop(mainloop), connection(context) {}

PulseContext::~PulseContext() {
    {
        // The callback goes first, since disconnecting changes the state and would call into an
        // object being destroyed. The lock ends with this block because stopping waits for the
        // loop thread, which needs the lock to finish.
        Lock lock(*this);
        pa_context_set_state_callback(connection, nullptr, nullptr);
        pa_context_disconnect(connection);
        pa_context_unref(connection);
    }
    // Stopping a loop that never started is allowed and returns at once.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

PulseContext::Lock::Lock(PulseContext& context) : loop(context.loop) {
    pa_threaded_mainloop_lock(loop);
}

PulseContext::Lock::~Lock() {
    pa_threaded_mainloop_unlock(loop);
}

bool PulseContext::isReady() const {
    return pa_context_get_state(connection) == PA_CONTEXT_READY;
}

void PulseContext::signal() {
    pa_threaded_mainloop_signal(loop, 0);
}

void PulseContext::onStateChanged(pa_context*, void* self) {
    static_cast<PulseContext*>(self)->signal();
}

bool PulseContext::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * 1000;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMs) * 1000);
    // Without this alarm a silent server would leave the wait below asleep past the deadline, as
    // nothing else would signal.
    pa_time_event* alarm = api->time_new(api, &when, &wakeAtDeadline, loop);
    while (!done() && pa_rtclock_now() < deadline) {
        pa_threaded_mainloop_wait(loop);
    }
    if (alarm) {
        api->time_free(alarm);
    }
    return done();
}

bool PulseContext::finish(pa_operation* operation, int timeoutMs) {
    if (!operation) {
        return false;
    }
    const bool done =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                  timeoutMs);
    // Cancelling keeps the callback from running later, when its userdata may be a dead stack
    // object of the caller.
    if (!done) {
        pa_operation_cancel(operation);
    }
    // An operation can also end as cancelled, for instance when the connection drops; that counts
    // as failure.
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done && completed;
}

}  // namespace korvel::audio_capture

#if defined(__SANITIZE_THREAD__)
// libpulse is not built with ThreadSanitizer. Its main-loop thread allocates a
// mutex that our thread then locks, and the hand-over goes through the
// library's own atomics, which the sanitizer cannot see; it then reports the
// mutex's memory itself. Its packets go back to a free list of the library's own (lock-free,
// shared by every connection of the process), so a packet one connection wrote is reused
// by another's thread with no hand-over the sanitizer sees. Only reports on the library's
// mutex and packets are dropped.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:pa_mutex_lock\n"
           "race:pa_mutex_unlock\n"
           "race:pa_packet_new_data\n"
           "race:pa_srbchannel_read\n";
}
#endif
