// A steady video and audio sending loop: a producer refills the buffers the sender's
// queues hand back, the sender's threads send them. Reports the heap allocations the
// whole process makes per frame once every queue slot has been used.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "bench/ndi/sending/AllocationHook.h"
#include "bench/ndi/sending/SteadyLoop.h"
#include "ndi/sending/NDISender.h"
#include "platform/ndi_runtime/NdiRuntime.h"

namespace {

void produceFrame(NDISender& sender, uint32_t index) {
    std::shared_ptr<Buffer> video = sender.getWriteBuffer();
    if (!video) {
        video = std::make_shared<Buffer>();
    }
    video->lock();
    video->create(1080, 1920 * 4);
    auto* pixels = static_cast<unsigned char*>(video->getBuffer());
    std::memset(pixels, static_cast<int>(index), 1920 * 4);  // a row is enough to mark it
    video->unlock();
    sender.commitWriteBuffer(video);

    std::shared_ptr<AudioBuffer> audio = sender.getAudioWriteBuffer();
    if (!audio) {
        audio = std::make_shared<AudioBuffer>();
    }
    audio->lock();
    audio->create(48000, 2, 800, 16);
    std::memset(audio->getBuffer(), 0, audio->getDataSize());
    audio->unlock();
    sender.commitAudioBuffer(audio);
}

void drain(NDISender& sender) {
    while (sender.getBufferQueue()->getCount() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The threads may still be sending the last ones they took.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void BM_SteadySendingLoop(benchmark::State& state) {
    bench::bindRuntime(steady_loop::runtimeLibrary());
    if (!NDIlib_initialize()) {
        state.SkipWithError("the NDI runtime did not initialise");
        return;
    }
    uint64_t allocationsInLoop = 0;
    int64_t frames = 0;
    int64_t sentInLoop = 0;
    {
        NDISender sender;
        NDISenderSettings settings;
        settings.clockVideo = false;
        VideoDescription description;
        description.width = 1920;
        description.height = 1080;
        if (!sender.createSender("steady loop", settings, description)) {
            state.SkipWithError("createSender failed");
            return;
        }
        auto receivers =
            steady_loop::connectReceivers("steady loop", static_cast<int>(state.range(0)));
        if (!receivers) {
            state.SkipWithError("no receiver could be connected");
            return;
        }
        sender.enableSending(true);
        sender.enableAudio(true);
        // Every slot of both rings filled once, and every queue and pool of the runtime has
        // seen its deepest: from here on buffers only come back.
        for (uint32_t i = 0; i < 100; ++i) {
            produceFrame(sender, i);
        }
        drain(sender);
        if (receivers) {
            // And the receivers' side has taken its first frames.
            receivers->startTaking();
            for (uint32_t i = 0; i < 20; ++i) {
                produceFrame(sender, i);
            }
            drain(sender);
        }

        const int64_t sentBefore = steady_loop::videoFramesSent("steady loop");
        const uint64_t before = allocation_hook::allocations();
        uint32_t index = 0;
        for (auto _ : state) {
            produceFrame(sender, ++index);
        }
        drain(sender);
        allocationsInLoop = allocation_hook::allocations() - before;
        frames = state.iterations();
        sentInLoop = steady_loop::videoFramesSent("steady loop") - sentBefore;
        if (sentBefore < 0) {
            sentInLoop = -1;
        }

        sender.enableAudio(false);
        sender.enableSending(false);
        receivers.reset();
    }
    NDIlib_destroy();
    // Every frame produced went out: a loop whose sends failed measured nothing.
    if (sentInLoop < frames) {
        state.SkipWithError("the runtime was not given every frame produced");
        return;
    }
    state.SetItemsProcessed(frames);
    if (allocation_hook::available()) {
        state.counters["allocations"] = static_cast<double>(allocationsInLoop);
        state.counters["allocations_per_frame"] =
            static_cast<double>(allocationsInLoop) / static_cast<double>(frames);
    }
    state.SetLabel(std::string("runtime: ") + steady_loop::runtimeName() + ", " +
                   std::to_string(state.range(0)) + " receiver(s)" +
                   (allocation_hook::available() ? "" : ", allocations not counted"));
}
BENCHMARK(BM_SteadySendingLoop)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int count : steady_loop::receiverCounts()) {
            b->Arg(count);
        }
    })
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

KORVEL_BENCHMARK_MAIN();
