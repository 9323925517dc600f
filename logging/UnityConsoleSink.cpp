#include "logging/UnityConsoleSink.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "platform/os/DebugOutput.h"

namespace {

// How long a replacement waits for calls of the old function still in progress.
constexpr std::chrono::milliseconds CallWaitLimit{1000};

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
    const auto limit = std::chrono::steady_clock::now() + CallWaitLimit;
    for (CallSlot& slot : callSlots) {
        for (unsigned spins = 0; slot.calls[old & 1].load() != 0; ++spins) {
            if (std::chrono::steady_clock::now() >= limit) {
                // Nobody may be left waiting for it: the host's function can be waiting
                // for this very thread. It has started already; no new call starts.
                const std::string report =
                    "A call of the host's log function is still in progress after " +
                    std::to_string(CallWaitLimit.count()) +
                    " ms: the log function was replaced without waiting for it to return.";
                korvel::os::DebugOutput::current()->write(report.c_str());
                return;
            }
            // Calls are short as a rule: a few turns at once, then without burning a core.
            if (spins < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
}

UnityConsoleSink::LogFunction UnityConsoleSink::getLogFunction() const {
    return logFunction.load();
}
