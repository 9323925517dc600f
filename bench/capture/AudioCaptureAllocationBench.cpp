// Heap allocations on the audio capture thread per packet, in the steady state: AudioCapture
// filling blocks, committing them to a real sender (with a runtime receiver connected) and
// releasing packets, over two streams:
//   - Synthetic: packets of 480 frames (48 kHz stereo 16-bit) as fast as the sender takes
//     blocks (its queue holds the thread back), from a stream that allocates nothing itself;
//   - PulseAudio: the real backend recording a private server's null sink (10 ms packets).
// Allocations are counted on the capture thread between one read and the next (the whole
// loop of a packet), after a warm-up; allocations_per_packet is what the loop makes.
//
//   audio_capture_allocations [google benchmark flags]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "bench/audio/AllocationCounter.h"
#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace korvel::audio_capture;
using Clock = std::chrono::steady_clock;

// What the capture thread did while `measuring`: reads, packets, and allocations between
// reads.
struct Tally {
    std::atomic<bool> measuring{false};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> allocations{0};
};

// The stream of another backend, counting on the thread that reads it.
class CountingStream : public LoopbackStream {
public:
    CountingStream(std::unique_ptr<LoopbackStream> inner, Tally& tally)
        : inner(std::move(inner)), tally(tally) {}

    const AudioFormat& format() const override { return inner->format(); }
    uint32_t bufferFrames() const override { return inner->bufferFrames(); }
    const std::string& deviceName() const override { return inner->deviceName(); }
    ReadResult read(int timeoutMs) override {
        const uint64_t now = allocation_counter::threadAllocations();
        if (tally.measuring && started) {
            tally.allocations += now - previous;
            ++tally.reads;
        }
        started = true;
        ReadResult result = inner->read(timeoutMs);
        if (tally.measuring && result.status == ReadStatus::Frames) {
            ++tally.packets;
        }
        // The count goes on from here: what the read itself made is counted too, at the next.
        previous = now;
        return result;
    }
    ReleaseResult release() override { return inner->release(); }
    void wake() override { inner->wake(); }

private:
    std::unique_ptr<LoopbackStream> inner;
    Tally& tally;
    bool started = false;
    uint64_t previous = 0;
};

// 480 frames of stereo 16-bit silence-free samples, over and over, without waiting.
class SyntheticStream : public LoopbackStream {
public:
    SyntheticStream() : samples(480 * 2) {
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(i * 37);
        }
    }
    const AudioFormat& format() const override { return audio; }
    uint32_t bufferFrames() const override { return 4800; }
    const std::string& deviceName() const override { return name; }
    ReadResult read(int) override {
        ReadResult result;
        result.status = ReadStatus::Frames;
        result.packet.samples = reinterpret_cast<const uint8_t*>(samples.data());
        result.packet.frames = 480;
        return result;
    }
    ReleaseResult release() override { return {}; }
    void wake() override {}

private:
    AudioFormat audio{48000, 2, 16, SampleEncoding::Integer};
    std::string name = "synthetic";
    std::vector<int16_t> samples;
};

class CountingBackend : public LoopbackBackend {
public:
    CountingBackend(std::shared_ptr<LoopbackBackend> inner, Tally& tally)
        : inner(std::move(inner)), tally(tally) {}
    OpenResult open() override {
        OpenResult opened = inner ? inner->open() : OpenResult{};
        if (!inner) {
            opened.stream = std::make_unique<SyntheticStream>();
        }
        if (opened.stream) {
            opened.stream = std::make_unique<CountingStream>(std::move(opened.stream), tally);
        }
        return opened;
    }
    std::unique_ptr<ISchedulerTask> registerThread(const char* name, uint32_t* index) override {
        return inner ? inner->registerThread(name, index) : nullptr;
    }

private:
    std::shared_ptr<LoopbackBackend> inner;
    Tally& tally;
};

// Captures through `inner` (null: the synthetic stream) into a sender with a receiver on it:
// `warmUp`, then `measure`.
void run(benchmark::State& state, std::shared_ptr<LoopbackBackend> inner,
         std::chrono::milliseconds warmUp, std::chrono::milliseconds measure) {
    if (!allocation_counter::available()) {
        state.SkipWithError("allocations are not counted in a sanitizer build");
        return;
    }
    bench::bindRuntime();
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    ndi_runtime_test::SenderInfo info;
    if (InitializeNDI() != 0 || CreateSender("allocations", &handle) != 0 ||
        GetSender(&handle, &sender) != 0 || !ndi_runtime_test::findSender("allocations", &info)) {
        state.SkipWithError("the sender could not be created");
        ShutdownNDI();
        return;
    }
    NDIlib_recv_create_v3_t create;
    create.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    create.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&create);
    if (receiver == nullptr || NDIlib_recv_get_no_connections(receiver) < 1) {
        state.SkipWithError("the receiver did not connect");
        NDIlib_recv_destroy(receiver);
        ShutdownNDI();
        return;
    }
    std::atomic<bool> receiving{true};
    std::atomic<uint64_t> received{0};
    std::thread drain([&] {
        while (receiving) {
            NDIlib_audio_frame_v2_t frame;
            if (NDIlib_recv_capture_v2(receiver, nullptr, &frame, nullptr, 20) ==
                NDIlib_frame_type_audio) {
                ++received;
                NDIlib_recv_free_audio_v2(receiver, &frame);
            }
        }
    });

    Tally tally;
    for (auto _ : state) {
        AudioCapture capture(std::make_shared<CountingBackend>(inner, tally));
        if (!capture.start(sender)) {
            state.SkipWithError("the stream did not open");
            break;
        }
        std::this_thread::sleep_for(warmUp);
        tally.measuring = true;
        std::this_thread::sleep_for(measure);
        tally.measuring = false;
        capture.stop();
    }
    receiving = false;
    drain.join();
    NDIlib_recv_destroy(receiver);
    DestroySender(&handle);
    ShutdownNDI();

    const double packets = static_cast<double>(tally.packets.load());
    state.counters["packets"] = packets;
    state.counters["allocations"] = static_cast<double>(tally.allocations.load());
    state.counters["allocations_per_packet"] =
        packets > 0 ? static_cast<double>(tally.allocations.load()) / packets : 0;
    state.counters["blocks_received"] = static_cast<double>(received.load());
    // A capture that read nothing, or whose blocks never reached the receiver, measured nothing.
    if (packets == 0 || received.load() == 0) {
        state.SkipWithError("no packet was captured, or no block reached the receiver");
    }
}

void Synthetic(benchmark::State& state) {
    run(state, nullptr, std::chrono::seconds(1), std::chrono::seconds(3));
}

void PulseAudio(benchmark::State& state) {
    korvel::test::TempDir dir;
    korvel::test::PulseServer server(dir.path());
    if (!server.running()) {
        state.SkipWithError("no private PulseAudio server");
        return;
    }
    server.applyToProcess();
    // The idle null sink renders ahead for a second or two after a recorder attaches.
    run(state, std::make_shared<PulseLoopbackBackend>(), std::chrono::seconds(3),
        std::chrono::seconds(5));
}

}  // namespace

BENCHMARK(Synthetic)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PulseAudio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
KORVEL_BENCHMARK_MAIN();
