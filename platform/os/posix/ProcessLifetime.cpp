#include "platform/os/ProcessLifetime.h"

#include <cxxabi.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <atomic>

namespace korvel::os {

namespace {

// Posted by the exit handlers that watchExit() registers. The handler is the C library's
// sem_post, and the semaphore lives in a page of its own that is never unmapped: the handler
// stays registered when this module is unloaded, and runs at the exit all the same. (One page per
// load of the module; not heap memory, which a leak check would report once the module's pointer to
// it is gone.) Null when no page could be had: the exit then goes unnoticed, as an unload.
sem_t* exitMarker() {
    static sem_t* const marker = []() -> sem_t* {
        void* page = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            return nullptr;
        }
        sem_t* created = static_cast<sem_t*>(page);
        sem_init(created, 0, 0);
        return created;
    }();
    return marker;
}

std::atomic<unsigned> forkGeneration{0};

void enterChild() {
    forkGeneration.fetch_add(1);
}

// Registered when the module is loaded, before any of its threads can exist.
struct ForkWatch {
    ForkWatch() { pthread_atfork(nullptr, nullptr, &enterChild); }
};
ForkWatch forkWatch;

}  // namespace

bool ProcessLifetime::isExiting() {
    sem_t* const marker = exitMarker();
    int posted = 0;
    return marker != nullptr && sem_getvalue(marker, &posted) == 0 && posted > 0;
}

void ProcessLifetime::watchExit() {
    // The C library's sem_post itself, not a function of this module, which may be gone by
    // then. (Through void (*)(), the one function type any other converts to unremarked.)
    void (*const handler)(void*) =
        reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&sem_post));
    // Registered for a "module" no unload ever finalises (the marker's own address), so it
    // runs at the exit only. (Not for none: a sanitizer drops the argument of those.)
    if (sem_t* const marker = exitMarker()) {
        abi::__cxa_atexit(handler, marker, marker);
    }
}

unsigned ProcessLifetime::generation() {
    return forkGeneration.load();
}

void ProcessLifetime::atForkChild(void (*child)()) {
    pthread_atfork(nullptr, nullptr, child);
}

}  // namespace korvel::os
