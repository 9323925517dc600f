#pragma once

#include "logging/LogSink.h"

// A sink that prints to a console of the process and keeps a colour per level.
class KORVEL_LOGGING_API IConsoleSink : public LogSink {
public:
    IConsoleSink();
    ~IConsoleSink() override;

    virtual void setTextColor(korvel::logging::LogLevel level, int color) = 0;
    virtual void changeTextColor(korvel::logging::LogLevel level) = 0;
};
