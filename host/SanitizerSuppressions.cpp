// Sanitizer reports from inside the system libraries the host reaches through the
// plug-ins (SDL under FAudio, libpulse), for the sanitizer builds of korvel_host.
// A program has one list of each; the plug-ins, loaded with dlopen, cannot supply it.

#if defined(__SANITIZE_ADDRESS__)
// SDL keeps per-thread storage for every thread that calls it; for threads it did
// not create (the audio receiving threads that open the device) nothing frees it
// when the thread ends. The memory is SDL's own and bounded by the thread count.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// FAudio's mixing thread takes two of SDL's mutexes in both orders, all on that one
// thread, and SDL's own device-watch thread shares state with SDL's callers through
// SDL's atomics; SDL is not built with ThreadSanitizer either. libpulse is not built with
// ThreadSanitizer: its threads hand mutexes, packets and shared-memory blocks over through
// lock-free lists and atomics of its own, which the sanitizer cannot see, so it reports the
// library's accesses to its own memory. Reports with a frame in SDL or libpulse's common library go
// here; the plug-ins' own tests check the same code paths under ThreadSanitizer with narrower
// lists.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "deadlock:libSDL2\n"
           "race:libSDL2\n"
           "race:libpulsecommon\n"
           "race:pa_mutex_lock\n"
           "race:pa_mutex_unlock\n";
}
#endif
