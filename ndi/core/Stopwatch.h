#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "logging/Log.h"
#include "ndi/core/KorvelNDIApi.h"

// Measures named spans and logs each measured span through Logger. Exported by
// korvel_NDI only, for users of its class interface. Not thread-safe: one user
// at a time.
class KORVEL_NDI_API Stopwatch {
public:
    Stopwatch();
    Stopwatch(const Stopwatch& other);
    Stopwatch& operator=(const Stopwatch& other);
    ~Stopwatch();

    // Starts the span `name`, or restarts it.
    void startTiming(const std::string& name);
    void stopTiming(const std::string& name);
    void stopTiming(const std::string& name, korvel::logging::LogLevel level);

    bool isEnabled() const;
    void setEnabled(bool enable);
    korvel::logging::LogLevel getLogLevel() const;
    void setLogLevel(korvel::logging::LogLevel level);
    int getMaxEntries() const;
    void setMaxEntries(int limit);

private:
    bool enabled = true;
    korvel::logging::LogLevel logLevel = korvel::logging::Verbose;
    // From this many entries on, a stopped span is removed.
    int32_t maxEntries = 100;
    // Start readings of the steady clock, in nanoseconds.
    std::unordered_map<std::string, int64_t> entries;
};
