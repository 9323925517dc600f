// What a texture update costs the render thread: with no new frame waiting, and when it
// maps a 1080p frame; and, for comparison, what one copy of such a frame would cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/BundledRuntime.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

struct Source {
    NDIlib_send_instance_t sender = nullptr;
    std::string name;
    std::string url;
    int32_t id = -1;
    NDIlib_recv_instance_t instance = nullptr;
};

// Publishes `count` senders and registers a started receiver for each, as the host does.
// ready() tells whether every step worked.
class Scene {
public:
    explicit Scene(int count) {
        bench::bindRuntime();
        ndi_runtime_test::reset();
        ok = NDIlib_initialize() && InitializeNDI() == 0;
        for (int i = 0; i < count && ok; ++i) {
            Source source;
            NDIlib_send_create_t create;
            const std::string name = "bench " + std::to_string(i);
            create.p_ndi_name = name.c_str();
            create.clock_video = false;
            source.sender = NDIlib_send_create(&create);
            if (source.sender == nullptr) {
                ok = false;
                break;
            }
            const NDIlib_source_t* published = NDIlib_send_get_source_name(source.sender);
            source.name = published->p_ndi_name;
            source.url = published->p_url_address;
            NDISourceInfo info{source.name.c_str(), source.url.c_str()};
            NDIReceiverSettings settings;
            settings.receiveAudio = false;
            NDIReceiverData data;
            ok = GetOrCreateReceiver(&info, &settings, &data) == 0 && StartReceiving(&data) == 0 &&
                 NDIlib_send_get_no_connections(source.sender, 1000) > 0;
            source.id = data.id;
            for (const auto& record : ndi_runtime_test::receivers()) {
                if (record.alive && record.name == source.name) {
                    source.instance = record.instance;
                }
            }
            ok = ok && source.instance != nullptr;
            sources.push_back(source);
        }
        pixels.assign(static_cast<size_t>(Width) * Height * 4, 0x5a);
    }

    ~Scene() {
        ShutdownNDI();
        for (const auto& source : sources) {
            NDIlib_send_destroy(source.sender);
        }
        NDIlib_destroy();
    }

    // False, with the benchmark failed, when the scene could not be set up.
    bool ready(benchmark::State& state) const {
        if (!ok) {
            state.SkipWithError("the senders and receivers could not be set up");
        }
        return ok;
    }

    void send(const Source& source) {
        NDIlib_video_frame_v2_t frame;
        frame.xres = Width;
        frame.yres = Height;
        frame.FourCC = NDIlib_FourCC_video_type_BGRA;
        frame.frame_rate_N = 60;
        frame.frame_rate_D = 1;
        frame.p_data = pixels.data();
        frame.line_stride_in_bytes = Width * 4;
        NDIlib_send_send_video_v2(source.sender, &frame);
    }

    void* begin(int32_t id, uint32_t width, uint32_t height) {
        TextureUpdateParamsV2 record{};
        record.userData = static_cast<uint32_t>(id);
        record.width = width;
        record.height = height;
        record.bpp = 32;
        callback(TextureUpdateBeginV2, &record);
        return record.texData;
    }

    void end(int32_t id, void* texData) {
        TextureUpdateParamsV2 record{};
        record.userData = static_cast<uint32_t>(id);
        record.texData = texData;
        callback(TextureUpdateEndV2, &record);
    }

    std::vector<Source> sources;
    std::vector<uint8_t> pixels;
    TextureUpdateCallback callback = GetTextureUpdateCallback();
    bool ok = false;
};

// One registry lookup and one capture attempt that finds nothing.
void BM_BeginWithoutNewFrame(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    if (!scene.ready(state)) {
        return;
    }
    const int32_t id = scene.sources[scene.sources.size() / 2].id;
    NDIReceiverData registered;
    registered.id = id;
    if (GetReceiverData(&registered) != 0) {
        state.SkipWithError("the receiver is not registered");
        return;
    }
    for (auto _ : state) {
        void* texData = scene.begin(id, Width, Height);
        benchmark::DoNotOptimize(texData);
        scene.end(id, texData);
    }
}
BENCHMARK(BM_BeginWithoutNewFrame)->Arg(1)->Arg(16);

// For comparison: the runtime's capture attempt alone, called directly.
void BM_RuntimeCaptureAttemptAlone(benchmark::State& state) {
    Scene scene(16);
    if (!scene.ready(state)) {
        return;
    }
    const NDIlib_recv_instance_t instance = scene.sources[8].instance;
    NDIlib_video_frame_v2_t frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NDIlib_recv_capture_v3(instance, &frame, nullptr, nullptr, 0));
    }
}
BENCHMARK(BM_RuntimeCaptureAttemptAlone);

