/*
 * Gives Log a sink it can call like a real one.
 */
#include "logging/DummyLogSink.h"

DummyLogSink::DummyLogSink() : LogSink(korvel::logging::None) {}

DummyLogSink::~DummyLogSink() = default;

void DummyLogSink::open() {}

void DummyLogSink::close() {}

// True from the start, so Log::setup returns early when level and output are unchanged.
bool DummyLogSink::isOpen() const {
    return true;
}

void DummyLogSink::log(korvel::logging::LogLevel, const char*, va_list) {}

void DummyLogSink::log(korvel::logging::LogLevel, const char*) {}

void DummyLogSink::log(const char*) {}
