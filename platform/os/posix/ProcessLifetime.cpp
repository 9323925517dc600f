#include "platform/os/ProcessLifetime.h"

#include <cxxabi.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <memory>

namespace korvel::os {

namespace {

// Posted by the exit handlers that watchExit() registers. The handler is the C library's
// sem_post and the semaphore is never freed: a handler registered for no module stays
// registered when this one is unloaded, and runs at the exit all the same.
sem_t* exitMarker() {
    static sem_t* const marker = [] {
        sem_t* created = std::make_unique<sem_t>().release();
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
    int posted = 0;
    return sem_getvalue(exitMarker(), &posted) == 0 && posted > 0;
}

void ProcessLifetime::watchExit() {
    // The C library's sem_post itself, not a function of this module, which may be gone by
    // then. (Through void (*)(), the one function type any other converts to unremarked.)
    void (*const handler)(void*) =
        reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&sem_post));
    abi::__cxa_atexit(handler, exitMarker(), nullptr);
}

unsigned ProcessLifetime::generation() {
    return forkGeneration.load();
}

void ProcessLifetime::atForkChild(void (*child)()) {
    pthread_atfork(nullptr, nullptr, child);
}

}  // namespace korvel::os