// A begin/end pair that hands a 1080p frame to the host and takes it back. Sending the
// frame (the runtime copies it into the receiver's queue) is not timed.
void BM_MapFrame1080p(benchmark::State& state) {
    Scene scene(16);
    if (!scene.ready(state)) {
        return;
    }
    Source& source = scene.sources.front();
    scene.send(source);
    scene.end(source.id, scene.begin(source.id, Width, Height));  // reveals the format
    int64_t mapped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.send(source);
        state.ResumeTiming();
        void* texData = scene.begin(source.id, Width, Height);
        benchmark::DoNotOptimize(texData);
        scene.end(source.id, texData);
        mapped += texData != nullptr ? 1 : 0;
    }
    const auto counters = ndi_runtime_test::receiverInfo(source.instance).counters;
    state.counters["mapped"] = static_cast<double>(mapped);
    state.counters["outstanding"] = static_cast<double>(counters.video.outstanding());
    if (mapped != static_cast<int64_t>(state.iterations()) || counters.video.outstanding() != 0) {
        state.SkipWithError("a begin event handed out no frame, or a frame was not given back");
    }
}
BENCHMARK(BM_MapFrame1080p);

// For comparison: what one copy of a 1080p frame inside the plug-in would add.
void BM_CopyOf1080pFrame(benchmark::State& state) {
    std::vector<uint8_t> from(static_cast<size_t>(Width) * Height * 4, 1);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_CopyOf1080pFrame);

// The pointer the begin event hands out is the runtime's own frame buffer: the runtime
// accepts it as the data of the frame it handed out when it is freed by that pointer.
void BM_HandedOutPointerIsTheRuntimesBuffer(benchmark::State& state) {
    Scene scene(1);
    if (!scene.ready(state)) {
        return;
    }
    Source& source = scene.sources.front();
    scene.send(source);
    scene.end(source.id, scene.begin(source.id, Width, Height));
    int64_t identical = 0;
    int64_t checked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.send(source);
        void* texData = scene.begin(source.id, Width, Height);
        const auto before = ndi_runtime_test::receiverInfo(source.instance).counters;
        NDIlib_video_frame_v2_t byPointer;
        byPointer.p_data = static_cast<uint8_t*>(texData);
        NDIlib_recv_free_video_v2(source.instance, &byPointer);
        const auto after = ndi_runtime_test::receiverInfo(source.instance).counters;
        identical += after.video.freed == before.video.freed + 1 ? 1 : 0;
        ++checked;
        // The plug-in's own free of the frame now finds nothing to free.
        scene.end(source.id, texData);
        state.ResumeTiming();
    }
    state.counters["checked"] = static_cast<double>(checked);
    state.counters["runtime_buffer"] = static_cast<double>(identical);
    if (identical != checked) {
        state.SkipWithError("a handed-out pointer was not the runtime's frame");
    }
}
BENCHMARK(BM_HandedOutPointerIsTheRuntimesBuffer)->Iterations(20);

// The worst metadata text of `length` bytes for the parser: one korvel_ndi element with
// as many distinct attributes as fit, for the parse time grows with their count squared.
std::string manyAttributes(size_t length) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = letters + "0123456789";
    std::vector<std::string> names;
    for (char first : letters) {
        names.emplace_back(1, first);
    }
    for (char first : letters) {
        for (char second : digits) {
            names.push_back(std::string(1, first) + second);
        }
    }
    std::string text = "<korvel_ndi remote_control=\"true\"";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string attribute = " " + names[i] + "=\"\"";
        if (text.size() + attribute.size() + 2 > length) {
            break;
        }
        text += attribute;
    }
    text.append(length - text.size() - 2, ' ');
    return text + "/>";
}

// One ReceiveMetadata call with a metadata frame of `text` waiting; the injection of the
// frame into the receiver is not timed.
// `parsed`: whether the text is one the receiver parses (it announces remote control).
void receiveMetadata(benchmark::State& state, const std::string& text, bool parsed) {
    Scene scene(1);
    if (!scene.ready(state)) {
        return;
    }
    const Source& source = scene.sources.front();
    NDIReceiverData data;
    data.id = source.id;
    bool remoteControl = false;
    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        failed += ndi_runtime_test::injectMetadataFrame(source.instance, text.c_str()) ? 0 : 1;
        state.ResumeTiming();
        failed += ReceiveMetadata(&data, &remoteControl) == 0 ? 0 : 1;
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["remote_control"] = remoteControl ? 1 : 0;
    if (failed != 0) {
        state.SkipWithError("a metadata frame was not injected or ReceiveMetadata failed");
    } else if (remoteControl != parsed) {
        state.SkipWithError(parsed ? "the text was not parsed" : "the text was parsed");
    }
}

// The longest text still parsed (4096 bytes), built for the slowest parse.
void BM_ReceiveMetadataWorstAllowed(benchmark::State& state) {
    receiveMetadata(state, manyAttributes(4096), true);
}
BENCHMARK(BM_ReceiveMetadataWorstAllowed);

// A text of 869 kB, the size that took the parser 20 s when it was all attributes: refused
// before parsing.
void BM_ReceiveMetadataRefused(benchmark::State& state) {
    receiveMetadata(state, manyAttributes(869000), false);
}
BENCHMARK(BM_ReceiveMetadataRefused)->Iterations(200);

}  // namespace

KORVEL_BENCHMARK_MAIN();
