/*
 * Puts counting wrappers in front of glibc's allocator: each allocating call adds one to a shared
 * counter and forwards, so the difference between two readings is the number of calls made in
 * between by all threads. In address or thread sanitizer builds nothing is replaced and the count
 * stays 0, which is why available() has to be asked before a zero means anything.
 */
#include "bench/ndi/sending/AllocationHook.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace allocation_hook {
bool available() {
    return false;
}
uint64_t allocations() {
    return 0;
}
}  // namespace allocation_hook

#else

namespace {
// Constant-initialized, so it is valid for allocations made before main. Relaxed order suffices
// because the number guards no other data.
std::atomic<uint64_t> count{0};
}

// glibc's own entry points, which the replacements forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);

// Default visibility lets shared libraries bind to this definition too. The body must not
// allocate, or it would call itself.
__attribute__((visibility("default"))) void* malloc(size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t number, size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(number, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) {
    // Counts once per call, even if the block grows in place.
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    void* pointer = __libc_memalign(alignment, size);
    // The error is the return value, and *out stays untouched on failure.
    if (pointer == nullptr) {
        return 12;  // ENOMEM
    }
    *out = pointer;
    return 0;
}

// Not counted, so the total never falls.
__attribute__((visibility("default"))) void free(void* pointer) {
    __libc_free(pointer);
}
}

namespace allocation_hook {
bool available() {
    return true;
}
uint64_t allocations() {
    return count.load(std::memory_order_relaxed);
}
}  // namespace allocation_hook

#endif
