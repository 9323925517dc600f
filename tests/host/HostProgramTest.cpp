// The engine's side of korvel_NDI with nothing but the built plug-in: loaded the way the engine
// loads it (LoadLibrary on Windows, dlopen on Linux), a moving 1080p pattern published with
// SendFrame, found through the discovery exports, received through GetOrCreateReceiver and
// pulled by a render thread through the texture-update events at 60 fps, every pixel checked;
// then the plug-in is unloaded. The program links no NDI runtime: the plug-in binds the
// bundled one beside itself. Every step that could hang is bounded by a watchdog.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/NdiExports.h"
#include "tests/support/Tone.h"
#include "tests/support/Watchdog.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t Width = 1920;
constexpr uint32_t Height = 1080;
constexpr uint32_t RowBytes = Width * 4;
constexpr const char* SenderName = "host pattern";

// Byte c of row r of frame `seed`: moves from frame to frame, and the seed can be read back
// from the first bytes.
uint8_t patternByte(uint32_t seed, uint32_t row, uint32_t column) {
    return static_cast<uint8_t>(7 * column + 13 * row + 31 * seed);
}

void fillPattern(std::vector<uint8_t>& frame, uint32_t seed) {
    for (uint32_t row = 0; row < Height; ++row) {
        uint8_t* line = frame.data() + static_cast<size_t>(row) * RowBytes;
        for (uint32_t column = 0; column < RowBytes; ++column) {
            line[column] = patternByte(seed, row, column);
        }
    }
    // The seed itself in the first four bytes, so that frames past 255 stay apart.
    std::memcpy(frame.data(), &seed, sizeof seed);
}

uint32_t seedOf(const uint8_t* frame) {
    uint32_t seed = 0;
    std::memcpy(&seed, frame, sizeof seed);
    return seed;
}

bool isExact(const uint8_t* frame, uint32_t seed) {
    if (seedOf(frame) != seed) {
        return false;
    }
    for (uint32_t row = 0; row < Height; ++row) {
        const uint8_t* line = frame + static_cast<size_t>(row) * RowBytes;
        for (uint32_t column = row == 0 ? 4 : 0; column < RowBytes; ++column) {
            if (line[column] != patternByte(seed, row, column)) {
                return false;
            }
        }
    }
    return true;
}

// The exports the engine's scripts call here, bound by name from the loaded plug-in.
struct Plugin : korvel::test::NdiExports {
    LoadedLibrary library;

    bool load() {
        library = LoadedLibrary(KORVEL_NDI_PATH);
        if (!library.isOpen()) {
            ADD_FAILURE() << KORVEL_NDI_PATH << ": " << library.error();
            return false;
        }
        bindEach([&](auto& function, const char* name) { library.bind(function, name); });
        return !::testing::Test::HasFailure();
    }
};

// The pixels the render thread saw.
struct RenderTally {
    int mapped = 0;
    int wrong = 0;
    int outOfOrder = 0;
    uint32_t lastSeed = 0;
};

