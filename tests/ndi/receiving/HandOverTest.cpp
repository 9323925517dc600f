// The runtime instance handed over between the host's thread and the render thread:
// re-creation, stop, destruction and shutdown while a frame is out, and a bounded stress
// run of all of them against a render thread at full speed.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "tests/ndi/receiving/HostDriver.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
using ndi_runtime_test::receiverInfo;

// Every runtime receiver since the reset gave back every frame it handed out, on itself.
void expectEveryFrameFreedOnce() {
    for (const auto& info : ndi_runtime_test::receivers()) {
        EXPECT_EQ(0, info.counters.outstanding()) << "recv#" << info.id;
        EXPECT_EQ(info.counters.audio.captured, info.counters.audio.freed) << "recv#" << info.id;
        EXPECT_EQ(0, info.outstandingAtDestroy) << "recv#" << info.id;
        EXPECT_EQ(0, info.counters.badFrees) << "recv#" << info.id;
    }
    EXPECT_EQ(0, ndi_runtime_test::strayFrees());
}

// The runtime's record of an instance, also after it was destroyed.
ndi_runtime_test::ReceiverInfo recordOf(uint64_t id) {
    for (const auto& info : ndi_runtime_test::receivers()) {
        if (info.id == id) {
            return info;
        }
    }
    ADD_FAILURE() << "no runtime record recv#" << id;
    return {};
}

class HandOverTest : public HostTest {};

// The host's thread acts while the render thread holds a mapped frame. The action must
// wait for the end event when it replaces or destroys the instance, the pixels must stay
// intact until then, and the frame must go back to the instance that captured it.
TEST_F(HandOverTest, HostActionsWhileAFrameIsMapped) {
    const struct {
        const char* what;
        bool waitsForEnd;
        std::function<int32_t(const NDIReceiverData&)> act;
    } actions[] = {
        {"DestroyReceiver", true, [](const NDIReceiverData& r) { return DestroyReceiver(&r); }},
        {"DestroyReceivers", true, [](const NDIReceiverData&) { return DestroyReceivers(); }},
        {"SetColorFormat", true,
         [](const NDIReceiverData& r) { return SetColorFormat(&r, NDIColorFormat::Fastest); }},
        {"SetBandwidth", true,
         [](const NDIReceiverData& r) { return SetBandwidth(&r, NDIBandwidth::Lowest); }},
        {"StopReceiving", false, [](const NDIReceiverData& r) { return StopReceiving(&r); }},
        {"ShutdownNDI", true, [](const NDIReceiverData&) { return ShutdownNDI(); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.what);
        ASSERT_EQ(0, InitializeNDI());
        RemoteSender sender(std::string("held ") + action.what);
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        const int32_t id = createReceiver(sender, settings);
        ASSERT_GE(id, 0);
        const NDIReceiverData record = data(id);
        ASSERT_EQ(0, StartReceiving(&record));
        ASSERT_TRUE(sender.waitForConnection());
        const auto created = newestReceiver(sender.fullName());
        const auto instance = created.instance;

        TextureEvents events(2, GetTextureUpdateCallback());
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, 1);
        ASSERT_TRUE(waitForQueuedVideo(instance, 1));
        ASSERT_EQ(nullptr, events.update(id, 320, 180));
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, 2);
        ASSERT_TRUE(waitForQueuedVideo(instance, 1));
        void* pixels = events.begin(id, 320, 180);
        ASSERT_NE(nullptr, pixels);

        std::future<int32_t> host = std::async(std::launch::async, action.act, record);
        if (action.waitsForEnd) {
            EXPECT_EQ(std::future_status::timeout, host.wait_for(100ms));
            EXPECT_TRUE(receiverInfo(instance).alive);
        } else {
            EXPECT_EQ(std::future_status::ready, host.wait_for(5s));
        }
        EXPECT_EQ(0, patternMismatches(static_cast<uint8_t*>(pixels), 320 * 4, 180, 320 * 4, 2));
        events.end(id, pixels);
        ASSERT_EQ(std::future_status::ready, host.wait_for(5s));
        EXPECT_EQ(0, host.get());

        const auto after = recordOf(created.id);
        EXPECT_EQ(2, after.counters.video.captured);
        EXPECT_EQ(2, after.counters.video.freed);
        EXPECT_EQ(0, after.counters.badFrees);
        EXPECT_EQ(0, after.outstandingAtDestroy);
        EXPECT_EQ(0, DestroyReceivers());
    }
    expectEveryFrameFreedOnce();
}

