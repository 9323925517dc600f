/*
 * Defines malloc, calloc, realloc and free for the whole process and counts the allocating calls
 * before passing them to the next definitions that dlsym finds. One counter is shared by all
 * threads and a second is kept per thread, so a caller takes the difference of two readings.
 * Requests that arrive while the next functions are still being looked up are served from a fixed
 * static buffer and not counted. In sanitizer builds nothing is replaced and both counts read
 * zero, which available() tells apart from a real zero.
 */
#include "bench/audio/AllocationCounter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace allocation_counter {
bool available() {
    return false;
}
uint64_t processAllocations() {
    return 0;
}
uint64_t threadAllocations() {
    return 0;
}
}  // namespace allocation_counter

#else

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

using MallocFunction = void* (*)(size_t);
using CallocFunction = void* (*)(size_t, size_t);
using ReallocFunction = void* (*)(void*, size_t);
using FreeFunction = void (*)(void*);

MallocFunction realMalloc = nullptr;
CallocFunction realCalloc = nullptr;
ReallocFunction realRealloc = nullptr;
FreeFunction realFree = nullptr;

std::atomic<uint64_t> processCount{0};
thread_local uint64_t threadCount = 0;

// dlsym itself may allocate before the real functions are known.
alignas(std::max_align_t) char bootstrap[16384];
size_t bootstrapUsed = 0;
bool resolving = false;

bool fromBootstrap(void* pointer) {
    return pointer >= static_cast<void*>(bootstrap) &&
           pointer < static_cast<void*>(bootstrap + sizeof(bootstrap));
}

// Hands out the buffer in steps of 16 bytes to keep the alignment: a request for 20 bytes takes
// 32. Null means that the buffer is used up.
void* bootstrapAllocate(size_t size) {
    const size_t aligned = (size + 15) & ~static_cast<size_t>(15);
    if (bootstrapUsed + aligned > sizeof(bootstrap)) {
        return nullptr;
    }
    void* pointer = bootstrap + bootstrapUsed;
    bootstrapUsed += aligned;
    return pointer;
}

// A nested call from within dlsym returns here at once; its caller then finds a null pointer and
// turns to the bootstrap buffer instead of recursing without end.
void resolve() {
    if (realMalloc != nullptr || resolving) {
        return;
    }
    resolving = true;
    realMalloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

void count() {
    processCount.fetch_add(1, std::memory_order_relaxed);
    ++threadCount;
}

}  // namespace

extern "C" void* malloc(size_t size) {
    resolve();
    if (realMalloc == nullptr) {
        return bootstrapAllocate(size);
    }
    count();
    return realMalloc(size);
}

extern "C" void* calloc(size_t count_, size_t size) {
    resolve();
    if (realCalloc == nullptr) {
        void* pointer = bootstrapAllocate(count_ * size);
        if (pointer != nullptr) {
            std::memset(pointer, 0, count_ * size);
        }
        return pointer;
    }
    count();
    return realCalloc(count_, size);
}

extern "C" void* realloc(void* pointer, size_t size) {
    resolve();
    // The real allocator does not know these blocks, so they are moved. Their size is not
    // recorded; the copy is bounded by the new size and the buffer's end.
    if (fromBootstrap(pointer)) {
        void* moved = malloc(size);
        const size_t available =
            static_cast<size_t>(bootstrap + sizeof(bootstrap) - static_cast<char*>(pointer));
        if (moved != nullptr) {
            std::memcpy(moved, pointer, size < available ? size : available);
        }
        return moved;
    }
    count();
    return realRealloc(pointer, size);
}

extern "C" void free(void* pointer) {
    if (pointer == nullptr || fromBootstrap(pointer)) {
        return;
    }
    resolve();
    realFree(pointer);
}

namespace allocation_counter {
bool available() {
    return true;
}
uint64_t processAllocations() {
    return processCount.load();
}
uint64_t threadAllocations() {
    return threadCount;
}
}  // namespace allocation_counter

#endif
