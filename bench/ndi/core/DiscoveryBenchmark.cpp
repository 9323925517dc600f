// The host's side of discovery: copying the whole source list through the query
// protocol, for lists of different lengths.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "ndi/api/DiscoveryExports.h"
#include "ndi/api/LifecycleExports.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace {

// Refills both vectors in place, so a caller that passes the same ones again reuses their storage
// and that of their strings. A failed begin returns at once, without the matching end call.
bool copyList(std::vector<std::string>& names, std::vector<std::string>& urls) {
    if (BeginQuerySources() != 0)
        return false;
    int count = 0;
    GetSourceCount(&count);
    names.resize(static_cast<size_t>(count));
    urls.resize(static_cast<size_t>(count));
    std::vector<char> name;
    std::vector<char> url;
    for (int index = 0; index < count; ++index) {
        int nameLength = 0;
        int urlLength = 0;
        GetSourcesStringLengths(&nameLength, &urlLength, index);
        name.resize(static_cast<size_t>(nameLength));
        url.resize(static_cast<size_t>(urlLength));
        GetSourceAtIndex(name.data(), url.data(), index);
        // Stops at the first null character, so the text in the buffer must be terminated; spare
        // room after it is not copied.
        names[static_cast<size_t>(index)].assign(name.data());
        urls[static_cast<size_t>(index)].assign(url.data());
    }
    return EndQuerySources() == 0;
}

void BM_HostCopiesTheSourceList(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    bench::bindRuntime();
    ndi_runtime_test::reset();
    for (int i = 0; i < sources; ++i) {
        const std::string name = "STUDIO-PC (camera " + std::to_string(i) + ")";
        // The port keeps the URLs distinct once the last address part wraps: source 250 gets part
        // 0 again, but port 6211 instead of 5961.
        const std::string url =
            "10.0.0." + std::to_string(i % 250) + ":" + std::to_string(5961 + i);
        ndi_runtime_test::injectSource(name.c_str(), url.c_str());
    }
    if (InitializeNDI() != 0 || StartFindingSources(1000) != 0) {
        state.SkipWithError("InitializeNDI or StartFindingSources failed");
        ShutdownNDI();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits outside the timed loop, for 5 seconds at most. A timeout is not reported here: it
    // shows up as a wrong list size after the loop.
    while (sources > 0 && !HaveSourcesChanged() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<std::string> names;
    std::vector<std::string> urls;
    for (auto _ : state) {
        if (!copyList(names, urls)) {
            // Leaves the loop instead of returning, so that ShutdownNDI still runs.
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(names.data());
    }
    // Compares the count from the last copy only, not the names or URLs.
    if (static_cast<int>(names.size()) != sources)
        state.SkipWithError("list incomplete");
    // Counts sources rather than whole lists, which makes the rates for different lengths
    // comparable: 50 copies of 100 sources are 5000 items.
    state.SetItemsProcessed(state.iterations() * sources);
    ShutdownNDI();
}

}  // namespace

BENCHMARK(BM_HostCopiesTheSourceList)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

KORVEL_BENCHMARK_MAIN();
