/*
 * Tests the engine and its sound instances against a scripted backend, where buffers finish,
 * devices vanish and errors occur when the test says so, without waiting or real time. The fixture
 * puts that backend in place of the platform's, so an engine built afterwards opens it. A test
 * then submits blocks through an instance, moves the voice on with finish, and calls Update, which
 * is where the data callbacks are made. Counts and the voice's state are compared after each of
 * these steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/audio/scripted/ScriptedAudioBackend.h"
#include "platform/os/ProcessWide.h"

using namespace DirectX;

namespace {

// One second of silence is not needed: a block of 4 stereo 16-bit frames will do.
struct Block {
    // Eight samples are 16 bytes. A voice keeps the pointer from bytes(), so a Block must stay
    // alive and unresized while it is queued.
    std::vector<int16_t> samples = std::vector<int16_t>(8, 0);
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(samples.data()); }
    size_t length() const { return samples.size() * sizeof(int16_t); }
};

// Holds the replacement backend for the length of one test, and counts the data requests of
// instances made through makeInstance. Engines must be made after SetUp, and a test's own engine
// and instances are gone before TearDown lifts the replacement.
class ScriptedEngineTest : public ::testing::Test {
protected:
    void SetUp() override { output.emplace(backend); }
    void TearDown() override { output.reset(); }

    std::unique_ptr<AudioEngine> makeEngine() {
        return std::make_unique<AudioEngine>(AudioEngine_Default, nullptr, nullptr,
                                             AudioCategory_Media);
    }

    // The callback records the request and submits nothing, so the queue changes just when the
    // test changes it.
    std::unique_ptr<DynamicSoundEffectInstance> makeInstance(AudioEngine& engine) {
        return std::make_unique<DynamicSoundEffectInstance>(
            &engine,
            [this](DynamicSoundEffectInstance* instance) {
                ++callbacks;
                lastCaller = instance;
            },
            48000, 2);
    }

    std::shared_ptr<ScriptedAudioBackend> backend = std::make_shared<ScriptedAudioBackend>();
    // Optional so that the replacement can begin in SetUp and end in TearDown rather than with the
    // fixture's constructor and destructor.
    std::optional<korvel::os::ProcessWide<AudioOutputBackend>::Replacement> output;
    int callbacks = 0;
    DynamicSoundEffectInstance* lastCaller = nullptr;
};

// Update asks for data if fewer than three buffers are queued or if one has finished since the
// last update. Either reason, or both together, gives a single call.
TEST_F(ScriptedEngineTest, AsksForDataOnlyAfterPlayAndWhileFewerThanThreeQueuedOrOneFinished) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    std::vector<Block> blocks(5);

    EXPECT_TRUE(engine->Update());
    EXPECT_EQ(callbacks, 0) << "not started yet";

    instance->Play();
    // Nothing is queued, so the first update after Play asks at once.
    ASSERT_TRUE(engine->Update());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(lastCaller, instance.get());

    // Two queued: still below the low-water mark.
    instance->SubmitBuffer(blocks[0].bytes(), blocks[0].length());
    instance->SubmitBuffer(blocks[1].bytes(), blocks[1].length());
    engine->Update();
    EXPECT_EQ(callbacks, 2);

    // Three queued and nothing finished: quiet.
    instance->SubmitBuffer(blocks[2].bytes(), blocks[2].length());
    engine->Update();
    engine->Update();
    EXPECT_EQ(callbacks, 2);

    // Four queued, one finishes: three still queued, yet it asks once.
    instance->SubmitBuffer(blocks[3].bytes(), blocks[3].length());
    auto voice = backend->lastVoice();
    ASSERT_EQ(voice->finish(1), 1u);
    engine->Update();
    EXPECT_EQ(callbacks, 3);
    engine->Update();
    EXPECT_EQ(callbacks, 3) << "a finished buffer is reported once";

    // Several finishing between two updates still make one call per update.
    ASSERT_EQ(voice->finish(2), 2u);
    engine->Update();
    EXPECT_EQ(callbacks, 4);
}

TEST_F(ScriptedEngineTest, PendingCountsUnfinishedBuffersReadInPlace) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->Play();
    std::vector<Block> blocks(3);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // A different first sample gives every block its own content.
        blocks[i].samples[0] = static_cast<int16_t>(i + 1);
        instance->SubmitBuffer(blocks[i].bytes(), blocks[i].length());
    }
    EXPECT_EQ(instance->GetPendingBufferCount(), 3);

    auto voice = backend->lastVoice();
    auto submitted = voice->submissions();
    ASSERT_EQ(submitted.size(), 3u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Compares addresses, not content: a copy made on the way would fail here.
        EXPECT_EQ(submitted[i].bytes, blocks[i].bytes()) << "the voice keeps the caller's memory";
        EXPECT_EQ(submitted[i].length, blocks[i].length());
    }

    voice->finish(1);
    // The count drops without an Update in between, as it is read from the voice.
    EXPECT_EQ(instance->GetPendingBufferCount(), 2);
    // Changing a pending block is what the instance forbids; the voice sees it.
    blocks[1].samples[3] = 99;
    voice->finishAll();
    EXPECT_EQ(instance->GetPendingBufferCount(), 0);
    // The voice compares a buffer at its finish with what was submitted. Block 1 was changed while
    // queued; blocks 0 and 2 were not.
    EXPECT_EQ(voice->corruptedBuffers(), 1u);
}

TEST_F(ScriptedEngineTest, ImmediateStopDropsQueuedBuffersAndEndsRequests) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->Play();
    Block block;
    instance->SubmitBuffer(block.bytes(), block.length());
    instance->SubmitBuffer(block.bytes(), block.length());
    instance->Stop(true);

    auto voice = backend->lastVoice();
    EXPECT_EQ(instance->GetPendingBufferCount(), 0);
    EXPECT_FALSE(voice->isPlaying());
    EXPECT_EQ(voice->queuedBuffers(), 0u);
    // The queue is now empty, which would normally cause a request; the unchanged count shows that
    // a stopped instance makes none.
    const int before = callbacks;
    engine->Update();
    EXPECT_EQ(callbacks, before);

    instance->Play();
    engine->Update();
    EXPECT_EQ(callbacks, before + 1) << "Play resumes";
    EXPECT_EQ(voice->startCount(), 2);
}

TEST_F(ScriptedEngineTest, VolumeIsTheVoiceGain) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->SetVolume(0.25f);
    EXPECT_FLOAT_EQ(backend->lastVoice()->volume(), 0.25f);
}

TEST_F(ScriptedEngineTest, DestroyedInstanceIsNoLongerServedAndItsVoiceGoes) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->Play();
    Block block;
    instance->SubmitBuffer(block.bytes(), block.length());
    // The test's own handle keeps the voice object readable after the instance has let go of it.
    auto voice = backend->lastVoice();
    instance.reset();
    EXPECT_TRUE(voice->isDestroyed());
    EXPECT_EQ(voice->queuedBuffers(), 0u);
    callbacks = 0;
    // The engine must have forgotten the instance by now, or this update would reach a destroyed
    // object.
    engine->Update();
    EXPECT_EQ(callbacks, 0);
}

TEST_F(ScriptedEngineTest, WithoutDeviceTheEngineIsSilentAndBuffersStayPending) {
    // Set before the engine is built, so it starts without a device.
    backend->setDevicePresent(false);
    auto engine = makeEngine();
    EXPECT_FALSE(engine->Update());
    EXPECT_FALSE(engine->IsCriticalError());
    EXPECT_FALSE(engine->IsAudioDevicePresent());

    auto instance = makeInstance(*engine);
    instance->Play();
    Block block;
    // Far more than the three-buffer mark: without a device the engine neither consumes buffers
    // nor limits how many wait.
    for (int i = 0; i < 25; ++i) {
        instance->SubmitBuffer(block.bytes(), block.length());
    }
    EXPECT_FALSE(engine->Update());
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(instance->GetPendingBufferCount(), 25);
    EXPECT_TRUE(backend->voices().empty());

    // A reset while still absent stays silent; once the device is back the
    // instance moves onto it and plays on with its volume.
    instance->SetVolume(0.5f);
    EXPECT_FALSE(engine->Reset());
    backend->setDevicePresent(true);
    EXPECT_TRUE(engine->Reset());
    EXPECT_TRUE(engine->IsAudioDevicePresent());
    auto voice = backend->lastVoice();
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->isPlaying());
    EXPECT_FLOAT_EQ(voice->volume(), 0.5f);
    EXPECT_EQ(instance->GetPendingBufferCount(), 0) << "what the silent voice held is dropped";
    EXPECT_TRUE(engine->Update());
    // The move emptied the queue, so the first update on the new device asks for data.
    EXPECT_EQ(callbacks, 1);
}

TEST_F(ScriptedEngineTest, CriticalErrorFailsUpdatesUntilReset) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->Play();
    Block block;
    instance->SubmitBuffer(block.bytes(), block.length());
    // Holding the first voice also keeps its address in use, so the comparison with `second` below
    // can't match by chance.
    auto first = backend->lastVoice();

    backend->raiseCriticalError();
    EXPECT_FALSE(engine->Update());
    EXPECT_TRUE(engine->IsCriticalError());
    EXPECT_TRUE(engine->IsAudioDevicePresent());
    // One buffer is below the mark, but a failed update makes no requests.
    EXPECT_EQ(callbacks, 0);

    EXPECT_TRUE(engine->Reset());
    // The first open came from the engine's constructor, the second from Reset.
    EXPECT_EQ(backend->openCount(), 2);
    EXPECT_FALSE(engine->IsCriticalError());
    EXPECT_TRUE(first->isDestroyed()) << "the old device's voice goes before the device";
    auto second = backend->lastVoice();
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->isPlaying());
    EXPECT_EQ(instance->GetPendingBufferCount(), 0);
    EXPECT_TRUE(engine->Update());
    EXPECT_EQ(callbacks, 1);
}

TEST_F(ScriptedEngineTest, RefusalsAreStandardExceptions) {
    auto engine = makeEngine();
    auto callback = [](DynamicSoundEffectInstance*) {};
    EXPECT_THROW(DynamicSoundEffectInstance(engine.get(), callback, 0, 2), std::invalid_argument);
    EXPECT_THROW(DynamicSoundEffectInstance(engine.get(), callback, 48000, 0),
                 std::invalid_argument);
    EXPECT_THROW(DynamicSoundEffectInstance(engine.get(), callback, 48000, 2, 12),
                 std::invalid_argument);
    EXPECT_THROW(DynamicSoundEffectInstance(nullptr, callback, 48000, 2), std::invalid_argument);
    // Refuses one voice; the instance constructed further down succeeds again.
    backend->refuseNextVoice();
    EXPECT_THROW(DynamicSoundEffectInstance(engine.get(), callback, 48000, 2),
                 std::invalid_argument);

    DynamicSoundEffectInstance instance(engine.get(), callback, 48000, 2);
    Block block;
    EXPECT_THROW(instance.SubmitBuffer(nullptr, 16), std::invalid_argument);
    EXPECT_THROW(instance.SubmitBuffer(block.bytes(), 0), std::invalid_argument);
    // A frame is 2 channels of 2 bytes, so a length must be a multiple of 4, and 6 leaves 2 over.
    EXPECT_THROW(instance.SubmitBuffer(block.bytes(), 6), std::invalid_argument)
        << "not whole stereo 16-bit frames";
    backend->lastVoice()->failNextSubmit("voice failed");
    // A plain try block, because the message has to be compared as well as the type.
    try {
        instance.SubmitBuffer(block.bytes(), block.length());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "voice failed");
    }
    // A submission that throws leaves nothing pending.
    EXPECT_EQ(instance.GetPendingBufferCount(), 0);
    EXPECT_THROW(AudioEngine(AudioEngine_Default, nullptr, L"some-device"), std::invalid_argument);
}

TEST_F(ScriptedEngineTest, InstanceOutlivingItsEngineIsHarmless) {
    auto engine = makeEngine();
    auto instance = makeInstance(*engine);
    instance->Play();
    Block block;
    instance->SubmitBuffer(block.bytes(), block.length());
    auto voice = backend->lastVoice();
    // The engine goes first and takes the voice with it. The calls that follow have no voice to
    // act on and must neither throw nor touch the engine; getting through them is the test.
    engine.reset();
    EXPECT_TRUE(voice->isDestroyed());
    instance->SubmitBuffer(block.bytes(), block.length());
    instance->SetVolume(0.1f);
    instance->Stop(true);
    instance.reset();
}

}  // namespace
