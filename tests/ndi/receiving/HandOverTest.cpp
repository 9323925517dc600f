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
#include "tests/support/Watchdog.h"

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

class HandOverTest : public HostTest {
protected:
    // A started receiver of `sender` without audio, whose first frame has revealed the
    // format, with the next 320x180 frame (pattern `seed`) waiting.
    int32_t readyReceiver(RemoteSender& sender, uint32_t seed) {
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        const int32_t id = createReceiver(sender, settings);
        EXPECT_GE(id, 0);
        const NDIReceiverData record = data(id);
        EXPECT_EQ(0, StartReceiving(&record));
        EXPECT_TRUE(sender.waitForConnection());
        const auto instance = newestReceiver(sender.fullName()).instance;
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, seed - 1);
        EXPECT_TRUE(waitForQueuedVideo(instance, 1));
        EXPECT_EQ(nullptr, events.update(id, 320, 180));
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, seed);
        EXPECT_TRUE(waitForQueuedVideo(instance, 1));
        return id;
    }

    static int patternErrors(void* pixels, uint32_t seed) {
        return patternMismatches(static_cast<uint8_t*>(pixels), 320 * 4, 180, 320 * 4, seed);
    }

    TextureEvents events{2, GetTextureUpdateCallback()};
    Watchdog watchdog;
};

