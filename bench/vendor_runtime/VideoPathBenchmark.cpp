// Video through korvel_NDI.dll as an engine receives it: frames sent at a fixed rate, received
// through GetOrCreateReceiver and the texture-update events, each frame's number and send time
// decoded from the picture (tests/vendor_runtime/StampedPicture.h):
//
//   vendor_runtime_bench two|same WIDTH HEIGHT FPS SECONDS
//
// two: a second process (vendor_runtime_peer send) publishes the frames; it needs the vendor's
// runtime (KORVEL_NDI_RUNTIME names it; scripts/private-netns.sh runs this program). same:
// a sender of this process publishes them, through whatever runtime KORVEL_NDI_RUNTIME names
// (the bundled runtime reaches only its own process). After 3 s of warm-up it measures for
// SECONDS and prints one line: frames received per second, frames missed (numbers never seen
// between the first and the last), the median and 95th percentile latency from the stamp to
// the texture (the runtime's compression included), and the CPU of each process over the
// window (one figure in `same`, where both are this process; the second process's from the
// CPU time it prints every second).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vendor_runtime/CpuClock.h"
#include "tests/vendor_runtime/PeerProcess.h"
#include "tests/vendor_runtime/PluginHost.h"
#include "tests/vendor_runtime/StampedPicture.h"
#include "tests/vendor_runtime/VendorRuntime.h"

namespace {

using namespace korvel::test;
using Clock = std::chrono::steady_clock;

struct Received {
    std::mutex lock;
    bool measuring = false;
    std::vector<uint32_t> numbers;
    std::vector<double> latenciesMs;
};

int fail(const std::string& why) {
    std::fprintf(stderr, "vendor_runtime_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 6 ? argv[1] : "";
    if (mode != "two" && mode != "same") {
        std::fprintf(stderr, "usage: vendor_runtime_bench two|same WIDTH HEIGHT FPS SECONDS\n");
        return 2;
    }
    const auto width = static_cast<uint32_t>(std::atoi(argv[2]));
    const auto height = static_cast<uint32_t>(std::atoi(argv[3]));
    const int fps = std::atoi(argv[4]);
    const int seconds = std::atoi(argv[5]);
    constexpr int WarmUpSeconds = 3;
    const bool vendor =
        VendorRuntime::path().find("Processing.NDI.Lib.x64.dll") != std::string::npos;
    if (vendor) {
        const std::string why = VendorRuntime::load();
        if (!why.empty()) {
            return fail(why);
        }
    } else if (mode == "two") {
        return fail("two processes need the vendor's runtime in KORVEL_NDI_RUNTIME");
    }
    PluginHost host;
    const std::string loaded = host.load();
    if (!loaded.empty()) {
        return fail(loaded);
    }
    if (host.InitializeNDI() != 0) {
        return fail("InitializeNDI failed");
    }
    const std::string name = "bench " + std::to_string(::GetCurrentProcessId());
    const StampedPicture picture(width, height);
    std::unique_ptr<PeerProcess> peer;
    std::thread sending;
    std::atomic<bool> running{true};
    const int sendSeconds = WarmUpSeconds + seconds + 40;
    if (mode == "two") {
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "send", name, std::to_string(sendSeconds), std::to_string(fps), argv[2], argv[3]});
        if (!peer->started() || peer->waitForLine("ready", std::chrono::seconds(30)).empty()) {
            return fail("the peer did not start: " + (peer ? peer->output() : ""));
        }
    } else {
        NDISenderHandle sender;
        if (host.CreateSender(name.c_str(), &sender) != 0) {
            return fail("CreateSender failed");
        }
        sending = std::thread([&, sender] {
            std::vector<uint8_t> frames[2];
            const auto interval = std::chrono::microseconds(1000000 / fps);
            auto due = Clock::now();
            for (uint32_t number = 0; running; ++number) {
                std::vector<uint8_t>& frame = frames[number % 2];
                picture.paint(number, StampedPicture::clockNow(), &frame);
                host.SendFrame(&sender, frame.data(), width, height, NDIFourCC::BGRX);
                due += interval;
                std::this_thread::sleep_until(due);
            }
        });
    }
    const auto stopSending = [&] {
        running = false;
        if (sending.joinable()) {
            sending.join();
        }
    };
    const auto started = Clock::now();
    host.StartFindingSources(10);
    const auto source = host.findSource(name, std::chrono::seconds(30));
    if (source.first.empty()) {
        stopSending();
        return fail("the source was never found");
    }
    const double discoveredS = std::chrono::duration<double>(Clock::now() - started).count();
    NDISourceInfo info;
    info.name = source.first.c_str();
    info.urlAddress = source.second.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    settings.colorFormat = NDIColorFormat::BGRX_BGRA;
    NDIReceiverData data;
    if (host.GetOrCreateReceiver(&info, &settings, &data) != 0 || host.StartReceiving(&data) != 0) {
        stopSending();
        return fail("the receiver could not be created");
    }
    Received received;
    TextureReader reader(host, data, [&](const uint8_t* texels, StampedPicture::Layout layout) {
        uint32_t number = 0;
        uint32_t sentAt = 0;
        if (!picture.read(texels, layout, &number, &sentAt)) {
            return;
        }
        const double latencyMs = static_cast<uint32_t>(StampedPicture::clockNow() - sentAt) / 100.0;
        std::lock_guard<std::mutex> guard(received.lock);
        if (received.measuring) {
            received.numbers.push_back(number);
            received.latenciesMs.push_back(latencyMs);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(WarmUpSeconds));
    const long long ownBefore = korvel::test::CpuClock::processMilliseconds();
    const long long peerBefore = peer ? peer->reportedCpuMilliseconds() : 0;
    {
        std::lock_guard<std::mutex> guard(received.lock);
        received.measuring = true;
    }
    const auto windowStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    {
        std::lock_guard<std::mutex> guard(received.lock);
        received.measuring = false;
    }
    const double windowMs =
        std::chrono::duration<double, std::milli>(Clock::now() - windowStart).count();
    const long long ownCpu = korvel::test::CpuClock::processMilliseconds() - ownBefore;
    const long long peerCpu = peer ? peer->reportedCpuMilliseconds() - peerBefore : 0;
    reader.stop();
    host.DestroyReceiver(&data);
    stopSending();

    std::vector<uint32_t> numbers = received.numbers;
    std::vector<double> latencies = received.latenciesMs;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::sort(latencies.begin(), latencies.end());
    const size_t frames = numbers.size();
    const long long missed = frames == 0
                                 ? 0
                                 : static_cast<long long>(numbers.back() - numbers.front() + 1) -
                                       static_cast<long long>(frames);
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double p95 = latencies.empty() ? 0 : latencies[latencies.size() * 95 / 100];
    std::printf(
        "%s %ux%u at %d fps, runtime %s: discovered in %.1f s; %.1f fps received, %lld "
        "missed, latency median %.1f ms, 95th percentile %.1f ms; CPU %s %.0f %% of one "
        "core",
        mode == "two" ? "two processes" : "one process", width, height, fps,
        vendor ? "vendor 3.5.9" : "bundled", discoveredS, frames * 1000.0 / windowMs, missed,
        median, p95, mode == "two" ? "receiver" : "sender and receiver", ownCpu * 100.0 / windowMs);
    if (peer) {
        std::printf(", sender %.0f %% of one core", peerCpu * 100.0 / windowMs);
    }
    std::printf("\n");
    std::fflush(stdout);
    host.ShutdownNDI();
    // The peer sends on; it is ended with its object.
    return frames > 0 ? 0 : 1;
}
