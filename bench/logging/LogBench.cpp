// The cost of the logging idiom at a call site: a line filtered out by level,
// a line while logging is off, one line handed to the engine console's function (against
// what building that line alone costs), and one line written to a log file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchmarkMain.h"
#include "logging/Log.h"
#include "logging/LoggingExports.h"
#include "logging/UnityConsoleSink.h"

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

// Lines the host's function was handed on this thread (each thread's lines reach it on that
// thread), so that a run in which none reached it fails; kept per thread, so that counting
// adds no contention to the figure.
thread_local int64_t hostLines = 0;

void hostFunction(int level, const char* text) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(text);
    ++hostLines;
}

void expectHostLines(benchmark::State& state, int64_t before) {
    if (hostLines - before < static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("the lines did not reach the host's function");
    }
}

// The whole enabled path to a host function that does nothing: level test, shared copies
// of the Log and the sink, the line built and expanded, the guarded call.
void BM_EngineConsoleLine(benchmark::State& state) {
    if (state.thread_index() == 0) {
        enable(UnityConsole, Info);
        SetLogFunction(&hostFunction);
    }
    const int64_t before = hostLines;
    const char* name = "camera 1";
    for (auto _ : state) {
        KORVEL_LOG(Info, "korvel NDI", "Created NDI sender '%s'", name);
    }
    expectHostLines(state, before);
    if (state.thread_index() == 0) {
        DisableLogging();
    }
}
BENCHMARK(BM_EngineConsoleLine);
BENCHMARK(BM_EngineConsoleLine)->Threads(6);

// A finished text handed to the host's function by a sink shared by all threads: the
// guarded call alone, without building a line.
void BM_EngineConsoleCallAlone(benchmark::State& state) {
    static UnityConsoleSink sink;
    if (state.thread_index() == 0) {
        sink.setLogFunction(&hostFunction);
    }
    const int64_t before = hostLines;
    for (auto _ : state) {
        sink.log(Info, "korvel NDI: [INFO]  Created NDI sender 'camera 1'\n");
    }
    expectHostLines(state, before);
}
BENCHMARK(BM_EngineConsoleCallAlone);
BENCHMARK(BM_EngineConsoleCallAlone)->Threads(6);

// What the same line costs to build, the way the Log and the sink build it (pattern, then
// a measured expansion), with nothing else: the yardstick for the path above.
std::string buildLine(const char* tag, const char* format, ...) {
    std::string pattern = tag;
    pattern += ": ";
    pattern += getLevelPrefix(Info);
    pattern += format;
    pattern += '\n';
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, pattern.c_str(), measure);
    va_end(measure);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern.c_str(), args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    return text;
}

void BM_LineFormattingAlone(benchmark::State& state) {
    const char* name = "camera 1";
    for (auto _ : state) {
        std::string line = buildLine("korvel NDI", "Created NDI sender '%s'", name);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_LineFormattingAlone);
BENCHMARK(BM_LineFormattingAlone)->Threads(6);

void BM_FileSinkLine(benchmark::State& state) {
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/korvel-bench-" + std::to_string(getpid()) + ".log";
    enable(File, Info, path.c_str());
    const char* name = "camera 1";
    for (auto _ : state) {
        KORVEL_LOG(Info, "korvel NDI", "Created NDI sender '%s'", name);
    }
    DisableLogging();
    std::ifstream written(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<int64_t>(written.tellg());
    unlink(path.c_str());
    // Each line is at least its text.
    if (bytes < state.iterations() * 30) {
        state.SkipWithError("the lines did not reach the log file");
    }
}
BENCHMARK(BM_FileSinkLine);

}  // namespace

// A plug-in always runs in a process with many threads, where the C library
// uses its atomic paths for reference counts and locks; measure that case.
int main(int argc, char** argv) {
    std::thread([] {}).join();
    return bench::runBenchmarks(argc, argv);
}
