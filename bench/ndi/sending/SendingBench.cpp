// Hand-over through BufferQueue, and the cost of SendFrame for one 1080p BGRA frame with
// one receiver of the in-process runtime connected.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/buffers/Buffer.h"
#include "ndi/buffers/BufferQueue.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace {

using VideoQueue = BufferQueue<std::shared_ptr<Buffer>>;

// One producer thread refills recycled buffers the way the capture thread does; the
// benchmark thread reads them as the sending thread does, taking each buffer's lock.
void BM_BufferQueueHandOver(benchmark::State& state) {
    const unsigned stride = static_cast<unsigned>(state.range(0));
    const int64_t perBatch = 10000;
    for (auto _ : state) {
        auto queue = std::make_shared<VideoQueue>(3);
        std::thread producer([queue, stride, perBatch] {
            for (int64_t i = 0; i < perBatch; ++i) {
                std::shared_ptr<Buffer> buffer = queue->getWriteBuffer();
                if (!buffer) {
                    buffer = std::make_shared<Buffer>();
                }
                buffer->lock();
                buffer->create(1, stride);
                static_cast<unsigned char*>(buffer->getBuffer())[0] = static_cast<unsigned char>(i);
                buffer->unlock();
                queue->commit(buffer);
            }
        });
        for (int64_t i = 0; i < perBatch; ++i) {
            std::shared_ptr<Buffer> buffer =
                queue->read([](const std::shared_ptr<Buffer>& next) { next->lock(); });
            benchmark::DoNotOptimize(static_cast<unsigned char*>(buffer->getBuffer())[0]);
            buffer->unlock();
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * perBatch);
    state.SetLabel("items = buffers");
}
BENCHMARK(BM_BufferQueueHandOver)->Arg(64)->Arg(7680)->UseRealTime()->Unit(benchmark::kMillisecond);

// SendFrame from the application's memory; one receiver connected, which takes nothing out.
// The in-process runtime copies each frame for it (a synchronous one at once, an asynchronous
// one at the next send), which is most of the cost.
void BM_SendFrame1080pBGRA(benchmark::State& state) {
    const bool async = state.range(0) != 0;
    bench::bindRuntime();
    ndi_runtime_test::reset();
    if (InitializeNDI() != 0) {
        state.SkipWithError("InitializeNDI failed");
        return;
    }
    NDISenderSettings settings;
    settings.async = async;
    settings.clockVideo = false;  // the cost of the call, not the pacing
    VideoDescription description;
    description.width = 1920;
    description.height = 1080;
    NDISenderHandle handle;
    const char* name = async ? "bench async" : "bench sync";
    ndi_runtime_test::SenderInfo info;
    if (CreateSenderWithSettings(name, &settings, &description, &handle) != 0 ||
        !ndi_runtime_test::findSender(name, &info)) {
        state.SkipWithError("the sender could not be created");
        ShutdownNDI();
        return;
    }
    NDIlib_recv_create_v3_t receiverSettings;
    receiverSettings.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    receiverSettings.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    receiverSettings.color_format = NDIlib_recv_color_format_fastest;
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&receiverSettings);
    if (receiver == nullptr || NDIlib_recv_get_no_connections(receiver) < 1) {
        state.SkipWithError("the receiver did not connect");
        NDIlib_recv_destroy(receiver);
        ShutdownNDI();
        return;
    }

    // Two frames in turn: with asynchronous sending the one sent last stays untouched.
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(1920 * 1080 * 4, 1),
                                      std::vector<uint8_t>(1920 * 1080 * 4, 2)};
    int next = 0;
    int failed = 0;
    for (auto _ : state) {
        failed += SendFrame(&handle, frames[next].data(), 1920, 1080, NDIFourCC::BGRA);
        next ^= 1;
    }
    SyncSender(&handle);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 4);
    state.counters["failed"] = failed;
    state.SetLabel(async ? "async" : "sync");
    // Every frame reached the receiver (which keeps only the newest few).
    NDIlib_recv_performance_t total;
    NDIlib_recv_get_performance(receiver, &total, nullptr);
    NDIlib_recv_destroy(receiver);
    ShutdownNDI();
    if (failed != 0 || total.video_frames < static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("SendFrame failed, or a frame did not reach the receiver");
    }
}
BENCHMARK(BM_SendFrame1080pBGRA)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// SendFrame while no receiver is connected: the sender asks the runtime for its connections
// (a zero timeout) and sends nothing.
void BM_SendFrameWithoutReceiver(benchmark::State& state) {
    bench::bindRuntime();
    ndi_runtime_test::reset();
    if (InitializeNDI() != 0) {
        state.SkipWithError("InitializeNDI failed");
        return;
    }
    NDISenderSettings settings;
    settings.clockVideo = false;
    VideoDescription description;
    description.width = 1920;
    description.height = 1080;
    NDISenderHandle handle;
    if (CreateSenderWithSettings("bench alone", &settings, &description, &handle) != 0) {
        state.SkipWithError("the sender could not be created");
        ShutdownNDI();
        return;
    }
    std::vector<uint8_t> frame(1920 * 1080 * 4, 1);
    int sent = 0;
    for (auto _ : state) {
        sent += SendFrame(&handle, frame.data(), 1920, 1080, NDIFourCC::BGRA) == 0 ? 1 : 0;
    }
    state.counters["sent"] = sent;
    ShutdownNDI();
}
BENCHMARK(BM_SendFrameWithoutReceiver)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

KORVEL_BENCHMARK_MAIN();
