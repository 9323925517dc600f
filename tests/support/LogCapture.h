#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/Log.h"
#include "logging/LoggingExports.h"

namespace korvel::test {

// Enables the linked deliverable's logging at level Verbose with the engine
// console as output and keeps every line the host function receives, from any
// thread. Only one may exist at a time; its destructor disables logging.
class LogCapture {
public:
    struct Line {
        int level;
        std::string text;  // the full line as the host receives it
    };

    LogCapture() {
        {
            std::lock_guard<std::mutex> guard(lock());
            current() = this;
        }
        // Whatever logging was on before, the capture sees every line from here on.
        DisableLogging();
        LogSettings settings;
        settings.level = korvel::logging::Verbose;
        settings.output = korvel::logging::UnityConsole;
        if (!EnableLogging(&settings)) {
            ADD_FAILURE() << "LogCapture could not enable logging";
        }
        SetLogFunction(&LogCapture::receive);
    }

    ~LogCapture() {
        DisableLogging();
        std::lock_guard<std::mutex> guard(lock());
        current() = nullptr;
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> guard(lock());
        return received;
    }

    bool contains(korvel::logging::LogLevel level, const std::string& substring) const {
        std::lock_guard<std::mutex> guard(lock());
        return std::any_of(received.begin(), received.end(), [&](const Line& line) {
            return line.level == static_cast<int>(level) &&
                   line.text.find(substring) != std::string::npos;
        });
    }

    std::size_t count(const std::string& substring) const {
        std::lock_guard<std::mutex> guard(lock());
        return static_cast<std::size_t>(std::count_if(
            received.begin(), received.end(),
            [&](const Line& line) { return line.text.find(substring) != std::string::npos; }));
    }

    void clear() {
        std::lock_guard<std::mutex> guard(lock());
        received.clear();
    }

private:
    // A line may still arrive from a thread that took the function just before
    // logging was disabled; it is dropped once the capture is gone.
    static void receive(int level, const char* text) {
        std::lock_guard<std::mutex> guard(lock());
        if (LogCapture* capture = current()) {
            capture->received.push_back(Line{level, text ? text : ""});
        }
    }

    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }

    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }

    std::vector<Line> received;
};

}  // namespace korvel::test
