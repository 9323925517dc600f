#include "logging/UnityConsoleSink.h"

#include <exception>
#include <thread>

namespace {

// Calls of a host function in progress on this thread (the host's function may log).
thread_local int hostCallsOnThisThread = 0;

// The counter slot of the calling thread, handed out in turn.
unsigned slotOfThisThread(unsigned slots) {
    static std::atomic<unsigned> nextSlot{0};
    thread_local unsigned slot = nextSlot.fetch_add(1);
    return slot % slots;
}

}  // namespace

UnityConsoleSink::UnityConsoleSink() : LogSink(korvel::logging::UnityConsole) {}

// No call can be in progress: every caller holds a share of the sink.
UnityConsoleSink::~UnityConsoleSink() = default;

void UnityConsoleSink::open() {}

void UnityConsoleSink::close() {
    setLogFunction(nullptr);
}

bool UnityConsoleSink::isOpen() const {
    return logFunction.load() != nullptr;
}

void UnityConsoleSink::log(korvel::logging::LogLevel level, const char* format, va_list args) {
    if (!logFunction.load()) {
        return;
    }
    // A line that cannot be built or delivered is dropped: logging never fails its caller.
    try {
        std::string text = expand(format, args);
        callHost(static_cast<int>(level), text.c_str());
    } catch (...) {
    }
}

void UnityConsoleSink::log(korvel::logging::LogLevel level, const char* text) {
    callHost(static_cast<int>(level), text);
}

void UnityConsoleSink::log(const char* text) {
    callHost(static_cast<int>(korvel::logging::Debug), text);
}

void UnityConsoleSink::callHost(int level, const char* text) {
    // Counted before the function is read, and in the generation that is still current
    // after counting: a replacement that has not seen this count has stored its new
    // function first, so the read below sees that one (all sequentially consistent).
    std::atomic<int32_t>* calls = callSlots[slotOfThisThread(CallSlots)].calls;
    uint32_t generation = currentGeneration.load();
    for (;;) {
        calls[generation & 1].fetch_add(1);
        const uint32_t now = currentGeneration.load();
        if (now == generation) {
            break;
        }
        calls[generation & 1].fetch_sub(1);
        generation = now;
    }
    if (LogFunction function = logFunction.load()) {
        ++hostCallsOnThisThread;
        try {
            function(level, text);
        } catch (...) {
        }
        --hostCallsOnThisThread;
    }
    calls[generation & 1].fetch_sub(1);
}

void UnityConsoleSink::setLogFunction(LogFunction function) {
    std::lock_guard<std::mutex> guard(replacing);
    logFunction.store(function);
    if (hostCallsOnThisThread > 0) {
        return;
    }
    const uint32_t old = currentGeneration.fetch_add(1);
    for (CallSlot& slot : callSlots) {
        while (slot.calls[old & 1].load() != 0) {
            std::this_thread::yield();
        }
    }
}

UnityConsoleSink::LogFunction UnityConsoleSink::getLogFunction() const {
    return logFunction.load();
}
