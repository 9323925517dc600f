// What idle receivers with audio on cost: sources that sent a little audio and then fall
// silent, their receivers started through the exports with the default settings (audio
// timeout 0) and a volume above zero. Measured: the CPU time of the whole process over a
// few seconds of that silence, in per cent of one core. The audio output is whatever the
// environment gives FAudio (SDL_AUDIODRIVER=dummy: a device; a driver that does not
// exist: no device, so the engine fails and is reset on every step).

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    ndi_runtime_test::reset();
    NDIlib_initialize();
    InitializeNDI();
    std::vector<Source> sources(static_cast<size_t>(count));
    std::vector<float> silence(2 * 480, 0.0f);
    for (int i = 0; i < count; ++i) {
        Source& source = sources[static_cast<size_t>(i)];
        const std::string name = "idle " + std::to_string(i);
        NDIlib_send_create_t create;
        create.p_ndi_name = name.c_str();
        create.clock_audio = false;
        source.sender = NDIlib_send_create(&create);
        const NDIlib_source_t* published = NDIlib_send_get_source_name(source.sender);
        source.name = published->p_ndi_name;
        source.url = published->p_url_address;
        const NDISourceInfo info{source.name.c_str(), source.url.c_str()};
        NDIReceiverSettings settings;
        GetOrCreateReceiver(&info, &settings, &source.data);
        StartReceiving(&source.data);
        SetReceiverVolume(&source.data, 0.5f);
        NDIlib_send_get_no_connections(source.sender, 1000);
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

    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu += processCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
    state.counters["per_receiver_percent"] = 100.0 * cpu / wall / count;

    ShutdownNDI();
    for (const auto& source : sources) {
        NDIlib_send_destroy(source.sender);
    }
    NDIlib_destroy();
}
BENCHMARK(BM_IdleReceiversWithAudioOn)->Arg(1)->Arg(16)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
