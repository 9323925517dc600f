#pragma once

#include <cstdio>
#include <map>

#include "logging/IConsoleSink.h"
#include "platform/os/WindowsTypes.h"

// Prints to the process's console, attaching to it or allocating one when
// opened. It prints whether or not it is open, and keeps its console until it
// is destroyed: closing does not end it.
class KORVEL_LOGGING_API ConsoleSink : public IConsoleSink {
public:
    ConsoleSink();
    ~ConsoleSink() override;
    // The console and the stream belong to one sink only.
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void log(korvel::logging::LogLevel level, const char* format, va_list args) override;
    void log(korvel::logging::LogLevel level, const char* text) override;
    void log(const char* text) override;

    void setTextColor(korvel::logging::LogLevel level, int color) override;
    // The table is kept but not applied: lines keep the console's own colours.
    void changeTextColor(korvel::logging::LogLevel level) override;

    HANDLE getConsoleHandle() const;
    void setConsoleHandle(HANDLE handle);
    // The colour table entry of `level`, or -1 when it has none.
    int getTextColor(korvel::logging::LogLevel level) const;

protected:
    void closeConsole();

private:
    HANDLE consoleHandle = nullptr;
    FILE* stream = nullptr;
    bool opened = false;
    bool allocated = false;
    std::map<korvel::logging::LogLevel, int> colors;
};