// While the render thread holds a frame, the host's thread acts, and the render thread
// then begins the update of another texture before it ends the first, as a host that
// batches its begin events does. Nothing waits for the end event: the action and the
// other begin return at once. The pixels stay intact until the end event, the frame goes
// back to the instance that captured it, and an instance the action let go of goes then,
// with the runtime itself when the action was a shutdown.
TEST_F(HandOverTest, HostActionsWhileAFrameIsOutWaitForNoEndEvent) {
    const struct {
        const char* what;
        bool releasesInstance;
        std::function<int32_t(const NDIReceiverData&)> act;
    } actions[] = {
        {"DestroyReceiver", true, [](const NDIReceiverData& r) { return DestroyReceiver(&r); }},
        {"DestroyReceivers", true, [](const NDIReceiverData&) { return DestroyReceivers(); }},
        {"SetColorFormat", true,
         [](const NDIReceiverData& r) { return SetColorFormat(&r, NDIColorFormat::Fastest); }},
        {"SetBandwidth", true,
         [](const NDIReceiverData& r) { return SetBandwidth(&r, NDIBandwidth::Lowest); }},
        {"ChangeSettings", true,
         [](const NDIReceiverData& r) {
             NDIReceiverSettings settings;
             settings.receiveAudio = false;
             return ChangeSettings(&r, &settings);
         }},
        {"StopReceiving", false, [](const NDIReceiverData& r) { return StopReceiving(&r); }},
        {"ShutdownNDI", true, [](const NDIReceiverData&) { return ShutdownNDI(); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.what);
        ASSERT_EQ(0, InitializeNDI());
        RemoteSender held(std::string("held ") + action.what);
        RemoteSender other(std::string("other ") + action.what);
        const int32_t id = readyReceiver(held, 2);
        const int32_t otherId = readyReceiver(other, 12);
        const auto created = newestReceiver(held.fullName());
        const int destroysBefore = ndi_runtime_test::libraryState().destroyCalls;

        void* pixels = events.begin(id, 320, 180);
        ASSERT_NE(nullptr, pixels);
        {
            WatchdogScope scope(watchdog, std::string(action.what) + " with a frame out", 20s);
            std::promise<int32_t> result;
            std::thread host([&] { result.set_value(action.act(data(id))); });
            std::future<int32_t> done = result.get_future();
            // An action that waits for the end event still holds its locks when the
            // other texture's begin comes.
            EXPECT_EQ(std::future_status::ready, done.wait_for(2s)) << "the action waited";
            void* otherPixels = events.begin(otherId, 320, 180);
            host.join();
            EXPECT_EQ(0, done.get());
            events.end(otherId, otherPixels);
        }
        // Still the runtime's frame, and still intact.
        EXPECT_TRUE(receiverInfo(created.instance).alive);
        EXPECT_EQ(0, patternErrors(pixels, 2));
        EXPECT_EQ(destroysBefore, ndi_runtime_test::libraryState().destroyCalls);
        events.end(id, pixels);

        const auto after = recordOf(created.id);
        EXPECT_EQ(action.releasesInstance, !after.alive);
        EXPECT_EQ(2, after.counters.video.captured);
        EXPECT_EQ(2, after.counters.video.freed);
        EXPECT_EQ(0, after.counters.badFrees);
        EXPECT_EQ(0, after.outstandingAtDestroy);
        if (std::string(action.what) == "ShutdownNDI") {
            // The runtime went after the last instance did, not before.
            EXPECT_EQ(destroysBefore + 1, ndi_runtime_test::libraryState().destroyCalls);
            EXPECT_EQ(0, ndi_runtime_test::libraryState().receiversAliveAtDestroy);
        }
        EXPECT_EQ(0, DestroyReceivers());
    }
    expectEveryFrameFreedOnce();
}

// The render thread dies, or the host quits, between a begin and its end: the teardown
// exports return at once; the frame and its instance are left as they are, and the
// library goes on working. Should an end come after all, much later, it still gives each
// frame back to its instance, which goes then.
TEST_F(HandOverTest, TeardownAfterABeginThatNeverEndsReturnsAtOnce) {
    const struct {
        const char* what;
        std::function<int32_t(const NDIReceiverData&)> act;
    } actions[] = {
        {"DestroyReceiver", [](const NDIReceiverData& r) { return DestroyReceiver(&r); }},
        {"DestroyReceivers", [](const NDIReceiverData&) { return DestroyReceivers(); }},
        {"ShutdownNDI", [](const NDIReceiverData&) { return ShutdownNDI(); }},
    };
    std::vector<std::unique_ptr<RemoteSender>> senders;
    std::vector<std::pair<int32_t, void*>> lost;
    for (const auto& action : actions) {
        SCOPED_TRACE(action.what);
        ASSERT_EQ(0, InitializeNDI());
        senders.push_back(std::make_unique<RemoteSender>(std::string("lost ") + action.what));
        const int32_t id = readyReceiver(*senders.back(), 2);
        const auto created = newestReceiver(senders.back()->fullName());
        void* pixels = events.begin(id, 320, 180);
        ASSERT_NE(nullptr, pixels);
        {
            WatchdogScope scope(watchdog, std::string(action.what) + " after a lost end", 10s);
            EXPECT_EQ(0, action.act(data(id)));
        }
        NDIReceiverData gone = data(id);
        EXPECT_EQ(1, GetReceiverData(&gone));
        const auto left = receiverInfo(created.instance);
        EXPECT_TRUE(left.alive);
        EXPECT_EQ(1, left.counters.video.outstanding());
        EXPECT_EQ(0, patternErrors(pixels, 2));
        lost.emplace_back(id, pixels);
    }

    // The shutdown could not destroy the runtime under the lost frame: initialising
    // again takes it back instead of initialising it a second time.
    const auto before = ndi_runtime_test::libraryState();
    ASSERT_EQ(0, InitializeNDI());
    EXPECT_EQ(before.initializeCalls, ndi_runtime_test::libraryState().initializeCalls);
    EXPECT_EQ(before.destroyCalls, ndi_runtime_test::libraryState().destroyCalls);
    RemoteSender fresh("after the lost ends");
    const int32_t id = readyReceiver(fresh, 5);
    int errors = -1;
    EXPECT_NE(nullptr, events.update(id, 320, 180, [&](const uint8_t* pixels) {
        errors = patternMismatches(pixels, 320 * 4, 180, 320 * 4, 5);
    }));
    EXPECT_EQ(0, errors);

    for (const auto& frame : lost) {
        events.end(frame.first, frame.second);
    }
    EXPECT_EQ(0, DestroyReceivers());
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);
    expectEveryFrameFreedOnce();
}

