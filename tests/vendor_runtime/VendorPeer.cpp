// The second process of the tests and the benchmark against the vendor's runtime: a program
// linked to korvel_NDI.dll as an application is, which binds the vendor's runtime (with the
// harness's workarounds) and then
//
//   vendor_runtime_peer send NAME SECONDS FPS WIDTH HEIGHT
//       publishes NAME: the stamped picture (BGRX) at FPS through SendFrame, a 440 Hz tone
//       (48 kHz stereo, 16-bit, a quarter of full scale) through the sender's audio queue,
//       and "<korvel_ndi remote_control="true"/>" as connection metadata; prints "ready" once
//       the sender exists, "cpu-ms C" (its CPU time so far) every second, then after SECONDS
//       "sent N cpu-ms C" and shuts NDI down;
//   vendor_runtime_peer exit-without-shutdown NAME
//       publishes NAME, receives itself through discovery and the texture events, and
//       returns from main while all of it runs, without ShutdownNDI (prints "leaving").
//
// Ends with 0 when all went as described, 2 on bad arguments, 1 otherwise.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/DiscoveryExports.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/buffers/AudioBuffer.h"
#include "ndi/sending/NDISender.h"
#include "tests/vendor_runtime/CpuClock.h"
#include "tests/vendor_runtime/StampedPicture.h"
#include "tests/vendor_runtime/VendorRuntime.h"

namespace {

using Clock = std::chrono::steady_clock;

bool start() {
    const std::string why = korvel::test::VendorRuntime::load();
    if (!why.empty()) {
        std::fprintf(stderr, "peer: %s\n", why.c_str());
        return false;
    }
    if (InitializeNDI() != 0) {
        std::fprintf(stderr, "peer: InitializeNDI failed\n");
        return false;
    }
    return true;
}

// One 10 ms block of the tone, continuing its phase.
void fillTone(AudioBuffer& buffer, uint64_t* sample) {
    constexpr unsigned int Rate = 48000;
    constexpr unsigned int Samples = Rate / 100;
    buffer.create(Rate, 2, Samples, 16);
    auto* out = static_cast<int16_t*>(buffer.getBuffer());
    for (unsigned int i = 0; i < Samples; ++i, ++*sample) {
        const double phase = 2.0 * 3.14159265358979 * 440.0 * static_cast<double>(*sample) / Rate;
        const auto value = static_cast<int16_t>(std::lround(8192.0 * std::sin(phase)));
        out[2 * i] = value;
        out[2 * i + 1] = value;
    }
    buffer.setSampleCount(Samples);
}

int send(const std::string& name, double seconds, double fps, uint32_t width, uint32_t height) {
    if (!start()) {
        return 1;
    }
    NDISenderHandle handle;
    if (CreateSender(name.c_str(), &handle) != 0 ||
        SetMetadata(&handle, "<korvel_ndi remote_control=\"true\"/>") != 0) {
        std::fprintf(stderr, "peer: the sender cannot be created\n");
        return 1;
    }
    NDISender* sender = nullptr;
    if (GetSender(&handle, &sender) != 0 || sender == nullptr) {
        return 1;
    }
    sender->enableAudio(true);
    std::printf("ready\n");
    std::fflush(stdout);

    const korvel::test::StampedPicture picture(width, height);
    std::vector<uint8_t> frames[2];
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    auto nextFrame = Clock::now();
    auto nextAudio = Clock::now();
    auto nextReport = Clock::now() + std::chrono::seconds(1);
    uint32_t number = 0;
    uint64_t sample = 0;
    int sent = 0;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= nextAudio) {
            std::shared_ptr<AudioBuffer> block = sender->getAudioWriteBuffer();
            if (!block) {
                block = std::make_shared<AudioBuffer>();
            }
            block->lock();
            fillTone(*block, &sample);
            block->unlock();
            sender->commitAudioBuffer(block);
            nextAudio += std::chrono::milliseconds(10);
        }
        if (now >= nextReport) {
            std::printf("cpu-ms %lld\n", korvel::test::CpuClock::processMilliseconds());
            std::fflush(stdout);
            nextReport += std::chrono::seconds(1);
        }
        if (now >= nextFrame) {
            // Two frames in turn: an asynchronously sent frame stays the runtime's until the
            // next one.
            std::vector<uint8_t>& frame = frames[number % 2];
            picture.paint(number, korvel::test::StampedPicture::clockNow(), &frame);
            if (SendFrame(&handle, frame.data(), width, height, NDIFourCC::BGRX) == 0) {
                ++sent;
            }
            ++number;
            nextFrame += interval;
        }
        std::this_thread::sleep_until(std::min({nextFrame, nextAudio, nextReport}));
    }
    std::printf("sent %d cpu-ms %lld\n", sent, korvel::test::CpuClock::processMilliseconds());
    std::fflush(stdout);
    sender->enableAudio(false);
    DestroySender(&handle);
    return ShutdownNDI() == 0 ? 0 : 1;
}

