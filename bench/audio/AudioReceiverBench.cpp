/*
 * Measures how long an audio frame takes from its injection into the in-process runtime to its
 * submission to the output, and how many heap allocations it costs on the way. The benchmark
 * thread injects one frame at a time and spins until the submission count rises, while the
 * receiver's own thread does the work in between. The output is shared by the whole process and
 * must be in place before a receiver is built on it. The runtime's own allocations are measured
 * apart, so that they can be subtracted from the receiving thread's total.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "bench/audio/AllocationCounter.h"
#include "ndi/receiving/NDIAudioReceiver.h"
#include "platform/audio/AudioOutputBackend.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/ProcessWide.h"

namespace {

constexpr int Rate = 48000;
// Samples per channel in one frame: 1602 at 48000 Hz is about 33.4 ms of sound.
constexpr int Samples = 1602;
// Room for 1048576 timestamps. Later submissions would still be counted, but not timed.
constexpr size_t MaxSubmissions = 1 << 20;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An output that plays every buffer the moment it is submitted and notes when each
// submission happened; it never allocates, so whatever is counted is the receiver's.
class InstantVoice : public DirectX::AudioOutputVoice {
public:
    // The vector is borrowed from the output, which must outlive the voice.
    explicit InstantVoice(std::vector<int64_t>* times) : times(times) {}
    void start() override {}
    void stop() override {}
    void setVolume(float) override {}
    void submit(const uint8_t*, uint32_t) override {
        // The time is written before the count goes up, so a thread that sees the new count can
        // read the slot below it. Loading and then storing is a correct increment only while a
        // single thread submits.
        const uint64_t index = submitted.load();
        if (index < times->size()) {
            (*times)[index] = nowNs();
        }
        submitted.store(index + 1);
    }
    // With nothing queued and every submitted buffer already finished, playback never looks
    // behind.
    uint32_t queuedBuffers() const override { return 0; }
    uint64_t finishedBuffers() const override { return submitted.load(); }

    std::atomic<uint64_t> submitted{0};

private:
    std::vector<int64_t>* times;
};

class InstantOutput : public DirectX::AudioOutputBackend {
public:
    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool hasCriticalError() const override { return false; }
    std::unique_ptr<DirectX::AudioOutputVoice> createVoice(
        const DirectX::AudioOutputFormat&) override {
        auto voice = std::make_unique<InstantVoice>(&submitTimes);
        current.store(voice.get());
        return voice;
    }

    // Allocated in full up front, so that noting a time costs no allocation during the
    // measurement. The index is the voice's own count, so a new voice starts again at slot 0.
    std::vector<int64_t> submitTimes = std::vector<int64_t>(MaxSubmissions, 0);
    std::atomic<InstantVoice*> current{nullptr};
};

// One for the process, like the engine that plays on it.
std::shared_ptr<InstantOutput> installOutput() {
    // Both statics are set up on the first call and shared by later ones. The output is
    // constructed first, so at exit the replacement is undone before this reference to the output
    // goes.
    static const auto output = std::make_shared<InstantOutput>();
    static const korvel::os::ProcessWide<DirectX::AudioOutputBackend>::Replacement inPlace(output);
    return output;
}

// One runtime receiver with the audio receiver under test on top of it. The output is a member
// initialiser, so it is installed before the constructor body creates the receiver.
struct Stream {
    std::shared_ptr<InstantOutput> output = installOutput();
    NDIlib_recv_instance_t instance = nullptr;
    std::shared_ptr<NDIAudioReceiver> receiver;
    std::vector<float> planes = std::vector<float>(2 * Samples);
    NDIlib_audio_frame_v2_t frame;

    explicit Stream(uint32_t audioTimeout) {
        // The runtime path has to be set before the plug-in code first needs a runtime.
        bench::bindRuntime();
        initialised = NDIlib_initialize();
        NDIlib_recv_create_v3_t create;
        instance = NDIlib_recv_create_v3(&create);
        // Both channels carry the same 1 kHz tone at half amplitude, 48 samples to a period. The
        // planes lie one after the other: left in 0 to 1601, right in 1602 to 3203.
        for (int i = 0; i < Samples; ++i) {
            planes[i] = planes[Samples + i] =
                0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 1000 * i / Rate));
        }
        frame.sample_rate = Rate;
        frame.no_channels = 2;
        frame.no_samples = Samples;
        // The frame only points into the planes, so that vector must not be resized while frames
        // are sent. The stride from one plane to the next is 1602 * 4 = 6408 bytes.
        frame.p_data = planes.data();
        frame.channel_stride_in_bytes = Samples * static_cast<int>(sizeof(float));
        NDISource source;
        source.name = "Bench";
        NDIReceiverSettings settings;
        settings.audioTimeout = audioTimeout;
        void* handle = instance;
        receiver = std::make_shared<NDIAudioReceiver>(handle, source, settings);
        receiver->setVolume(1.0f);
    }

    ~Stream() {
        // The receiver goes first because it works on the instance destroyed next, and the runtime
        // goes last. Shutting the runtime down is done only if its initialisation succeeded.
        receiver.reset();
        NDIlib_recv_destroy(instance);
        if (initialised) {
            NDIlib_destroy();
        }
    }

    // To be checked before a frame is sent, since the constructor reports no failure itself.
    bool ready() const { return initialised && instance != nullptr; }

    uint64_t submissions() const {
        InstantVoice* voice = output->current.load();
        return voice != nullptr ? voice->submitted.load() : 0;
    }

    // Hands one frame to the runtime and waits until the receiver has submitted it; -1 when
    // it was not submitted within a second.
    int64_t sendAndWait() {
        // Read before the injection: the receiver may submit before the injecting call returns,
        // and a count taken afterwards would already include that submission, leaving the loop
        // waiting for another one.
        const uint64_t before = submissions();
        const int64_t arrival = nowNs();
        if (!ndi_runtime_test::injectAudioFrame(instance, frame)) {
            return -1;
        }
        while (submissions() == before) {
            if (nowNs() - arrival > 1000000000) {
                return -1;
            }
            // Yielding instead of sleeping keeps the next frame from being delayed by a timer's
            // granularity.
            std::this_thread::yield();
        }
        // The caller subtracts this from the time the voice noted, so the polling here adds
        // nothing to the latency.
        return arrival;
    }

    bool initialised = false;
};

// What the in-process runtime itself allocates on the receiving thread: per captured
// frame (capture, conversion, free) and per capture that finds nothing.
struct RuntimeCost {
    double perFrame = 0;
    double perEmptyCapture = 0;
};

// Repeats on the calling thread the runtime calls that handle a frame, without a receiver, so the
// thread's count holds the runtime's allocations alone. The runtime must already be initialised.
RuntimeCost measureRuntimeCost() {
    NDIlib_recv_create_v3_t create;
    NDIlib_recv_instance_t instance = NDIlib_recv_create_v3(&create);
    std::vector<float> planes(2 * Samples, 0.25f);
    NDIlib_audio_frame_v2_t frame;
    frame.sample_rate = Rate;
    frame.no_channels = 2;
    frame.no_samples = Samples;
    frame.p_data = planes.data();
    frame.channel_stride_in_bytes = Samples * static_cast<int>(sizeof(float));
    // Allocated outside the counted stretch, with room for 2 * 1602 interleaved samples.
    std::vector<int16_t> pcm(2 * Samples);
    const int rounds = 4000;
    uint64_t frameAllocations = 0;
    uint64_t emptyAllocations = 0;
    for (int i = 0; i < rounds; ++i) {
        ndi_runtime_test::injectAudioFrame(instance, frame);
        // Taken after the injection, whose copy of the frame belongs to the sending side.
        uint64_t before = allocation_counter::threadAllocations();
        NDIlib_audio_frame_v2_t captured;
        NDIlib_recv_capture_v2(instance, nullptr, &captured, nullptr, 0);
        NDIlib_audio_frame_interleaved_16s_t interleaved;
        interleaved.sample_rate = captured.sample_rate;
        interleaved.no_channels = captured.no_channels;
        interleaved.no_samples = captured.no_samples;
        interleaved.reference_level = 0;
        interleaved.p_data = pcm.data();
        NDIlib_util_audio_to_interleaved_16s_v2(&captured, &interleaved);
        NDIlib_recv_free_audio_v2(instance, &captured);
        frameAllocations += allocation_counter::threadAllocations() - before;
        // The one injected frame has been taken, so this second capture, with a timeout of 0,
        // prices a capture that finds nothing.
        before = allocation_counter::threadAllocations();
        NDIlib_recv_capture_v2(instance, nullptr, &captured, nullptr, 0);
        emptyAllocations += allocation_counter::threadAllocations() - before;
    }
    NDIlib_recv_destroy(instance);
    RuntimeCost cost;
    // For example, 8000 allocations over 4000 rounds are 2 per frame.
    cost.perFrame = static_cast<double>(frameAllocations) / rounds;
    cost.perEmptyCapture = static_cast<double>(emptyAllocations) / rounds;
    return cost;
}

// Captures on `instance` that found no frame, among the journal entries after `after`;
// -1 when the journal no longer reaches back that far.
int64_t emptyCaptures(NDIlib_recv_instance_t instance, uint64_t after) {
    const std::string name = "recv#" + std::to_string(ndi_runtime_test::receiverInfo(instance).id);
    const auto entries = ndi_runtime_test::journal();
    // With `after` at 100, a journal that starts at 101 is complete, while one that starts at 120
    // has lost 101 to 119 and any count from it would be too low.
    if (entries.empty() || entries.front().sequence > after + 1) {
        return -1;
    }
    int64_t empty = 0;
    for (const auto& entry : entries) {
        // The space after the name keeps "recv#1" from also matching the entries of "recv#12".
        if (entry.sequence > after && entry.function == "NDIlib_recv_capture_v2" &&
            entry.arguments.find(name + " ") != std::string::npos &&
            entry.arguments.find("-> none") != std::string::npos) {
            ++empty;
        }
    }
    return empty;
}

uint64_t lastJournalSequence() {
    const auto entries = ndi_runtime_test::journal();
    // Zero for an empty journal, so that every later entry counts as new.
    return entries.empty() ? 0 : entries.back().sequence;
}

// Arg: the capture timeout of the receiver's settings, in milliseconds.
void BM_SteadyStereo48k(benchmark::State& state) {
    Stream stream(static_cast<uint32_t>(state.range(0)));
    if (!stream.ready()) {
        state.SkipWithError("the NDI runtime did not initialise or create a receiver");
        return;
    }
    const RuntimeCost runtimeCost = measureRuntimeCost();
    // The warm-up gets first-use allocations, such as creating the voice, out of the way before
    // the counters are read.
    for (int i = 0; i < 500; ++i) {
        if (stream.sendAndWait() < 0) {
            state.SkipWithError("the receiver did not submit an audio frame");
            return;
        }
    }
    std::vector<double> latenciesUs;
    // Reserved before counting starts, and the loop stops adding at capacity, so storing latencies
    // never allocates inside the measurement.
    latenciesUs.reserve(1 << 16);
    uint64_t frames = 0;
    // Reading the journal allocates on this thread, so it comes before the allocation baselines
    // are taken.
    const uint64_t journalStart = lastJournalSequence();
    const uint64_t processBefore = allocation_counter::processAllocations();
    const uint64_t mainBefore = allocation_counter::threadAllocations();
    for (auto _ : state) {
        // The number of submissions so far is also the slot in which the next one will note its
        // time.
        const uint64_t index = stream.submissions();
        const int64_t arrival = stream.sendAndWait();
        if (arrival < 0) {
            state.SkipWithError("the receiver did not submit an audio frame");
            break;
        }
        if (index < MaxSubmissions && latenciesUs.size() < latenciesUs.capacity()) {
            latenciesUs.push_back((stream.output->submitTimes[index] - arrival) / 1000.0);
        }
        ++frames;
    }
    // The sending side (this thread) injects through the runtime, which copies the
    // frame; everything else happened on the receiving thread.
    const uint64_t mainAllocations = allocation_counter::threadAllocations() - mainBefore;
    // For example, 90000 in the process less 50000 on this thread leaves 40000 for the other
    // threads, or 2 per frame over 20000 frames.
    const uint64_t otherAllocations =
        allocation_counter::processAllocations() - processBefore - mainAllocations;
    // Called only after both totals are fixed, because it allocates as well.
    const int64_t empty = emptyCaptures(stream.instance, journalStart);
    std::sort(latenciesUs.begin(), latenciesUs.end());
    // Picks the sorted element at the rounded-down rank: of 20000 latencies, 0.99 gives index
    // 19799 and 1.0 the last one.
    auto percentile = [&](double p) {
        return latenciesUs.empty() ? 0.0
                                   : latenciesUs[static_cast<size_t>(p * (latenciesUs.size() - 1))];
    };
    if (allocation_counter::available()) {
        // The lower bound of 1 avoids a division by zero when the very first frame failed.
        state.counters["recv_thread_allocs_per_frame"] =
            static_cast<double>(otherAllocations) / std::max<uint64_t>(frames, 1);
        state.counters["sender_allocs_per_frame"] =
            static_cast<double>(mainAllocations) / std::max<uint64_t>(frames, 1);
        state.counters["runtime_allocs_per_frame"] = runtimeCost.perFrame;
        state.counters["runtime_allocs_per_empty_capture"] = runtimeCost.perEmptyCapture;
        if (empty >= 0) {
            state.counters["empty_captures"] = static_cast<double>(empty);
        }
        // The runtime's cost per empty capture varies with its journal's texts, so the
        // receiver's own share is only told apart when nearly every capture had a frame.
        if (empty >= 0 && static_cast<uint64_t>(empty) * 100 < frames) {
            // What remains once the runtime's own share is taken out is the receiver's.
            const double runtimeShare = runtimeCost.perFrame * static_cast<double>(frames) +
                                        runtimeCost.perEmptyCapture * static_cast<double>(empty);
            state.counters["receiver_allocs_per_frame"] =
                (static_cast<double>(otherAllocations) - runtimeShare) /
                std::max<uint64_t>(frames, 1);
        }
    }
    state.counters["latency_p50_us"] = percentile(0.50);
    state.counters["latency_p99_us"] = percentile(0.99);
    state.counters["latency_max_us"] = percentile(1.0);
    // Both numbers include the warm-up, so 20500 captured and 20500 submitted give 0.
    state.counters["dropped"] = static_cast<double>(
        ndi_runtime_test::receiverInfo(stream.instance).counters.audio.captured -
        static_cast<int64_t>(stream.submissions()));
}
// Wall time is used because the work happens on another thread, while this one only waits. The
// 20000 latencies fit the reserved 65536.
BENCHMARK(BM_SteadyStereo48k)->Arg(0)->Arg(10)->Iterations(20000)->UseRealTime();

}  // namespace

KORVEL_BENCHMARK_MAIN();