// Four sources at 60 fps; a render thread issuing the begin events of two textures, then
// their ends, as fast as it can; the host's thread changing formats and bandwidths,
// stopping, starting, destroying and re-creating receivers one by one and all at once,
// reading their data, and now and then shutting NDI down and up again.
TEST_F(HandOverTest, StressRenderThreadAgainstHostChanges) {
    constexpr int Receivers = 4;
    constexpr auto Duration = 10s;
    const std::array<std::pair<int, int>, 2> sizes{{{640, 360}, {320, 180}}};
    std::atomic<bool> running{true};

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

    std::vector<std::thread> sources;
    for (int i = 0; i < Receivers; ++i) {
        sources.emplace_back([&, i] {
            uint32_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (running) {
                // Size and FourCC alternate, so readers would notice a torn description.
                const auto& size = sizes[(frame / 30) % 2];
                const auto fourCC = (frame / 20) % 2 ? NDIlib_FourCC_video_type_UYVY
                                                     : NDIlib_FourCC_video_type_BGRA;
                senders[i]->sendFrame(size.first, size.second, fourCC, frame++);
                senders[i]->sendAudio(48000, 2, 800);
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
        });
    }

    // The texture of each receiver as the host's thread last sized it from the receiver's
    // data (the two-byte format in texels of two pixels): width and height in one word.
    std::array<std::atomic<uint64_t>, Receivers> textures{};
    int tornDescriptions = 0;
    auto sizeTexture = [&](int i) {
        NDIReceiverData out = data(ids[i]);
        if (GetReceiverData(&out) != 0) {
            return;
        }
        const bool known = (out.width == 0 && out.height == 0) ||
                           (out.width == 640 && out.height == 360) ||
                           (out.width == 320 && out.height == 180);
        tornDescriptions += known ? 0 : 1;
        const uint64_t width =
            out.textureFormat == TextureFormat::RGBA32 ? out.width / 2 : out.width;
        textures[i] = width << 32 | out.height;
    };

    // Two textures per turn, as a host that batches its updates: the second texture's begin
    // comes while the first one's frame is still out, and both ends come last.
    std::atomic<int64_t> mapped{0};
    std::thread render([&] {
        TextureEvents v1(1, GetTextureUpdateCallback());
        TextureEvents v2(2, GetTextureUpdateCallback());
        std::vector<uint8_t> memory(640 * 360 * 4);
        uint64_t turn = 0;
        while (running) {
            const int first = static_cast<int>(turn % Receivers);
            TextureEvents& events = (turn++ / Receivers) % 2 ? v2 : v1;
            std::array<int32_t, 2> pair{};
            std::array<void*, 2> pixels{};
            for (size_t t = 0; t < pair.size(); ++t) {
                const int r = (first + static_cast<int>(t)) % Receivers;
                const uint64_t size = textures[r];
                const auto width = static_cast<uint32_t>(size >> 32);
                const auto height = static_cast<uint32_t>(size);
                pair[t] = ids[r];
                pixels[t] = events.begin(pair[t], width, height);
                if (pixels[t] != nullptr) {
                    // Read the whole frame, as the host's copy does: a sanitizer build
                    // catches pixels that went away under it.
                    std::memcpy(memory.data(), pixels[t], static_cast<size_t>(width) * 4 * height);
                    ++mapped;
                }
                // The upload to the device takes a while; the frame stays out meanwhile.
                std::this_thread::sleep_for(pixels[t] != nullptr ? 2ms : 50us);
            }
            for (size_t t = 0; t < pair.size(); ++t) {
                events.end(pair[t], pixels[t]);
            }
        }
    });

    std::mt19937 random(1234);
    const NDIColorFormat formats[] = {NDIColorFormat::BGRX_BGRA, NDIColorFormat::UYVY_BGRA,
                                      NDIColorFormat::Fastest};
    const NDIBandwidth bandwidths[] = {NDIBandwidth::Highest, NDIBandwidth::Lowest};
    auto recreateAll = [&] {
        for (int r = 0; r < Receivers; ++r) {
            create(r);
        }
    };
    // A deadlock with the render thread ends the test here.
    WatchdogScope scope(watchdog, "the hand-over stress run", 60s);
    const auto start = std::chrono::steady_clock::now();
    int shutdowns = 0;
    int destroyAlls = 0;
    int64_t operations = 0;
    while (std::chrono::steady_clock::now() - start < Duration) {
        const int i = static_cast<int>(random() % Receivers);
        const NDIReceiverData record = data(ids[i]);
        switch (random() % 100) {
            case 0:
                EXPECT_EQ(0, ShutdownNDI());
                EXPECT_EQ(0, InitializeNDI());
                recreateAll();
                ++shutdowns;
                break;
            case 1:
                EXPECT_EQ(0, DestroyReceivers());
                recreateAll();
                ++destroyAlls;
                break;
            default:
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
                    default:
                        break;
                }
        }
        // The host reads each receiver's data every frame and sizes its texture by it.
        for (int r = 0; r < Receivers; ++r) {
            sizeTexture(r);
        }
        ++operations;
        std::this_thread::sleep_for(1ms);
    }
    running = false;
    render.join();
    for (auto& source : sources) {
        source.join();
    }

    EXPECT_GT(shutdowns, 0);
    EXPECT_GT(destroyAlls, 0);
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
    RecordProperty("shutdowns", std::to_string(shutdowns));
}

}  // namespace
}  // namespace korvel::test
