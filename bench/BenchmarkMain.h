#pragma once

// The main function of our benchmark programs: a benchmark whose calls fail ends with an error
// (state.SkipWithError), and the program then exits with status 1, so that no figure of calls
// that did nothing is read as a measurement. The figures are reported as the flags ask
// (--benchmark_format, --benchmark_out).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Passes everything on to the reporter the flags choose, counting the runs that failed.
class FailureCountingReporter : public benchmark::BenchmarkReporter {
public:
    FailureCountingReporter() : shown(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return shown->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed.push_back(run.benchmark_name() + ": " + run.error_message);
            }
        }
        shown->ReportRuns(runs);
    }
    void Finalize() override { shown->Finalize(); }

    const std::vector<std::string>& failures() const { return failed; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown;
    std::vector<std::string> failed;
};

// Runs the benchmarks the flags select; 1 when any failed or no benchmark ran.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FailureCountingReporter reporter;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& failure : reporter.failures()) {
        std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    }
    if (!reporter.failures().empty()) {
        return 1;
    }
    if (ran == 0) {
        std::fprintf(stderr, "FAILED: no benchmark matched the filter\n");
        return 1;
    }
    return 0;
}

}  // namespace bench

#define KORVEL_BENCHMARK_MAIN()                  \
    int main(int argc, char** argv) {            \
        return bench::runBenchmarks(argc, argv); \
    }                                            \
    static_assert(true, "a semicolon follows the macro")