// Four sources at 60 fps; a render thread issuing begin/end pairs as fast as it can; the
// host's thread changing formats and bandwidths, stopping, starting, destroying and
// re-creating receivers, reading their data, and once shutting NDI down and up again.
TEST_F(HandOverTest, StressRenderThreadAgainstHostChanges) {
    constexpr int Receivers = 4;
    constexpr auto Duration = 10s;
    const std::array<std::pair<int, int>, 2> sizes{{{640, 360}, {320, 180}}};

    std::vector<std::unique_ptr<RemoteSender>> senders;
    for (int i = 0; i < Receivers; ++i) {
        senders.push_back(std::make_unique<RemoteSender>("stress " + std::to_string(i)));
    }
    std::array<std::atomic<int32_t>, Receivers> ids;
    // Audio threads capture from the same instances; their output needs no device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    NDIReceiverSettings settings;
    settings.audioTimeout = 2;
    auto create = [&](int i) {
        ids[i] = createReceiver(*senders[i], settings);
        const NDIReceiverData record = data(ids[i]);
        EXPECT_EQ(0, StartReceiving(&record));
        EXPECT_EQ(0, SetReceiverVolume(&record, 0.5f));
    };
    for (int i = 0; i < Receivers; ++i) {
        create(i);
    }

    std::atomic<bool> running{true};
    std::vector<std::thread> sources;
    for (int i = 0; i < Receivers; ++i) {
        sources.emplace_back([&, i] {
            uint32_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (running) {
                // Size and FourCC alternate, so readers would notice a torn description.
                const auto& size = sizes[(frame / 7) % 2];
                const auto fourCC =
                    (frame / 5) % 2 ? NDIlib_FourCC_video_type_UYVY : NDIlib_FourCC_video_type_BGRA;
                senders[i]->sendFrame(size.first, size.second, fourCC, frame++);
                senders[i]->sendAudio(48000, 2, 800);
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
        });
    }

    std::atomic<int64_t> mapped{0};
    std::thread render([&] {
        TextureEvents v1(1, GetTextureUpdateCallback());
        TextureEvents v2(2, GetTextureUpdateCallback());
        std::vector<uint8_t> texture(640 * 360 * 4);
        uint64_t turn = 0;
        while (running) {
            const int i = static_cast<int>(turn % Receivers);
            TextureEvents& events = (turn++ / Receivers) % 2 ? v2 : v1;
            const int32_t id = ids[i];
            // The host sizes the texture from what it read last; both sizes are tried.
            for (const auto& size : sizes) {
                for (const uint32_t width : {size.first / 2, size.first}) {
                    void* pixels = events.begin(id, width, size.second);
                    if (pixels != nullptr) {
                        // Read the whole frame, as the host's copy does: a sanitizer
                        // build catches pixels that went away under it.
                        const size_t bytes = static_cast<size_t>(width) * 4 * size.second;
                        std::memcpy(texture.data(), pixels, bytes);
                        ++mapped;
                    }
                    events.end(id, pixels);
                }
            }
        }
    });

    std::mt19937 random(1234);
    const NDIColorFormat formats[] = {NDIColorFormat::BGRX_BGRA, NDIColorFormat::UYVY_BGRA,
                                      NDIColorFormat::Fastest};
    const NDIBandwidth bandwidths[] = {NDIBandwidth::Highest, NDIBandwidth::Lowest};
    const auto start = std::chrono::steady_clock::now();
    bool shutDownOnce = false;
    int64_t operations = 0;
    int tornDescriptions = 0;
    while (std::chrono::steady_clock::now() - start < Duration) {
        const int i = static_cast<int>(random() % Receivers);
        const NDIReceiverData record = data(ids[i]);
        switch (random() % 6) {
            case 0:
                SetColorFormat(&record, formats[random() % 3]);
                break;
            case 1:
                SetBandwidth(&record, bandwidths[random() % 2]);
                break;
            case 2:
                // Joins the audio thread; a volume starts it again.
                StopReceiving(&record);
                StartReceiving(&record);
                SetReceiverVolume(&record, 0.5f + static_cast<float>(random() % 4) / 10.0f);
                break;
            case 3:
                EXPECT_EQ(0, DestroyReceiver(&record));
                create(i);
                break;
            default: {
                NDIReceiverData out = data(ids[i]);
                if (GetReceiverData(&out) == 0) {
                    const bool known = (out.width == 0 && out.height == 0) ||
                                       (out.width == 640 && out.height == 360) ||
                                       (out.width == 320 && out.height == 180);
                    tornDescriptions += known ? 0 : 1;
                }
                break;
            }
        }
        if (!shutDownOnce && std::chrono::steady_clock::now() - start > Duration / 2) {
            shutDownOnce = true;
            EXPECT_EQ(0, ShutdownNDI());
            EXPECT_EQ(0, InitializeNDI());
            for (int r = 0; r < Receivers; ++r) {
                create(r);
            }
        }
        ++operations;
        std::this_thread::sleep_for(1ms);
    }
    running = false;
    render.join();
    for (auto& source : sources) {
        source.join();
    }

    EXPECT_TRUE(shutDownOnce);
    EXPECT_EQ(0, tornDescriptions);
    EXPECT_GT(mapped.load(), 0);
    int64_t audioFrames = 0;
    for (const auto& info : ndi_runtime_test::receivers()) {
        audioFrames += info.counters.audio.captured;
    }
    EXPECT_GT(audioFrames, 0);
    EXPECT_GT(operations, 100);
    EXPECT_EQ(0, DestroyReceivers());
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);
    expectEveryFrameFreedOnce();
    RecordProperty("mapped", std::to_string(mapped.load()));
    RecordProperty("operations", std::to_string(operations));
}

}  // namespace
}  // namespace korvel::test
