#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "logging/LogSink.h"

// Hands each line to the function the host registered, on whatever thread logs.
// Closed while no function is set. Once close() or setLogFunction() has returned, no call
// of the function it replaced starts any more: a managed host frees it then.
class KORVEL_LOGGING_API UnityConsoleSink : public LogSink {
public:
    using LogFunction = void (*)(int level, const char* text);

    UnityConsoleSink();
    ~UnityConsoleSink() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void log(korvel::logging::LogLevel level, const char* format, va_list args) override;
    void log(korvel::logging::LogLevel level, const char* text) override;
    void log(const char* text) override;

    // Waits for the calls of the old function that are in progress on other threads, up to
    // one second: such a call may be waiting for the very thread that replaces the function
    // (a managed callback taking a lock that thread holds, or marshalling to it). A call
    // still in progress then is reported on the debugger output and left to return by
    // itself; no call of the old function starts after the return. Called from inside the host's
    // function itself it cannot wait for that call, and does not wait at all.
    void setLogFunction(LogFunction function);
    LogFunction getLogFunction() const;

private:
    void callHost(int level, const char* text);

    // Set by the host's thread while worker threads call it.
    std::atomic<LogFunction> logFunction{nullptr};
    // Calls in progress, counted in two generations: a replacement moves new calls to
    // the other counter and waits only for the old one to empty, so threads that keep
    // logging cannot hold it up for ever. The counters are spread over slots on their own
    // cache lines, a thread always using the same one, so that threads logging at once do
    // not contend for one counter.
    static constexpr unsigned CallSlots = 8;
    struct alignas(64) CallSlot {
        std::atomic<int32_t> calls[2] = {};
    };
    std::atomic<uint32_t> currentGeneration{0};
    CallSlot callSlots[CallSlots];
    // One replacement at a time.
    std::mutex replacing;
};
