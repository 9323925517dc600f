/*
 * Fixes Console as the output kind of the sinks derived from it.
 */
#include "logging/IConsoleSink.h"

IConsoleSink::IConsoleSink() : LogSink(korvel::logging::Console) {}

IConsoleSink::~IConsoleSink() = default;
