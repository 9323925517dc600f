/*
 * Measures the NDI runtime from one benchmark thread: whole-frame delivery between a sender and a
 * receiver in the same process, and the pixel and audio sample conversions on their own. A
 * delivery run builds a Link, gives up if ready() finds no connection, then alternates one send
 * with one drain(), so each frame is captured and freed before the next is sent. The conversion
 * runs need no Link and call ColorConversion and AudioConversion directly. Inputs are filled
 * before the timed loops, so preparing them costs nothing in the results.
 */
#include <benchmark/benchmark.h>

#include "bench/BenchmarkMain.h"

#include <cstdint>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/inprocess/AudioConversion.h"
#include "platform/ndi_runtime/inprocess/ColorConversion.h"

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

using ndi_runtime::AudioConversion;
using ndi_runtime::ColorConversion;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The low byte of i * 31 repeats every 256 bytes; i >> 11 adds one per 2048 bytes so that
        // successive blocks differ. Byte 0 is 0, while byte 2048 is 63488 + 1, which the cast cuts
        // to 1.
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    }
    return bytes;
}

// One sender and one receiver asking for BGRA, in one process.
class Link {
public:
    Link() {
        NDIlib_initialize();
        NDIlib_send_create_t create;
        create.p_ndi_name = "bench";
        // With clocking on, the send call would wait to hold the declared frame rate, and the
        // benchmarks would time that pacing instead of the work.
        create.clock_video = false;
        sender = NDIlib_send_create(&create);
        NDIlib_recv_create_v3_t settings;
        // This copies the structure but not the strings it points to, which belong to the sender;
        // the sender has to exist before the receiver and stay alive while the settings are used.
        settings.source_to_connect_to = *NDIlib_send_get_source_name(sender);
        settings.color_format = NDIlib_recv_color_format_BGRX_BGRA;
        receiver = NDIlib_recv_create_v3(&settings);
    }
    ~Link() {
        // Teardown reverses the constructor: both instances go before the library is shut down.
        NDIlib_recv_destroy(receiver);
        NDIlib_send_destroy(sender);
        NDIlib_destroy();
    }
    // False, with the benchmark failed, when the receiver is not connected to the sender.
    bool ready(benchmark::State& state) const {
        const bool connected = receiver != nullptr && NDIlib_recv_get_no_connections(receiver) > 0;
        if (!connected) {
            state.SkipWithError("the receiver did not connect to the sender");
        }
        return connected;
    }
    // Takes one frame out and frees it; false when none was there.
    bool drain() {
        NDIlib_video_frame_v2_t video;
        // The zero timeout means no waiting: the frame must already be queued when the send
        // returns, or the run ends with an error. The null audio and metadata pointers limit the
        // capture to video.
        if (NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 0) !=
            NDIlib_frame_type_video) {
            return false;
        }
        benchmark::DoNotOptimize(video.p_data[0]);
        NDIlib_recv_free_video_v2(receiver, &video);
        return true;
    }

    NDIlib_send_instance_t sender = nullptr;
    NDIlib_recv_instance_t receiver = nullptr;
};

NDIlib_video_frame_v2_t bgraFrame(std::vector<uint8_t>& pixels) {
    NDIlib_video_frame_v2_t frame;
    frame.xres = Width;
    frame.yres = Height;
    frame.FourCC = NDIlib_FourCC_video_type_BGRA;
    frame.frame_rate_N = 60;
    frame.frame_rate_D = 1;
    // The frame only borrows the pixels, so the vector must outlive every use of it and must not
    // be resized meanwhile.
    frame.p_data = pixels.data();
    frame.line_stride_in_bytes = Width * 4;
    return frame;
}

