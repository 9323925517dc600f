// Sanitizer reports from inside SDL, which FAudio plays through, for the programs that
// open a real FAudio device. Kept out of the libraries: a program has one list of each.

#if defined(__SANITIZE_ADDRESS__)
// SDL keeps per-thread storage (its error text among it) for every thread that calls
// it; for threads it did not create, such as the audio receiving threads that open the
// device, nothing frees it when the thread ends. The memory is SDL's own and bounded by
// the number of threads.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// FAudio's mixing thread takes two of its own mutexes (through SDL) in both orders; both
// acquisitions are on that one thread and no frame of ours is involved.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "deadlock:libSDL2\n";
}
#endif
