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
    if (m_enabled) {
        m_entries[name] = clockNanoseconds();
    }
}

void Stopwatch::stopTiming(const std::string& name) {
    if (m_enabled) {
        stopTiming(name, m_logLevel);
    }
}

void Stopwatch::stopTiming(const std::string& name, korvel::logging::LogLevel level) {
    if (!m_enabled) {
        return;
    }
    auto entry = m_entries.find(name);
    if (entry == m_entries.end()) {
        KORVEL_LOG(korvel::logging::Error, "korvel NDI",
                   "Stopwatch: Cannot time '%s': Timing entry not found", name.c_str());
        return;
    }
    int64_t elapsed = clockNanoseconds() - entry->second;
    float seconds = static_cast<float>(elapsed) / 1000000000.0f;
    KORVEL_LOG(level, "korvel NDI", "Stopwatch: [%s] took %f seconds", name.c_str(),
               static_cast<double>(seconds));
    // Below the limit the entry stays, so a later stop measures from the same start.
    if (static_cast<uint64_t>(m_entries.size()) <
        static_cast<uint64_t>(static_cast<int64_t>(m_maxEntries))) {
        return;
    }
    m_entries.erase(entry);
}

bool Stopwatch::isEnabled() const {
    return m_enabled;
}

void Stopwatch::setEnabled(bool enabled) {
    m_enabled = enabled;
}

korvel::logging::LogLevel Stopwatch::getLogLevel() const {
    return m_logLevel;
}

void Stopwatch::setLogLevel(korvel::logging::LogLevel level) {
    m_logLevel = level;
}

int Stopwatch::getMaxEntries() const {
    return m_maxEntries;
}

void Stopwatch::setMaxEntries(int maxEntries) {
    m_maxEntries = maxEntries;
}
