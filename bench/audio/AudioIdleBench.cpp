// What idle receivers with audio on cost: sources that sent a little audio and then fall
// silent, their receivers started through the exports with the default settings (audio
// timeout 0) and a volume above zero. Measured: the CPU time of the whole process over a
// few seconds of that silence, in per cent of one core. The audio output is whatever the
// environment gives FAudio (SDL_AUDIODRIVER=dummy: a device; a driver that does not
// exist: no device, so the engine fails and is reset on every step). The benchmark fails
// unless every receiver connected and its audio thread took the audio sent.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace {

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Source {
    NDIlib_send_instance_t sender = nullptr;
    std::string name;
    std::string url;
    NDIReceiverData data;
};

void BM_IdleReceiversWithAudioOn(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The plug-in code binds the runtime whose test controls this program reads.
    bench::bindRuntime();
    ndi_runtime_test::reset();
    if (!NDIlib_initialize() || InitializeNDI() != 0) {
        state.SkipWithError("the NDI runtime did not initialise");
        return;
    }
    std::vector<Source> sources(static_cast<size_t>(count));
    std::vector<float> silence(2 * 480, 0.0f);
    const char* failure = nullptr;
    for (int i = 0; i < count && failure == nullptr; ++i) {
        Source& source = sources[static_cast<size_t>(i)];
        const std::string name = "idle " + std::to_string(i);
        NDIlib_send_create_t create;
        create.p_ndi_name = name.c_str();
        create.clock_audio = false;
        source.sender = NDIlib_send_create(&create);
        if (source.sender == nullptr) {
            failure = "a sender could not be created";
            break;
        }
        const NDIlib_source_t* published = NDIlib_send_get_source_name(source.sender);
        source.name = published->p_ndi_name;
        source.url = published->p_url_address;
        const NDISourceInfo info{source.name.c_str(), source.url.c_str()};
        NDIReceiverSettings settings;
        if (GetOrCreateReceiver(&info, &settings, &source.data) != 0 ||
            StartReceiving(&source.data) != 0 || SetReceiverVolume(&source.data, 0.5f) != 0) {
            failure = "a receiver could not be created, started or given a volume";
            break;
        }
        if (NDIlib_send_get_no_connections(source.sender, 1000) < 1) {
            failure = "a receiver did not connect";
            break;
        }
        // A little audio, so that the engine and the playback exist; then silence.
        NDIlib_audio_frame_v2_t frame;
        frame.sample_rate = 48000;
        frame.no_channels = 2;
        frame.no_samples = 480;
        frame.p_data = silence.data();
        frame.channel_stride_in_bytes = 480 * static_cast<int>(sizeof(float));
        for (int f = 0; f < 3; ++f) {
            NDIlib_send_send_audio_v2(source.sender, &frame);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Every receiver's audio thread runs and took the frames: the idle figure is theirs.
    int receiving = 0;
    for (const auto& record : ndi_runtime_test::receivers()) {
        receiving += record.alive && record.counters.audio.captured >= 3 ? 1 : 0;
    }
    if (failure == nullptr && receiving != count) {
        failure = "not every receiver's audio thread took the audio sent";
    }

    double cpu = 0;
    double wall = 0;
    if (failure == nullptr) {
        for (auto _ : state) {
            const double cpuStart = processCpuSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            cpu += processCpuSeconds() - cpuStart;
            wall +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        }
        state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
        state.counters["per_receiver_percent"] = 100.0 * cpu / wall / count;
    } else {
        state.SkipWithError(failure);
    }

    ShutdownNDI();
    for (const auto& source : sources) {
        if (source.sender != nullptr) {
            NDIlib_send_destroy(source.sender);
        }
    }
    NDIlib_destroy();
}
BENCHMARK(BM_IdleReceiversWithAudioOn)->Arg(1)->Arg(16)->Iterations(1)->UseRealTime();

}  // namespace

KORVEL_BENCHMARK_MAIN();
