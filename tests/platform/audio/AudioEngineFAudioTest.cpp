/*
 * Runs the audio engine on the real FAudio backend, without sound hardware, by steering SDL
 * through environment variables. SDL's disk driver writes the final mix to a file, which one test
 * reads back to measure the gain; a driver name that SDL doesn't know gives the state without a
 * device. The variables belong to the process and outlast a test, so a test sets the driver it
 * needs before it builds its engine. Another test checks which backend the factory returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioOutputBackend.h"
#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/audio/faudio/FAudioOutputBackend.h"
#include "platform/audio/scripted/ScriptedAudioBackend.h"
#include "platform/os/ProcessWide.h"
#include "tests/support/TempDir.h"

using namespace DirectX;

namespace {

constexpr int Rate = 48000;
constexpr int FramesPerBlock = 960;
constexpr double Pi = 3.14159265358979323846;

// Reads the raw mix as 32-bit floats. A file that can't be opened gives an empty result, and a
// trailing part of a float is dropped by the division.
std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The real backend on SDL's disk driver: the final mix lands in a file.
// A new backend of the platform per engine, unless a test has put one in place.
TEST(AudioOutputBackend, TheFactoryMakesThePlatformsBackendOrTheReplacement) {
    const auto first = AudioOutputBackend::create();
    EXPECT_TRUE(std::dynamic_pointer_cast<FAudioOutputBackend>(first));
    // `first` is still alive here, so the new backend can't have been given the same address.
    EXPECT_NE(first, AudioOutputBackend::create());
    auto scripted = std::make_shared<ScriptedAudioBackend>();
    {
        // The replacement holds until the end of this block; the check after the block sees the
        // platform's backend again.
        korvel::os::ProcessWide<AudioOutputBackend>::Replacement inPlace(scripted);
        EXPECT_EQ(AudioOutputBackend::create(), scripted);
        EXPECT_EQ(AudioOutputBackend::create(), scripted);
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<FAudioOutputBackend>(AudioOutputBackend::create()));
}

TEST(FAudioEngineTest, PlaysSubmittedPcmAtTheVoiceGainOnTheCallingThread) {
    korvel::test::TempDir dir;
    const std::string file = dir.file("mix.raw");
    // Set before the engine exists, because SDL looks at them when it opens the audio device. A
    // delay of 0 keeps the disk driver from pacing its writes like a real device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);

    const int blockCount = 10;
    std::vector<std::vector<int16_t>> blocks(blockCount, std::vector<int16_t>(FramesPerBlock * 2));
    for (int b = 0; b < blockCount; ++b) {
        for (int i = 0; i < FramesPerBlock; ++i) {
            // `n` runs on across the blocks, so the 1000 Hz sine has no jump where they meet. A
            // period is 48 frames, and the peak of 16384 (0.5 of full scale) falls on a sample, at
            // n = 12.
            const int n = b * FramesPerBlock + i;
            const auto value = static_cast<int16_t>(16384 * std::sin(2 * Pi * 1000 * n / Rate));
            blocks[b][2 * i] = value;
            blocks[b][2 * i + 1] = value;
        }
    }
    {
        // The inner scope ends the instance and then the engine before the file is read, so the
        // mix is complete by then. `blocks` lives outside it because the buffers are played from
        // the caller's memory.
        AudioEngine engine(AudioEngine_Default, nullptr, nullptr, AudioCategory_Media);
        ASSERT_TRUE(engine.IsAudioDevicePresent());
        const auto testThread = std::this_thread::get_id();
        int callbacks = 0;
        bool otherThread = false;
        DynamicSoundEffectInstance instance(
            &engine,
            [&](DynamicSoundEffectInstance*) {
                ++callbacks;
                // Once true it stays true, so a single call from another thread is enough to fail
                // the check.
                otherThread = otherThread || std::this_thread::get_id() != testThread;
            },
            Rate, 2);
        instance.SetVolume(0.5f);
        for (auto& block : blocks) {
            instance.SubmitBuffer(reinterpret_cast<const uint8_t*>(block.data()),
                                  block.size() * sizeof(int16_t));
        }
        instance.Play();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The callback submits nothing, so the count can only fall. Update has to be called in the
        // loop, since that is where the callbacks run; the deadline ends the test if playback
        // stalls.
        while (instance.GetPendingBufferCount() > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(engine.Update());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(instance.GetPendingBufferCount(), 0);
        EXPECT_TRUE(engine.Update());
        EXPECT_GT(callbacks, 0);
        EXPECT_FALSE(otherThread) << "callbacks run inside Update, on its caller's thread";
        instance.Stop(true);
    }

    // Float32 stereo: the peak of the 0.5-amplitude tone at gain 0.5 is 0.25.
    const auto mix = readFloats(file);
    // Ten blocks of 960 stereo frames make 19200 floats. The file may hold more, because the
    // device also writes silence when nothing is queued.
    ASSERT_GE(mix.size(), static_cast<size_t>(blockCount * FramesPerBlock * 2));
    float peak = 0;
    for (float sample : mix) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_NEAR(peak, 0.25f, 0.01f);
}

TEST(FAudioEngineTest, ImmediateStopDropsQueuedBuffersAtOnce) {
    korvel::test::TempDir dir;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir.file("mix.raw").c_str(), 1);
    AudioEngine engine(AudioEngine_Default, nullptr, nullptr, AudioCategory_Media);
    ASSERT_TRUE(engine.IsAudioDevicePresent());
    DynamicSoundEffectInstance instance(
        &engine, [](DynamicSoundEffectInstance*) {}, Rate, 2);
    std::vector<int16_t> block(FramesPerBlock * 2, 1000);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    instance.Play();
    // 20 blocks of 20 ms are 400 ms of sound, so there is a queue left to drop.
    for (int i = 0; i < 20; ++i) {
        instance.SubmitBuffer(bytes, block.size() * sizeof(int16_t));
    }
    instance.Stop(true);
    EXPECT_EQ(instance.GetPendingBufferCount(), 0);
    // FAudio's late reports of the dropped buffers do not count against new ones.
    instance.Play();
    instance.SubmitBuffer(bytes, block.size() * sizeof(int16_t));
    instance.SubmitBuffer(bytes, block.size() * sizeof(int16_t));
    // One of the two may already have finished, hence at least 1 rather than exactly 2.
    EXPECT_GE(instance.GetPendingBufferCount(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // There is no Update in this loop: the pending count follows the voice by itself.
    while (instance.GetPendingBufferCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(instance.GetPendingBufferCount(), 0) << "both new buffers play out";
}

TEST(FAudioEngineTest, NoDriverMeansTheSilentState) {
    // SDL has no driver of this name, so opening the device fails.
    setenv("SDL_AUDIODRIVER", "korvel-no-such-driver", 1);
    AudioEngine engine(AudioEngine_Default, nullptr, nullptr, AudioCategory_Media);
    EXPECT_FALSE(engine.Update());
    // A missing device is not a critical error, although Update returns false for both.
    EXPECT_FALSE(engine.IsCriticalError());
    EXPECT_FALSE(engine.IsAudioDevicePresent());
    EXPECT_FALSE(engine.Reset());

    int callbacks = 0;
    DynamicSoundEffectInstance instance(
        &engine, [&](DynamicSoundEffectInstance*) { ++callbacks; }, Rate, 2);
    std::vector<int16_t> block(FramesPerBlock * 2, 0);
    instance.Play();
    instance.SubmitBuffer(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2);
    EXPECT_FALSE(engine.Update());
    EXPECT_EQ(callbacks, 0);
    // Nothing consumes the buffer without a device, so it stays pending until Stop(true) drops it.
    EXPECT_EQ(instance.GetPendingBufferCount(), 1);
    instance.Stop(true);
    EXPECT_EQ(instance.GetPendingBufferCount(), 0);
}

}  // namespace