TEST(HostProgram, PublishesAndReceivesAMoving1080pPatternPixelExactAt60FpsThenUnloads) {
    constexpr int Frames = 120;
    constexpr auto Interval = std::chrono::microseconds(16667);
    Watchdog watchdog;
    Plugin plugin;
    {
        WatchdogScope scope(watchdog, "loading and initialising the plug-in", 20s);
        ASSERT_TRUE(plugin.load());
        ASSERT_EQ(0, plugin.InitializeNDI());
    }

    NDISenderHandle sender;
    ASSERT_EQ(0, plugin.CreateSender(SenderName, &sender));
    ASSERT_EQ(0, plugin.StartFindingSources(10));
    std::pair<std::string, std::string> source;
    {
        WatchdogScope scope(watchdog, "finding the published source", 20s);
        source = plugin.findSource(SenderName, 10s);
    }
    ASSERT_FALSE(source.first.empty()) << "the plug-in's own sender was never found";

    NDISourceInfo info;
    info.name = source.first.c_str();
    info.urlAddress = source.second.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    NDIReceiverData data;
    ASSERT_EQ(0, plugin.GetOrCreateReceiver(&info, &settings, &data));
    ASSERT_EQ(0, plugin.StartReceiving(&data));
    const int32_t id = data.id;

    // The texture size, as the engine's main thread last read it from the receiver.
    std::mutex sizeLock;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    std::atomic<bool> rendering{true};
    RenderTally tally;
    const TextureUpdateCallback callback = plugin.GetTextureUpdateCallback();
    ASSERT_NE(nullptr, callback);
    std::thread render([&] {
        while (rendering) {
            TextureUpdateParamsV2 record{};
            record.userData = static_cast<uint32_t>(id);
            {
                std::lock_guard<std::mutex> guard(sizeLock);
                record.width = textureWidth;
                record.height = textureHeight;
            }
            record.bpp = 32;
            callback(TextureUpdateBeginV2, &record);
            void* pixels = record.texData;
            if (pixels != nullptr) {
                const auto* frame = static_cast<const uint8_t*>(pixels);
                const uint32_t seed = seedOf(frame);
                ++tally.mapped;
                tally.wrong += isExact(frame, seed) ? 0 : 1;
                tally.outOfOrder += tally.mapped > 1 && seed <= tally.lastSeed ? 1 : 0;
                tally.lastSeed = seed;
            }
            TextureUpdateParamsV2 end{};
            end.texData = pixels;
            end.userData = static_cast<uint32_t>(id);
            callback(TextureUpdateEndV2, &end);
            if (pixels == nullptr) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });

    // Two frames in turn: with asynchronous sending a frame stays the runtime's until the
    // next SendFrame.
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(size_t{RowBytes} * Height),
                                      std::vector<uint8_t>(size_t{RowBytes} * Height)};
    int sent = 0;
    int refused = 0;
    {
        WatchdogScope scope(watchdog, "sending and receiving the pattern", 60s);
        auto due = Clock::now();
        for (uint32_t seed = 1; sent < Frames && refused < 600; ++seed) {
            std::vector<uint8_t>& frame = frames[seed % 2];
            fillPattern(frame, seed);
            // Failure while no receiver is connected yet (nothing is logged for that).
            if (plugin.SendFrame(&sender, frame.data(), Width, Height, NDIFourCC::BGRA) == 0) {
                ++sent;
            } else {
                ++refused;
            }
            NDIReceiverData current = data;
            ASSERT_EQ(0, plugin.GetReceiverData(&current));
            {
                std::lock_guard<std::mutex> guard(sizeLock);
                textureWidth = current.width;
                textureHeight = current.height;
            }
            // A sleep may end early on Windows: wait until the clock has passed the time.
            due += Interval;
            while (Clock::now() < due) {
                std::this_thread::sleep_until(due);
            }
        }
        // Let the render thread take what is still queued.
        std::this_thread::sleep_for(200ms);
        rendering = false;
        render.join();
    }

    EXPECT_EQ(Frames, sent) << refused << " frames refused";
    NDIReceiverData last = data;
    ASSERT_EQ(0, plugin.GetReceiverData(&last));
    EXPECT_EQ(Width, last.width);
    EXPECT_EQ(Height, last.height);
    EXPECT_EQ(TextureFormat::BGRA32, last.textureFormat);
    EXPECT_EQ(0, tally.wrong);
    EXPECT_EQ(0, tally.outOfOrder);
    // Frames that came before the main thread read the size do not fit a 0 x 0 texture; after
    // that the render thread, polling every millisecond, maps nearly every one.
    EXPECT_GT(tally.mapped, Frames * 3 / 4);

    {
        WatchdogScope scope(watchdog, "shutting down and unloading the plug-in", 20s);
        EXPECT_EQ(0, plugin.DestroyReceiver(&data));
        EXPECT_EQ(0, plugin.DestroySender(&sender));
        EXPECT_EQ(0, plugin.ShutdownNDI());
        ASSERT_TRUE(plugin.library.close()) << plugin.library.error();
    }
    EXPECT_FALSE(LoadedLibrary::isLoaded(KORVEL_NDI_PATH));
}

