/*
 * Closes the library in the middle of playback, while another thread goes on sending, and then
 * checks what is left. The sender and the runtime's records belong to the test's side, so they
 * remain usable after the unload. Log lines show which parts were released while Logger was still
 * there, the runtime's counters show that the receiver went without keeping a frame, and the disk
 * driver's file shows that audio was played.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TempDir.h"

namespace {

// Lines can come from a library thread while the test thread counts them.
std::mutex linesLock;
std::vector<std::string> lines;

void collect(int, const char* text) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.emplace_back(text ? text : "");
}

size_t linesContaining(const std::string& part) {
    std::lock_guard<std::mutex> guard(linesLock);
    size_t found = 0;
    for (const std::string& line : lines) {
        found += line.find(part) != std::string::npos;
    }
    return found;
}

// A constant level is enough, because only the amount of output matters here. Frames of 33.3 ms go
// out about every 10 ms, faster than they can play, so 30 of them hold a second of audio and a
// backlog is waiting when the unload comes.
void sendTone(NDIlib_send_instance_t sender, int frames) {
    std::vector<float> planes(2 * 1600, 0.25f);
    NDIlib_audio_frame_v2_t frame;
    frame.sample_rate = 48000;
    frame.no_channels = 2;
    frame.no_samples = 1600;
    frame.p_data = planes.data();
    frame.channel_stride_in_bytes = 1600 * static_cast<int>(sizeof(float));
    for (int i = 0; i < frames; ++i) {
        NDIlib_send_send_audio_v2(sender, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The host unloads without ShutdownNDI while audio plays: Logger goes first, then the
// audio engine (closing the device), then the library with the receiver and its thread.
TEST(AudioUnload, UnloadingWhilePlayingReleasesTheEngineAndJoinsTheThread) {
    korvel::test::TempDir dir;
    const std::string file = dir.file("mix.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ndi_runtime_test::reset();
    // Initialised by the test itself, because the sender is created before the library is even
    // loaded.
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_send_create_t create;
    create.p_ndi_name = "Unload Tone";
    create.clock_audio = false;
    NDIlib_send_instance_t sender = NDIlib_send_create(&create);
    ndi_runtime_test::SenderInfo info;
    ASSERT_TRUE(ndi_runtime_test::findSender("Unload Tone", &info));

    korvel::test::LoadedLibrary library(KORVEL_NDI_LIBRARY_PATH);
    ASSERT_TRUE(library.isOpen()) << library.error();
    auto enableLogging = library.function<bool (*)(const LogSettings*)>("EnableLogging");
    auto setLogFunction = library.function<void (*)(void (*)(int, const char*))>("SetLogFunction");
    auto initialize = library.function<int32_t (*)()>("InitializeNDI");
    auto getOrCreate = library.function<int32_t (*)(
        const NDISourceInfo*, const NDIReceiverSettings*, NDIReceiverData*)>("GetOrCreateReceiver");
    auto start = library.function<int32_t (*)(const NDIReceiverData*)>("StartReceiving");
    auto setVolume =
        library.function<int32_t (*)(const NDIReceiverData*, float)>("SetReceiverVolume");
    // All exports are checked together before the first call, so no null pointer is called.
    ASSERT_TRUE(enableLogging && setLogFunction && initialize && getOrCreate && start && setVolume);

    LogSettings settings;
    settings.level = korvel::logging::Verbose;
    settings.output = korvel::logging::UnityConsole;
    ASSERT_TRUE(enableLogging(&settings));
    setLogFunction(&collect);
    ASSERT_EQ(initialize(), 0);
    NDISourceInfo source;
    // source borrows these characters from info, which has to outlive the calls that use it.
    source.name = info.fullName.c_str();
    source.urlAddress = info.urlAddress.c_str();
    NDIReceiverSettings receiverSettings;
    NDIReceiverData data;
    ASSERT_EQ(getOrCreate(&source, &receiverSettings, &data), 0);
    ASSERT_EQ(start(&data), 0);
    ASSERT_EQ(setVolume(&data, 0.5f), 0);
    sendTone(sender, 30);
    // The count of one shows that playback was running, and that lines do reach collect, which
    // gives the later check for a missing line its meaning.
    ASSERT_EQ(linesContaining("Setup audio playback"), 1u);
    ASSERT_EQ(linesContaining("Stopping Audio receiving thread"), 0u);

    // Frames keep arriving while the library goes.
    std::thread late([&] { sendTone(sender, 20); });
    // The late sender needs at least 200 ms for its 20 frames, so closing after 50 ms falls while
    // frames are still coming.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(library.close()) << library.error();
    // Joined before the sender is destroyed further down, since the thread is still using it.
    late.join();
    ASSERT_FALSE(korvel::test::LoadedLibrary::isLoaded(KORVEL_NDI_LIBRARY_PATH));

    EXPECT_EQ(linesContaining("Stopping Audio receiving thread"), 0u)
        << "Logger was released before the receivers";
    const auto receivers = ndi_runtime_test::receivers();
    ASSERT_EQ(receivers.size(), 1u);
    // The runtime keeps a record of a destroyed receiver, so its last state can still be read.
    EXPECT_FALSE(receivers[0].alive) << "the library's destruction released the receiver";
    EXPECT_GT(receivers[0].counters.audio.captured, 0);
    // A capture loop cut off between taking a frame and freeing it would leave a count above zero.
    EXPECT_EQ(receivers[0].outstandingAtDestroy, 0);
    // The engine closed the device, so the disk driver's file holds what was played.
    struct stat written {};
    ASSERT_EQ(stat(file.c_str(), &written), 0);
    EXPECT_GT(written.st_size, 0);

    // The sender goes while the runtime is still initialised.
    NDIlib_send_destroy(sender);
    NDIlib_destroy();
}

}  // namespace
