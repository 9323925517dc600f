// Video through korvel_NDI's exports in one process, natively, with the bundled runtime (it
// reaches only its own process), the plug-in loaded with dlopen as a host loads it: frames
// sent with SendFrame at a fixed rate, received through
// GetOrCreateReceiver and the texture-update events, each frame's number and send time read
// from its first pixels (the bundled runtime is lossless). The same path as
// bench/vendor_runtime under Wine, for comparison:
//
//   ndi_video_path_bench [WIDTH HEIGHT FPS SECONDS]    (default 1280 720 60 10)
//
// After 3 s of warm-up it measures for SECONDS and prints one line: frames received per second,
// frames missed (numbers never seen between the first and the last), the median and 95th
// percentile latency from SendFrame to the begin event that maps the frame, and the CPU of the
// process (sender, runtime, receiver and the render thread). Exits 1 when no frame came.

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <type_traits>

#include "bench/BundledRuntime.h"
#include "tests/support/NdiExports.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t microsecondsNow() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The number and the send time, one byte in each of the colour bytes of the first pixels
// (the fourth byte of a BGRX pixel is not kept).
constexpr int StampBytes = 8;

void stamp(uint8_t* pixels, uint32_t number, uint32_t sentAt) {
    const uint32_t words[2] = {number, sentAt};
    for (int i = 0; i < StampBytes; ++i) {
        pixels[(i / 3) * 4 + i % 3] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
}

void readStamp(const uint8_t* pixels, uint32_t* number, uint32_t* sentAt) {
    uint32_t words[2] = {0, 0};
    for (int i = 0; i < StampBytes; ++i) {
        words[i / 4] |= static_cast<uint32_t>(pixels[(i / 3) * 4 + i % 3]) << (8 * (i % 4));
    }
    *number = words[0];
    *sentAt = words[1];
}

int fail(const char* why) {
    std::fprintf(stderr, "ndi_video_path_bench: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t width = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1280;
    const uint32_t height = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 720;
    const int fps = argc > 3 ? std::atoi(argv[3]) : 60;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
    if (width == 0 || height == 0 || fps <= 0 || seconds <= 0) {
        return fail("usage: ndi_video_path_bench [WIDTH HEIGHT FPS SECONDS]");
    }
    constexpr int WarmUpSeconds = 3;
    bench::bindRuntime();
    void* plugin = dlopen(KORVEL_NDI_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        return fail(dlerror());
    }
    korvel::test::NdiExports api;
    bool bound = true;
    api.bindEach([&](auto& function, const char* exportName) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            dlsym(plugin, exportName));
        bound = bound && function != nullptr;
    });
    if (!bound) {
        return fail("the plug-in lacks exports");
    }
    if (api.InitializeNDI() != 0) {
        return fail("InitializeNDI failed");
    }
    const std::string name = "video path bench";
    NDISenderHandle sender;
    if (api.CreateSender(name.c_str(), &sender) != 0 || api.StartFindingSources(10) != 0) {
        return fail("the sender or the finder could not be created");
    }
    std::atomic<bool> running{true};
    std::thread sending([&] {
        std::vector<uint8_t> frames[2];
        for (std::vector<uint8_t>& frame : frames) {
            frame.assign(static_cast<size_t>(width) * height * 4, 0x80);
        }
        const auto interval = std::chrono::microseconds(1000000 / fps);
        auto due = Clock::now();
        for (uint32_t number = 0; running; ++number) {
            std::vector<uint8_t>& frame = frames[number % 2];
            stamp(frame.data(), number, microsecondsNow());
            api.SendFrame(&sender, frame.data(), width, height, NDIFourCC::BGRX);
            due += interval;
            std::this_thread::sleep_until(due);
        }
    });
    const auto stopSending = [&] {
        running = false;
        sending.join();
    };
    const auto source = api.findSource(name, std::chrono::seconds(10));
    if (source.first.empty()) {
        stopSending();
        return fail("the source was never found");
    }
    NDISourceInfo info;
    info.name = source.first.c_str();
    info.urlAddress = source.second.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    settings.colorFormat = NDIColorFormat::BGRX_BGRA;
    NDIReceiverData data;
    if (api.GetOrCreateReceiver(&info, &settings, &data) != 0 || api.StartReceiving(&data) != 0) {
        stopSending();
        return fail("the receiver could not be created");
    }

    std::mutex lock;
    bool measuring = false;
    std::vector<uint32_t> numbers;
    std::vector<double> latenciesMs;
    std::atomic<bool> rendering{true};
    std::thread render([&] {
        const TextureUpdateCallback callback = api.GetTextureUpdateCallback();
        while (rendering) {
            NDIReceiverData current = data;
            api.GetReceiverData(&current);
            TextureUpdateParamsV2 begin{};
            begin.userData = static_cast<uint32_t>(data.id);
            begin.width = current.width;
            begin.height = current.height;
            begin.bpp = 32;
            callback(TextureUpdateBeginV2, &begin);
            if (begin.texData != nullptr) {
                uint32_t number = 0;
                uint32_t sentAt = 0;
                readStamp(static_cast<const uint8_t*>(begin.texData), &number, &sentAt);
                const double latencyMs = static_cast<uint32_t>(microsecondsNow() - sentAt) / 1e3;
                std::lock_guard<std::mutex> guard(lock);
                if (measuring) {
                    numbers.push_back(number);
                    latenciesMs.push_back(latencyMs);
                }
            }
            TextureUpdateParamsV2 end{};
            end.userData = begin.userData;
            end.texData = begin.texData;
            callback(TextureUpdateEndV2, &end);
            if (begin.texData == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(WarmUpSeconds));
    const double cpuBefore = processCpuMilliseconds();
    const auto windowStart = Clock::now();
    {
        std::lock_guard<std::mutex> guard(lock);
        measuring = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    {
        std::lock_guard<std::mutex> guard(lock);
        measuring = false;
    }
    const double windowMs =
        std::chrono::duration<double, std::milli>(Clock::now() - windowStart).count();
    const double cpuMs = processCpuMilliseconds() - cpuBefore;
    rendering = false;
    render.join();
    stopSending();
    api.ShutdownNDI();

    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::sort(latenciesMs.begin(), latenciesMs.end());
    if (numbers.empty()) {
        return fail("no frame was received");
    }
    const long long missed = static_cast<long long>(numbers.back() - numbers.front() + 1) -
                             static_cast<long long>(numbers.size());
    std::printf(
        "one process %ux%u at %d fps, runtime bundled (native): %.1f fps received, %lld "
        "missed, latency median %.2f ms, 95th percentile %.2f ms; CPU %.0f %% of one "
        "core\n",
        width, height, fps, numbers.size() * 1000.0 / windowMs, missed,
        latenciesMs[latenciesMs.size() / 2], latenciesMs[latenciesMs.size() * 95 / 100],
        cpuMs * 100.0 / windowMs);
    return 0;
}
