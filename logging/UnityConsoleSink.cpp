#include "logging/UnityConsoleSink.h"

#include <exception>

UnityConsoleSink::UnityConsoleSink() : LogSink(korvel::logging::UnityConsole) {}

UnityConsoleSink::~UnityConsoleSink() {
    m_function.store(nullptr);
}

void UnityConsoleSink::open() {}

void UnityConsoleSink::close() {
    m_function.store(nullptr);
}

bool UnityConsoleSink::isOpen() const {
    return m_function.load() != nullptr;
}

void UnityConsoleSink::log(korvel::logging::LogLevel level, const char* format, va_list args) {
    LogFunction function = m_function.load();
    if (!function) {
        return;
    }
    // A line that cannot be built or delivered is dropped: logging never fails its caller.
    try {
        std::string text = expand(format, args);
        function(static_cast<int>(level), text.c_str());
    } catch (...) {
    }
}

void UnityConsoleSink::log(korvel::logging::LogLevel level, const char* text) {
    LogFunction function = m_function.load();
    if (function) {
        function(static_cast<int>(level), text);
    }
}

void UnityConsoleSink::log(const char* text) {
    LogFunction function = m_function.load();
    if (function) {
        function(static_cast<int>(korvel::logging::Debug), text);
    }
}

void UnityConsoleSink::setLogFunction(LogFunction function) {
    m_function.store(function);
}

UnityConsoleSink::LogFunction UnityConsoleSink::getLogFunction() const {
    return m_function.load();
}