int exitWithoutShutdown(const std::string& name) {
    if (!start()) {
        return 1;
    }
    NDISenderHandle handle;
    if (CreateSender(name.c_str(), &handle) != 0 || StartFindingSources(10) != 0) {
        return 1;
    }
    const std::string suffix = "(" + name + ")";
    std::string found;
    std::string url;
    for (int attempt = 0; attempt < 1500 && found.empty(); ++attempt) {
        if (BeginQuerySources() == 0) {
            int count = 0;
            GetSourceCount(&count);
            for (int index = 0; index < count && found.empty(); ++index) {
                char sourceName[512] = {};
                char sourceUrl[512] = {};
                int nameLength = 0;
                int urlLength = 0;
                if (GetSourcesStringLengths(&nameLength, &urlLength, index) == 0 &&
                    nameLength <= 512 && urlLength <= 512 &&
                    GetSourceAtIndex(sourceName, sourceUrl, index) == 0) {
                    const std::string text = sourceName;
                    if (text.size() >= suffix.size() &&
                        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
                        found = text;
                        url = sourceUrl;
                    }
                }
            }
            EndQuerySources();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (found.empty()) {
        std::fprintf(stderr, "peer: its own sender was never found\n");
        return 1;
    }
    NDISourceInfo info;
    info.name = found.c_str();
    info.urlAddress = url.c_str();
    NDIReceiverSettings settings;
    NDIReceiverData data;
    if (GetOrCreateReceiver(&info, &settings, &data) != 0 || StartReceiving(&data) != 0 ||
        SetReceiverVolume(&data, 0.5f) != 0) {
        return 1;
    }
    const korvel::test::StampedPicture picture(640, 360);
    std::vector<uint8_t> frames[2];
    const TextureUpdateCallback callback = GetTextureUpdateCallback();
    int mapped = 0;
    for (uint32_t number = 0; number < 150 || mapped == 0; ++number) {
        if (number > 1500) {
            std::fprintf(stderr, "peer: no frame of its own came back\n");
            return 1;
        }
        picture.paint(number, korvel::test::StampedPicture::clockNow(), &frames[number % 2]);
        SendFrame(&handle, frames[number % 2].data(), 640, 360, NDIFourCC::BGRX);
        TextureUpdateParamsV2 begin{};
        begin.userData = static_cast<uint32_t>(data.id);
        begin.width = 640;
        begin.height = 360;
        begin.bpp = 32;
        callback(TextureUpdateBeginV2, &begin);
        mapped += begin.texData != nullptr ? 1 : 0;
        TextureUpdateParamsV2 end{};
        end.userData = begin.userData;
        end.texData = begin.texData;
        callback(TextureUpdateEndV2, &end);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && argc == 7) {
        return send(argv[2], std::atof(argv[3]), std::atof(argv[4]),
                    static_cast<uint32_t>(std::atoi(argv[5])),
                    static_cast<uint32_t>(std::atoi(argv[6])));
    }
    if (mode == "exit-without-shutdown" && argc == 3) {
        return exitWithoutShutdown(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: vendor_runtime_peer send NAME SECONDS FPS WIDTH HEIGHT\n"
                 "       vendor_runtime_peer exit-without-shutdown NAME\n");
    return 2;
}