void BM_DeliverBgra1080p_Sync(benchmark::State& state) {
    Link link;
    if (!link.ready(state)) {
        return;
    }
    std::vector<uint8_t> pixels = pattern(static_cast<size_t>(Width) * Height * 4);
    const NDIlib_video_frame_v2_t frame = bgraFrame(pixels);
    for (auto _ : state) {
        NDIlib_send_send_video_v2(link.sender, &frame);
        if (!link.drain()) {
            state.SkipWithError("frame not delivered");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_DeliverBgra1080p_Sync)->Unit(benchmark::kMillisecond);

// Two caller buffers in turn, as the contract requires: each send releases the previous one.
// The receiver asks for BGRA, the format sent: it reads the sender's memory, which it has
// freed by the next send, so the runtime copies nothing. Items are frames; the CPU time is
// the runtime's whole work per frame (send, capture, free) on this one thread.
void deliverAsync(benchmark::State& state, int width, int height) {
    Link link;
    if (!link.ready(state)) {
        return;
    }
    std::vector<uint8_t> a = pattern(static_cast<size_t>(width) * height * 4);
    // Equal contents but separate storage, since one buffer is still lent to the runtime while the
    // other is sent.
    std::vector<uint8_t> b = a;
    NDIlib_video_frame_v2_t frames[2] = {bgraFrame(a), bgraFrame(b)};
    // bgraFrame() fills in 1080p geometry; size and stride must both follow the real dimensions,
    // e.g. 3840 pixels give a stride of 15360 bytes.
    for (auto& frame : frames) {
        frame.xres = width;
        frame.yres = height;
        frame.line_stride_in_bytes = width * 4;
    }
    int next = 0;
    // Sent outside the timing so that every timed send, the first included, also releases a
    // predecessor.
    NDIlib_send_send_video_async_v2(link.sender, &frames[next]);
    if (!link.drain()) {
        state.SkipWithError("frame not delivered");
        return;
    }
    for (auto _ : state) {
        next ^= 1;
        NDIlib_send_send_video_async_v2(link.sender, &frames[next]);
        if (!link.drain()) {
            state.SkipWithError("frame not delivered");
            break;
        }
    }
    // A null frame makes the runtime give up the last buffer. It must come before the end of the
    // function, where a and b are destroyed ahead of link, and a break from the loop passes
    // through here too.
    NDIlib_send_send_video_async_v2(link.sender, nullptr);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void BM_DeliverBgra1080p_Async(benchmark::State& state) {
    deliverAsync(state, Width, Height);
}
BENCHMARK(BM_DeliverBgra1080p_Async)->Unit(benchmark::kMillisecond);

void BM_DeliverBgra2160p_Async(benchmark::State& state) {
    deliverAsync(state, 3840, 2160);
}
BENCHMARK(BM_DeliverBgra2160p_Async)->Unit(benchmark::kMillisecond);

void BM_UyvyToBgra1080p(benchmark::State& state) {
    const std::vector<uint8_t> uyvy = pattern(static_cast<size_t>(Width) * Height * 2);
    std::vector<uint8_t> bgra(static_cast<size_t>(Width) * Height * 4);
    for (auto _ : state) {
        ColorConversion::uyvyToRgb(uyvy.data(), Width * 2, nullptr, 0, bgra.data(), Width * 4,
                                   Width, Height, ColorConversion::PixelOrder::BGR);
        // Nothing reads the output, so this barrier makes the compiler treat the writes as needed.
        benchmark::ClobberMemory();
    }
    // Items are pixels, 2073600 per iteration.
    state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_UyvyToBgra1080p)->Unit(benchmark::kMillisecond);

void BM_BgraToUyvy1080p(benchmark::State& state) {
    const std::vector<uint8_t> bgra = pattern(static_cast<size_t>(Width) * Height * 4);
    std::vector<uint8_t> uyvy(static_cast<size_t>(Width) * Height * 2);
    for (auto _ : state) {
        ColorConversion::rgbToUyvy(bgra.data(), Width * 4, uyvy.data(), Width * 2, Width, Height,
                                   ColorConversion::PixelOrder::BGR);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_BgraToUyvy1080p)->Unit(benchmark::kMillisecond);

// A stereo block of 1024 samples, the size audio threads hand over; items are samples.
constexpr int Channels = 2;
constexpr int Samples = 1024;

void BM_AudioFloatToInt16(benchmark::State& state) {
    std::vector<float> planar(Channels * Samples);
    for (size_t i = 0; i < planar.size(); ++i) {
        // The inner cast to int comes before the subtraction, which would wrap around in size_t.
        // Values run from -100 / 90 = -1.11 to 99 / 90 = 1.1, so the input includes samples beyond
        // full scale on both sides.
        planar[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 90.0f;
    }
    std::vector<int16_t> interleaved(Channels * Samples);
    for (auto _ : state) {
        AudioConversion::planarFloatToInterleaved16(planar.data(), Samples, Channels, Samples, 0,
                                                    interleaved.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Channels * Samples);
}
BENCHMARK(BM_AudioFloatToInt16);

void BM_AudioInt16ToFloat(benchmark::State& state) {
    std::vector<int16_t> interleaved(Channels * Samples);
    for (size_t i = 0; i < interleaved.size(); ++i) {
        // The product outgrows 16 bits and wraps, which spreads the samples over both signs: i =
        // 34 gives 33218, stored as -32318.
        interleaved[i] = static_cast<int16_t>(i * 977);
    }
    std::vector<float> planar(Channels * Samples);
    for (auto _ : state) {
        AudioConversion::interleaved16ToPlanarFloat(interleaved.data(), Channels, Samples, 0,
                                                    planar.data(), Samples);
        benchmark::ClobberMemory();
    }
    // Both channels count, so one iteration is 2048 items.
    state.SetItemsProcessed(state.iterations() * Channels * Samples);
}
BENCHMARK(BM_AudioInt16ToFloat);

}  // namespace

KORVEL_BENCHMARK_MAIN();
