// The application's side of received video with the built plug-in loaded as the host
// loads it: a render thread pulls a moving 1080p pattern at 60 fps through the
// texture-update callback while the host's thread sizes the texture from the receiver's
// data, and every pixel that arrives is checked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ndi/core/NDIRecords.h"
#include "tests/ndi/receiving/RemoteSource.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/NdiExports.h"
#include "tests/support/Watchdog.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

// The exports the application uses here, resolved by name from the loaded library.
struct Plugin : korvel::test::NdiExports {
    korvel::test::LoadedLibrary library;

    bool load() {
        library = korvel::test::LoadedLibrary(KORVEL_NDI_PATH);
        if (!library.isOpen()) {
            ADD_FAILURE() << library.error();
            return false;
        }
        bindEach([&](auto& function, const char* name) { library.bind(function, name); });
        return !::testing::Test::HasFailure();
    }
};

TEST(PluginPatternTest, Moving1080pPatternAt60FpsArrivesPixelExact) {
    constexpr int Frames = 120;
    ndi_runtime_test::reset();
    ASSERT_TRUE(NDIlib_initialize());
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.load());
        ASSERT_EQ(0, plugin.InitializeNDI());

        RemoteSender sender("pattern source");
        const NDISourceInfo source = sender.sourceInfo();
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        NDIReceiverData data;
        ASSERT_EQ(0, plugin.GetOrCreateReceiver(&source, &settings, &data));
        ASSERT_EQ(0, plugin.StartReceiving(&data));
        ASSERT_TRUE(sender.waitForConnection());
        const int32_t id = data.id;

        // The texture size, as the host's thread last read it.
        std::mutex sizeLock;
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;

        std::atomic<bool> rendering{true};
        int mapped = 0;
        int wrongFrames = 0;
        int outOfOrder = 0;
        std::thread render([&] {
            TextureEvents events(2, plugin.GetTextureUpdateCallback());
            int lastSeed = -1;
            while (rendering) {
                uint32_t width, height;
                {
                    std::lock_guard<std::mutex> guard(sizeLock);
                    width = textureWidth;
                    height = textureHeight;
                }
                void* pixels = events.update(id, width, height, [&](const uint8_t* frame) {
                    const uint32_t seed = patternSeed(frame);
                    wrongFrames += patternMismatches(frame, static_cast<int>(width) * 4,
                                                     static_cast<int>(height),
                                                     static_cast<int>(width) * 4, seed)
                                       ? 1
                                       : 0;
                    outOfOrder += static_cast<int>(seed) <= lastSeed ? 1 : 0;
                    lastSeed = static_cast<int>(seed);
                });
                if (pixels != nullptr) {
                    ++mapped;
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });

        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; frame < Frames; ++frame) {
            sender.sendFrame(1920, 1080, NDIlib_FourCC_video_type_BGRA, frame);
            NDIReceiverData current = data;
            ASSERT_EQ(0, plugin.GetReceiverData(&current));
            {
                std::lock_guard<std::mutex> guard(sizeLock);
                textureWidth = current.width;
                textureHeight = current.height;
            }
            next += 16667us;
            std::this_thread::sleep_until(next);
        }
        // Let the render thread drain what is queued.
        std::this_thread::sleep_for(200ms);
        rendering = false;
        render.join();

        NDIReceiverData last = data;
        ASSERT_EQ(0, plugin.GetReceiverData(&last));
        EXPECT_EQ(1920u, last.width);
        EXPECT_EQ(1080u, last.height);
        EXPECT_EQ(TextureFormat::BGRA32, last.textureFormat);
        EXPECT_TRUE(last.firstFrameCaptured);

        EXPECT_EQ(0, wrongFrames);
        EXPECT_EQ(0, outOfOrder);
        // Frames captured before the host had read the size do not fit a 0 x 0 texture;
        // after that, every frame maps (bar those the runtime's bounded queue dropped).
        EXPECT_GT(mapped, Frames * 3 / 4);

        const auto instance = newestReceiver(sender.fullName()).instance;
        const auto counters = ndi_runtime_test::receiverInfo(instance).counters;
        EXPECT_EQ(counters.video.captured, counters.video.freed);
        EXPECT_EQ(0, counters.badFrees);
        EXPECT_EQ(0, plugin.DestroyReceiver(&data));
        EXPECT_EQ(0, plugin.ShutdownNDI());
    }
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);
    NDIlib_destroy();
}

// The host quits between a begin and its end and unloads the plug-in without shutting
// NDI down. Unloading runs the same static destructors as the process end: it returns at
// once, and the frame with its instance is left as it is, with no call into the runtime
// for it (which would mean waiting for the runtime's threads inside the unload).
TEST(PluginPatternTest, UnloadingWithAFrameOutReturnsAtOnce) {
    ndi_runtime_test::reset();
    ASSERT_TRUE(NDIlib_initialize());
    Watchdog watchdog;
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.load());
        ASSERT_EQ(0, plugin.InitializeNDI());
        RemoteSender sender("left at unload");
        const NDISourceInfo source = sender.sourceInfo();
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        NDIReceiverData data;
        ASSERT_EQ(0, plugin.GetOrCreateReceiver(&source, &settings, &data));
        ASSERT_EQ(0, plugin.StartReceiving(&data));
        ASSERT_TRUE(sender.waitForConnection());
        const auto instance = newestReceiver(sender.fullName()).instance;
        TextureEvents events(2, plugin.GetTextureUpdateCallback());
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, 1);
        ASSERT_TRUE(waitForQueuedVideo(instance, 1));
        ASSERT_EQ(nullptr, events.update(data.id, 320, 180));
        sender.sendFrame(320, 180, NDIlib_FourCC_video_type_BGRA, 2);
        ASSERT_TRUE(waitForQueuedVideo(instance, 1));
        void* pixels = events.begin(data.id, 320, 180);
        ASSERT_NE(nullptr, pixels);

        ndi_runtime_test::clearJournal();
        {
            WatchdogScope scope(watchdog, "unloading with a frame out", 10s);
            ASSERT_TRUE(plugin.library.close()) << plugin.library.error();
        }
        const auto left = ndi_runtime_test::receiverInfo(instance);
        EXPECT_TRUE(left.alive);
        EXPECT_EQ(1, left.counters.video.outstanding());
        EXPECT_EQ(0, patternMismatches(static_cast<uint8_t*>(pixels), 320 * 4, 180, 320 * 4, 2));
        EXPECT_EQ(0, countJournal("NDIlib_recv_destroy"));
        EXPECT_EQ(0, countJournal("NDIlib_recv_free_video_v2"));
    }
    NDIlib_destroy();
}

}  // namespace
}  // namespace korvel::test
