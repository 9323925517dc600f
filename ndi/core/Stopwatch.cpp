/*
 * Keeps one start reading per name in a map and, on a stop, logs the time since that reading. The
 * stop that takes a level does the measuring; the other passes it the default level. While
 * disabled, a start records nothing and a stop logs nothing.
 */
#include "ndi/core/Stopwatch.h"

#include <chrono>

namespace {

int64_t clockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Stopwatch::Stopwatch() = default;

Stopwatch::Stopwatch(const Stopwatch& other) = default;

Stopwatch& Stopwatch::operator=(const Stopwatch& other) = default;

Stopwatch::~Stopwatch() = default;

void Stopwatch::startTiming(const std::string& name) {
    if (enabled) {
        entries[name] = clockNanoseconds();
    }
}

void Stopwatch::stopTiming(const std::string& name) {
    if (enabled) {
        stopTiming(name, logLevel);
    }
}

void Stopwatch::stopTiming(const std::string& name, korvel::logging::LogLevel level) {
    if (!enabled) {
        return;
    }
    auto entry = entries.find(name);
    if (entry == entries.end()) {
        KORVEL_LOG(korvel::logging::Error, "korvel NDI",
                   "Stopwatch: Cannot time '%s': Timing entry not found", name.c_str());
        return;
    }
    // Read before logging, so the log call is not counted. 1,500,000,000 ns becomes 1.5 seconds.
    int64_t elapsed = clockNanoseconds() - entry->second;
    float seconds = static_cast<float>(elapsed) / 1000000000.0f;
    KORVEL_LOG(level, "korvel NDI", "Stopwatch: [%s] took %f seconds", name.c_str(),
               static_cast<double>(seconds));
    // Below the limit the entry stays, so a later stop measures from the same start.
    if (static_cast<uint64_t>(entries.size()) <
        static_cast<uint64_t>(static_cast<int64_t>(maxEntries))) {
        return;
    }
    entries.erase(entry);
}

bool Stopwatch::isEnabled() const {
    return enabled;
}

// Entries outlive a disabled period, so a span stopped after it includes that time.
void Stopwatch::setEnabled(bool enable) {
    enabled = enable;
}

korvel::logging::LogLevel Stopwatch::getLogLevel() const {
    return logLevel;
}

void Stopwatch::setLogLevel(korvel::logging::LogLevel level) {
    logLevel = level;
}

int Stopwatch::getMaxEntries() const {
    return maxEntries;
}

// With a limit of 100, a stop at 99 entries keeps its entry and a stop at 100 removes it. A
// negative limit becomes a huge unsigned value, so entries stay.
void Stopwatch::setMaxEntries(int limit) {
    maxEntries = limit;
}
