// The cost of the logging idiom at a call site: a line filtered out by level,
// a line while logging is off, and one line written to a log file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "logging/Log.h"
#include "logging/LoggingExports.h"

using namespace korvel::logging;

namespace {

void enable(LogOutput output, LogLevel level, const char* fileName = nullptr) {
    DisableLogging();
    LogSettings settings;
    settings.output = output;
    settings.level = level;
    settings.fileName = fileName;
    if (!EnableLogging(&settings)) {
        std::abort();
    }
}

void BM_FilteredByLevel(benchmark::State& state) {
    if (state.thread_index() == 0) {
        enable(File, Error);  // no file name: a discarding sink, and lines below Error are filtered
    }
    int value = 0;
    for (auto _ : state) {
        KORVEL_LOG(Debug, "korvel NDI", "value %d", value);
        benchmark::DoNotOptimize(value);
    }
    if (state.thread_index() == 0) {
        DisableLogging();
    }
}
BENCHMARK(BM_FilteredByLevel);
BENCHMARK(BM_FilteredByLevel)->Threads(8);

void BM_LoggerEmpty(benchmark::State& state) {
    if (state.thread_index() == 0) {
        DisableLogging();
    }
    int value = 0;
    for (auto _ : state) {
        KORVEL_LOG(Error, "korvel NDI", "value %d", value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_LoggerEmpty);
BENCHMARK(BM_LoggerEmpty)->Threads(8);

void BM_FileSinkLine(benchmark::State& state) {
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/korvel-bench-" + std::to_string(getpid()) + ".log";
    enable(File, Info, path.c_str());
    const char* name = "camera 1";
    for (auto _ : state) {
        KORVEL_LOG(Info, "korvel NDI", "Created NDI sender '%s'", name);
    }
    DisableLogging();
    unlink(path.c_str());
}
BENCHMARK(BM_FileSinkLine);

}  // namespace

// A plug-in always runs in a process with many threads, where the C library
// uses its atomic paths for reference counts and locks; measure that case.
int main(int argc, char** argv) {
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