// Received audio played for a while, then the usual end: ShutdownNDI and the unload, which
// returns at once. The source is published through the runtime the plug-in bound (looked up
// in the loaded runtime library), so nothing but the plug-in's own audio path plays it. The
// plug-in's audio engine and its threads must be gone before the unload waits for anything:
// a voice or engine destroyed under the loader lock waits for a thread that needs that lock.
TEST(HostProgram, PlayingReceivedAudioThenShuttingDownUnloadsAtOnce) {
#if !defined(_WIN32)
    // A device that really plays, with its own mixing thread, and no sound server needed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#endif
    Watchdog watchdog;
    Plugin plugin;
    ASSERT_TRUE(plugin.load());
    ASSERT_EQ(0, plugin.InitializeNDI());
    const char* runtimePath = std::getenv("KORVEL_NDI_RUNTIME");
    ASSERT_NE(nullptr, runtimePath) << "the tests name the bundled runtime";
    LoadedLibrary runtime = LoadedLibrary::ifLoaded(runtimePath);
    ASSERT_TRUE(runtime.isOpen()) << runtimePath << " was not bound by the plug-in";
    decltype(&NDIlib_send_create) sendCreate = nullptr;
    decltype(&NDIlib_send_send_audio_v2) sendAudio = nullptr;
    decltype(&NDIlib_send_destroy) sendDestroy = nullptr;
    ASSERT_TRUE(runtime.bind(sendCreate, "NDIlib_send_create") &&
                runtime.bind(sendAudio, "NDIlib_send_send_audio_v2") &&
                runtime.bind(sendDestroy, "NDIlib_send_destroy"));
    NDIlib_send_create_t create;
    create.p_ndi_name = "host tone";
    create.clock_audio = false;
    NDIlib_send_instance_t source = sendCreate(&create);
    ASSERT_NE(nullptr, source);

    ASSERT_EQ(0, plugin.StartFindingSources(10));
    std::pair<std::string, std::string> found;
    {
        WatchdogScope scope(watchdog, "finding the audio source", 20s);
        found = plugin.findSource("host tone", 10s);
    }
    ASSERT_FALSE(found.first.empty());
    NDISourceInfo info;
    info.name = found.first.c_str();
    info.urlAddress = found.second.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = true;
    NDIReceiverData data;
    ASSERT_EQ(0, plugin.GetOrCreateReceiver(&info, &settings, &data));
    ASSERT_EQ(0, plugin.StartReceiving(&data));
    ASSERT_EQ(0, plugin.SetReceiverVolume(&data, 0.5f));

    // Two seconds of a 440 Hz tone in 10 ms frames, at the pace of playback.
    Tone tone;
    {
        WatchdogScope scope(watchdog, "playing received audio", 20s);
        auto due = Clock::now();
        for (int frame = 0; frame < 200; ++frame) {
            sendAudio(source, &tone.next());
            due += 10ms;
            while (Clock::now() < due) {
                std::this_thread::sleep_until(due);
            }
        }
    }

    {
        WatchdogScope scope(watchdog, "shutting NDI down after audio playback", 10s);
        EXPECT_EQ(0, plugin.ShutdownNDI());
    }
    sendDestroy(source);
    {
        WatchdogScope scope(watchdog, "unloading the plug-in after audio playback", 5s);
        const auto started = Clock::now();
        ASSERT_TRUE(plugin.library.close()) << plugin.library.error();
        std::printf("unloading took %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    EXPECT_FALSE(LoadedLibrary::isLoaded(KORVEL_NDI_PATH));
}

// The engine unloads the plug-in while NDI still runs: finding, a receiver and a sender with
// their threads, no ShutdownNDI. The unload returns at once. (On Windows the plug-in's threads
// each hold a reference to its DLL, so it stays loaded until they end, and its static
// destructors, which would wait for them under the loader lock, do not run at that unload.)
TEST(HostProgram, UnloadingWhileNdiStillRunsReturnsAtOnce) {
    Watchdog watchdog;
    Plugin plugin;
    ASSERT_TRUE(plugin.load());
    ASSERT_EQ(0, plugin.InitializeNDI());
    NDISenderHandle sender;
    ASSERT_EQ(0, plugin.CreateSender("left running", &sender));
    ASSERT_EQ(0, plugin.StartFindingSources(10));
    std::pair<std::string, std::string> source;
    {
        WatchdogScope scope(watchdog, "finding the published source", 20s);
        source = plugin.findSource("left running", 10s);
    }
    ASSERT_FALSE(source.first.empty());
    NDISourceInfo info;
    info.name = source.first.c_str();
    info.urlAddress = source.second.c_str();
    NDIReceiverSettings settings;
    NDIReceiverData data;
    ASSERT_EQ(0, plugin.GetOrCreateReceiver(&info, &settings, &data));
    ASSERT_EQ(0, plugin.StartReceiving(&data));
    std::vector<uint8_t> frame(size_t{RowBytes} * Height);
    fillPattern(frame, 1);
    plugin.SendFrame(&sender, frame.data(), Width, Height, NDIFourCC::BGRA);

    {
        WatchdogScope scope(watchdog, "unloading the plug-in while NDI runs", 10s);
        EXPECT_TRUE(plugin.library.close()) << plugin.library.error();
    }
#if defined(_WIN32)
    // Still loaded: its threads hold it.
    EXPECT_TRUE(LoadedLibrary::isLoaded(KORVEL_NDI_PATH));
#endif
}

}  // namespace
}  // namespace korvel::test
