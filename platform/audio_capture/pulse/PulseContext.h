#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

namespace korvel::audio_capture {

// One connection to the PulseAudio server: a threaded main loop and its
// context. Every wait is bounded, so a missing, dying or stuck server gives a
// failure and never a hang.
class PulseContext {
public:
    // Connects to the server the environment names (never spawning one);
    // null when it cannot be reached within `timeoutMs`.
    static std::shared_ptr<PulseContext> connect(const char* clientName, int timeoutMs);

    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // The main loop's lock; callbacks run with it held.
    class Lock {
    public:
        explicit Lock(PulseContext& context);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop;
    };

    pa_context* context() const { return connection; }
    pa_threaded_mainloop* mainloop() const { return loop; }

    // With the lock held.
    bool isReady() const;
    // With the lock held: waits until `done()` holds, at most `timeoutMs`.
    // Returns done(). Wakes on every signal of the main loop.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // With the lock held: waits for `operation` to finish, then releases it.
    // False on a timeout (the operation is cancelled) or a null operation.
    bool finish(pa_operation* operation, int timeoutMs);

    // Wakes every waitUntil; for callbacks.
    void signal();

    struct Key {
    private:
        friend class PulseContext;
        Key() = default;
    };
    PulseContext(Key, pa_threaded_mainloop* mainloop, pa_context* context);

private:
    static void onStateChanged(pa_context* context, void* self);

    pa_threaded_mainloop* loop;
    pa_context* connection;
};

}  // namespace korvel::audio_capture
