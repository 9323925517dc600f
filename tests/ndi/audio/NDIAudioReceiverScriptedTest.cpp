#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ndi/receiving/NDIAudioReceiver.h"
#include "platform/audio/scripted/ScriptedAudioBackend.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/Com.h"
#include "platform/os/ProcessWide.h"
#include "tests/ndi/audio/NDIAudioReceiverTestPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

using DirectX::ScriptedAudioBackend;
using DirectX::ScriptedAudioVoice;
using Peer = NDIAudioReceiverTestPeer;
using korvel::test::waitUntil;

namespace {

// Runtime receiver instances into which the test injects audio frames, and the
// audio stream receivers reading them, on the scripted output.
class AudioReceiverTest : public ::testing::Test {
protected:
    // The scripted backend is installed before a receiver exists, because the first audio frame
    // opens the engine on whatever backend is then in place.
    void SetUp() override {
        output.emplace(backend);
        ASSERT_TRUE(NDIlib_initialize());
    }

    // The order matters: receivers go first, since their threads capture from the instances, then
    // the instances, then the runtime. The engine is released while the scripted backend is still
    // installed, and only then is the replacement undone.
    void TearDown() override {
        receivers.clear();
        for (NDIlib_recv_instance_t instance : instances) {
            NDIlib_recv_destroy(instance);
        }
        NDIlib_destroy();
        NDIAudioReceiver::releaseAudioOutput();
        output.reset();
    }

    // Only injected frames arrive here, as no source is connected. TearDown destroys the instance,
    // so tests must not.
    NDIlib_recv_instance_t makeInstance() {
        NDIlib_recv_create_v3_t create;
        NDIlib_recv_instance_t instance = NDIlib_recv_create_v3(&create);
        EXPECT_NE(instance, nullptr);
        instances.push_back(instance);
        return instance;
    }

    // A short capture timeout keeps the tests quick.
    std::shared_ptr<NDIAudioReceiver> makeReceiver(NDIlib_recv_instance_t instance,
                                                   const std::string& name = "Test Source",
                                                   uint32_t audioTimeout = 2) {
        NDISource source;
        source.name = name;
        NDIReceiverSettings settings;
        settings.audioTimeout = audioTimeout;
        void* handle = instance;
        auto receiver = std::make_shared<NDIAudioReceiver>(handle, source, settings);
        // The fixture holds a second reference, so a receiver lives until TearDown even if the
        // test's own pointer is gone. A test that wants it destroyed has to clear this vector too.
        receivers.push_back(receiver);
        return receiver;
    }

    // Planar float samples, different in every frame, so a buffer overwritten while
    // its voice still holds it shows up as corrupted.
    void inject(NDIlib_recv_instance_t instance, int rate, int channels, int samples) {
        // The counter moves on with every frame and is not locked, so only one thread may inject
        // at a time.
        std::vector<float> planes = samplesOf(channels, samples, sequence++);
        NDIlib_audio_frame_v2_t frame;
        frame.sample_rate = rate;
        frame.no_channels = channels;
        frame.no_samples = samples;
        frame.p_data = planes.data();
        frame.channel_stride_in_bytes = samples * static_cast<int>(sizeof(float));
        ASSERT_TRUE(ndi_runtime_test::injectAudioFrame(instance, frame));
    }

    // Depends on its arguments alone, so a test can rebuild a frame it injected earlier. Values
    // run from 0 to 199 / 400 = 0.4975; the first sample of sequence 1 is 13 / 400 = 0.0325. The
    // pattern repeats after 200 frames.
    static std::vector<float> samplesOf(int channels, int samples, int sequence) {
        std::vector<float> planes(static_cast<size_t>(channels) * samples);
        for (size_t i = 0; i < planes.size(); ++i) {
            planes[i] = static_cast<float>((i * 7 + sequence * 13) % 200) / 400.0f;
        }
        return planes;
    }

    static int64_t audioFreed(NDIlib_recv_instance_t instance) {
        return ndi_runtime_test::receiverInfo(instance).counters.audio.freed;
    }

    // Injects one frame and waits until the receiving thread has handled and freed it.
    void feed(NDIlib_recv_instance_t instance, int rate = 48000, int channels = 2,
              int samples = 1602) {
        // Read before the injection, because the thread may free the frame at once; a count taken
        // afterwards could already include it, and the wait would time out.
        const int64_t before = audioFreed(instance);
        inject(instance, rate, channels, samples);
        ASSERT_TRUE(waitUntil([&] { return audioFreed(instance) > before; }))
            << "the receiving thread did not take the frame";
    }

    // A missing voice counts as zero submissions, so a wait can begin before playback has been set
    // up.
    static size_t submissionCount(const std::shared_ptr<ScriptedAudioVoice>& voice) {
        return voice ? voice->submissions().size() : 0;
    }

    std::shared_ptr<ScriptedAudioBackend> backend = std::make_shared<ScriptedAudioBackend>();
    // Optional, so that SetUp and TearDown choose the moments at which the replacement begins and
    // ends.
    std::optional<korvel::os::ProcessWide<DirectX::AudioOutputBackend>::Replacement> output;
    std::vector<NDIlib_recv_instance_t> instances;
    std::vector<std::shared_ptr<NDIAudioReceiver>> receivers;
    int sequence = 0;
};

TEST_F(AudioReceiverTest, StalledPlaybackFillsThePoolToFortyThenDropsAndRecovers) {
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    // One frame more than the pool's 40 buffers.
    for (int i = 0; i < 41; ++i) {
        feed(instance);
    }
    auto voice = backend->lastVoice();
    ASSERT_NE(voice, nullptr);

    // The voice asked while it held fewer than 3; with nothing finishing it asks no more.
    auto state = Peer::state(*receiver);
    EXPECT_EQ(state.created, 40u);
    EXPECT_EQ(state.captured, 40u);
    EXPECT_EQ(state.dropped, 1u) << "the 41st frame finds no buffer";
    EXPECT_EQ(state.submitted, 3u);
    // The 40 buffers are split into 3 at the voice and 37 waiting.
    EXPECT_EQ(state.filled, 37u);
    EXPECT_EQ(state.free, 0u);
    EXPECT_EQ(voice->queuedBuffers(), 3u);

    // Each finished buffer is a request: at most 10 go in per request...
    ASSERT_EQ(voice->finish(1), 1u);
    // 3 earlier submissions and 10 new ones make 13; the voice holds 3 - 1 + 10 = 12.
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 13; }));
    EXPECT_EQ(voice->queuedBuffers(), 12u);
    // ...and never more than 20 are pending.
    ASSERT_EQ(voice->finish(1), 1u);
    // The voice is down to 11, so only 9 fit below the limit of 20, and the total becomes 13 + 9 =
    // 22.
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 22; }));
    EXPECT_EQ(voice->queuedBuffers(), 20u);
    state = Peer::state(*receiver);
    EXPECT_EQ(state.submitted, 20u);
    EXPECT_EQ(state.free, 2u) << "finished buffers went back to the pool";
    // 40 buffers less 20 submitted and 2 free.
    EXPECT_EQ(state.filled, 18u);

    // A request while 20 are pending submits nothing and clears the flag.
    Peer::requestBuffers(*receiver);
    EXPECT_EQ(submissionCount(voice), 22u);
    EXPECT_FALSE(Peer::needsSubmit(*receiver));

    // The next finished buffers trigger the next request.
    ASSERT_EQ(voice->finish(5), 5u);
    // Five finished buffers leave 15 pending, so five more go in: 22 + 5 = 27.
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 27; }));
    EXPECT_EQ(voice->queuedBuffers(), 20u);

    // The pool is at its limit but has free buffers again, so this frame takes a used one instead
    // of being dropped.
    feed(instance);
    state = Peer::state(*receiver);
    EXPECT_EQ(state.created, 40u);
    EXPECT_EQ(state.reused, 1u);
    EXPECT_EQ(state.captured, 41u);

    // Every buffer the voice held kept its bytes until it finished.
    voice->finishAll();
    EXPECT_EQ(voice->corruptedBuffers(), 0u);
}

TEST_F(AudioReceiverTest, RequestWithNothingFilledSetsTheFlagAndTheNextFillIsSubmitted) {
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    feed(instance);
    auto voice = backend->lastVoice();
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 1; }));

    // The playing voice is short of data, and nothing is filled.
    ASSERT_TRUE(waitUntil([&] { return Peer::needsSubmit(*receiver); }));
    EXPECT_EQ(Peer::state(*receiver).filled, 0u);

    // No buffer has finished since, so no new request comes from the voice; the flag alone lets
    // this fill go straight on to it.
    feed(instance);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 2; }));
    const auto submissions = voice->submissions();
    // 1602 samples * 2 channels * 2 bytes = 6408 bytes.
    EXPECT_EQ(submissions[1].length, 1602u * 2 * sizeof(int16_t));
    EXPECT_EQ(Peer::state(*receiver).filled, 0u);
}

TEST_F(AudioReceiverTest, NewSampleRateSetsPlaybackUpAnewButNewSampleCountDoesNot) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    feed(instance, 48000, 2, 1602);
    // One sample fewer at the same rate and channel count must leave the voice and its buffers
    // alone.
    feed(instance, 48000, 2, 1601);
    feed(instance, 48000, 2, 1602);
    EXPECT_TRUE(capture.contains(korvel::logging::Debug,
                                 "Audio properties changed: 48000Hz, 2 Channels, 1602 Samples"));
    EXPECT_EQ(capture.count("Audio properties changed"), 1u);
    EXPECT_EQ(capture.count("'Test Source: Setup audio playback"), 1u);
    ASSERT_EQ(backend->voices().size(), 1u);
    auto first = backend->lastVoice();
    EXPECT_EQ(first->format().sampleRate, 48000u);
    // Nothing has finished, so each of the three frames needed a buffer of its own.
    ASSERT_TRUE(waitUntil([&] { return Peer::state(*receiver).created == 3; }));

    feed(instance, 44100, 2, 1470);
    feed(instance, 44100, 2, 1470);
    EXPECT_TRUE(capture.contains(korvel::logging::Debug,
                                 "Audio properties changed: 44100Hz, 2 Channels, 1470 Samples"));
    EXPECT_EQ(capture.count("'Test Source: Setup audio playback"), 2u);
    // The test's own reference keeps the old voice readable after the receiver has destroyed it.
    EXPECT_TRUE(first->isDestroyed());
    EXPECT_GE(first->stopCount(), 1);
    // The old voice has to let go of its buffers before the reset destroys them, or it would go on
    // reading freed memory.
    EXPECT_EQ(first->queuedBuffers(), 0u);

    ASSERT_EQ(backend->voices().size(), 2u);
    auto second = backend->lastVoice();
    EXPECT_EQ(second->format().sampleRate, 44100u);
    EXPECT_EQ(second->format().channelCount, 2u);
    EXPECT_EQ(second->format().bitsPerSample, 16u);
    EXPECT_TRUE(second->isPlaying());
    EXPECT_FLOAT_EQ(second->volume(), 0.5f);

    // The reset destroyed the old buffers and restarted the counts.
    const auto state = Peer::state(*receiver);
    EXPECT_EQ(state.created, 2u);
    EXPECT_EQ(state.reused, 0u);
    // The split between the queues still shifts while the thread submits, but the sum is fixed.
    EXPECT_EQ(state.filled + state.submitted + state.free, 2u);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(second) == 2; }));
    // 1470 samples * 2 channels * 2 bytes = 5880 bytes.
    EXPECT_EQ(second->submissions()[0].length, 1470u * 2 * sizeof(int16_t));
}

TEST_F(AudioReceiverTest, VolumeStartsTheThreadOnceAndZeroDropsWithoutNewBuffers) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);

    receiver->setVolume(0.5f);
    EXPECT_EQ(capture.count("Starting Audio receiving thread for 'Test Source' ..."), 1u);
    EXPECT_TRUE(Peer::state(*receiver).threadRunning);
    receiver->setVolume(0.5f);
    EXPECT_EQ(capture.count("already running"), 0u) << "the same volume does nothing at all";

    feed(instance);
    auto voice = backend->lastVoice();
    ASSERT_NE(voice, nullptr);
    EXPECT_FLOAT_EQ(voice->volume(), 0.5f);
    // Kept as a base, so that the next check measures only what the volume change adds.
    const int starts = voice->startCount();

    receiver->setVolume(0.8f);
    EXPECT_EQ(capture.count("Audio thread for 'Test Source' already running"), 1u);
    EXPECT_FLOAT_EQ(voice->volume(), 0.8f);
    // A changed volume also starts the voice again, even though the thread is already running.
    EXPECT_EQ(voice->startCount(), starts + 1);

    receiver->setVolume(0.0f);
    EXPECT_FLOAT_EQ(voice->volume(), 0.0f);
    const auto before = Peer::state(*receiver);
    for (int i = 0; i < 5; ++i) {
        feed(instance);
    }
    const auto after = Peer::state(*receiver);
    EXPECT_TRUE(after.threadRunning) << "volume zero leaves the thread running";
    // At volume zero frames are still taken from the runtime, so they do not pile up there, but
    // each one counts as dropped and needs no buffer.
    EXPECT_EQ(after.dropped, before.dropped + 5);
    EXPECT_EQ(after.captured, before.captured);
    EXPECT_EQ(after.created, before.created);
    // Only the frame from before the mute ever reached the voice.
    EXPECT_EQ(submissionCount(voice), 1u);

    // setMuted zeroes the volume whatever its flag.
    receiver->setVolume(0.7f);
    // false would suggest unmuting, yet the voice goes to zero here as well.
    receiver->setMuted(false);
    EXPECT_FLOAT_EQ(voice->volume(), 0.0f);
}

TEST_F(AudioReceiverTest, StopJoinsTheThreadResetsAndOnlyANewVolumeRestarts) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    for (int i = 0; i < 3; ++i) {
        feed(instance);
    }
    auto voice = backend->lastVoice();

    receiver->stopReceiving();
    // The loop's last line is written by the thread itself: it ended before the stop returned.
    EXPECT_EQ(capture.count("Stopping Audio receiving thread for 'Test Source' ..."), 1u);
    EXPECT_EQ(capture.count("'Test Source: Receiving loop end"), 1u);
    // The stop leaves neither a voice nor buffers, so a restart begins with an empty pool.
    auto state = Peer::state(*receiver);
    EXPECT_FALSE(state.threadRunning);
    EXPECT_FALSE(state.hasInstance);
    EXPECT_TRUE(voice->isDestroyed());
    EXPECT_EQ(state.created, 0u);
    EXPECT_EQ(state.filled + state.submitted + state.free, 0u);

    capture.clear();
    // 0.5 is still the stored volume, so this call changes nothing and does not start the thread;
    // the different value below does.
    receiver->setVolume(0.5f);
    EXPECT_EQ(capture.count("Starting Audio receiving thread"), 0u);
    EXPECT_FALSE(Peer::state(*receiver).threadRunning);

    receiver->setVolume(0.6f);
    EXPECT_EQ(capture.count("Starting Audio receiving thread for 'Test Source' ..."), 1u);
    feed(instance);
    // Destroyed voices stay in the backend's list, so the restart makes it two.
    ASSERT_EQ(backend->voices().size(), 2u);
    EXPECT_FLOAT_EQ(backend->lastVoice()->volume(), 0.6f);
}

TEST_F(AudioReceiverTest, CriticalErrorIsLoggedAndTheEngineResetOntoTheDevice) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    feed(instance);
    auto first = backend->lastVoice();
    // The buffer has to be at the old voice when the error comes, otherwise the reuse counted
    // below would not test its return.
    ASSERT_TRUE(waitUntil([&] { return submissionCount(first) == 1; }));

    backend->raiseCriticalError();
    // The reset happens on another thread, so the second opening is awaited.
    ASSERT_TRUE(waitUntil([&] { return backend->openCount() == 2; }));
    EXPECT_TRUE(capture.contains(korvel::logging::Error, "Critical audio output error"));
    EXPECT_TRUE(first->isDestroyed());
    auto second = backend->lastVoice();
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->isPlaying());
    // The new voice takes over the volume without a new call to setVolume.
    EXPECT_FLOAT_EQ(second->volume(), 0.5f);

    // Playback goes on on the new device, and the buffer the old one held is reused.
    feed(instance);
    feed(instance);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(second) == 2; }));
    const auto state = Peer::state(*receiver);
    // Three frames in all: the first had a new buffer, and of the last two one took the buffer
    // back from the old voice while the other needed a new one.
    EXPECT_EQ(state.created, 2u);
    EXPECT_EQ(state.reused, 1u);
    EXPECT_EQ(capture.count("Critical audio output error"), 1u);
}

// The engine is reset onto the default device on every step, but the failure is logged
// once when it starts, and its count once when a device works again.
TEST_F(AudioReceiverTest, WithoutDeviceTheFailureIsLoggedOnceAndItsCountAtRecovery) {
    // The device is taken away before the first frame, so the engine never has a working start.
    backend->setDevicePresent(false);
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    // With nothing played, 40 frames fill the pool and the last two are dropped.
    for (int i = 0; i < 42; ++i) {
        feed(instance);
    }
    // Many openings with a single error line show that the resets go on while the log stays quiet.
    ASSERT_TRUE(waitUntil([&] { return backend->openCount() >= 10; }));
    EXPECT_TRUE(backend->voices().empty()) << "the silent engine plays nothing";
    EXPECT_EQ(capture.count("Critical audio output error"), 1u);

    const auto state = Peer::state(*receiver);
    EXPECT_TRUE(state.threadRunning);
    EXPECT_EQ(state.created, 40u);
    EXPECT_EQ(state.captured, 40u);
    EXPECT_EQ(state.dropped, 2u);

    backend->setDevicePresent(true);
    ASSERT_TRUE(waitUntil([&] { return capture.count("Audio output recovered after") == 1; }));
    // Read after the recovery line, when a working device has ended the resets. With 12 openings
    // the line has to say 11.
    const int opens = backend->openCount();
    EXPECT_TRUE(capture.contains(
        korvel::logging::Info,
        "Audio output recovered after " + std::to_string(opens - 1) + " failed updates"))
        << "one failed update before each reset but the one that found the device";
    EXPECT_EQ(capture.count("Critical audio output error"), 1u);
    receiver->stopReceiving();
    EXPECT_EQ(ndi_runtime_test::receiverInfo(instance).counters.audio.outstanding(), 0);
}

// With nothing arriving, the thread waits for frames: with the default timeout of 0 its
// captures wait too, and with no instance to capture from it sleeps between its steps.
TEST_F(AudioReceiverTest, AnIdleThreadWaitsInsteadOfSpinning) {
    constexpr auto Idle = std::chrono::milliseconds(500);
    auto instance = makeInstance();
    auto polling = makeReceiver(instance, "Default Timeout", 0);
    polling->setVolume(0.5f);
    feed(instance);
    // Cleared after the frame was handled, so the journal holds only the captures of the idle
    // time.
    ndi_runtime_test::clearJournal();
    std::this_thread::sleep_for(Idle);
    const size_t captures = ndi_runtime_test::journal("NDIlib_recv_capture_v2").size();
    // One capture per 20 ms wait: 25 in half a second.
    EXPECT_LE(captures, 40u);
    // The lower bound shows that the thread is still capturing and has not simply stopped.
    EXPECT_GE(captures, 5u);
    // Stopped before the CPU time is measured, so that its work is not counted below.
    polling->stopReceiving();

    auto detached = makeReceiver(nullptr, "No Instance", 0);
    detached->setVolume(0.5f);
    timespec start{}, end{};
    // This clock adds up the CPU time of all threads in the process; the test thread sleeps
    // meanwhile and adds next to nothing.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(Idle);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu =
        static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    // A thread spinning through half a second would use close to 0.5 s, against a limit of about
    // 0.125 s.
    EXPECT_LT(cpu, wall / 4) << "the process used " << cpu << " s of CPU in " << wall << " s";
    // A stop still ends a waiting thread at once.
    const auto stopStart = std::chrono::steady_clock::now();
    detached->stopReceiving();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(1));
}

// Volumes the output cannot take (NaN, infinities, below zero) are refused and leave the
// voice as it was; a gain above the output's bound of 2^24 plays at the bound.
TEST_F(AudioReceiverTest, VolumesOutsideTheOutputsRangeAreRefusedOrBounded) {
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    ASSERT_TRUE(receiver->setVolume(0.5f));
    feed(instance);
    auto voice = backend->lastVoice();
    ASSERT_NE(voice, nullptr);

    // The rows run in order on one voice, so a refused row has to expect the volume set before it.
    // The first four keep the 0.5 from above; a refused row added at the end would have to expect
    // 0.
    const struct {
        float volume;
        bool accepted;
        float played;
    } volumes[] = {
        {std::nanf(""), false, 0.5f},
        {std::numeric_limits<float>::infinity(), false, 0.5f},
        {-std::numeric_limits<float>::infinity(), false, 0.5f},
        {-1.0f, false, 0.5f},
        {1e30f, true, 16777216.0f},
        {0.25f, true, 0.25f},
        {16777216.0f, true, 16777216.0f},
        {-0.0f, true, 0.0f},
    };
    for (const auto& v : volumes) {
        EXPECT_EQ(v.accepted, receiver->setVolume(v.volume)) << v.volume;
        // Exact comparison works because 0.25, 0.5 and 2^24 are exact as floats, and -0.0 compares
        // equal to 0.0.
        EXPECT_EQ(v.played, voice->volume()) << v.volume;
    }
}

// More channels than the output plays: the first eight are played, bit for bit what the
// runtime's conversion makes of them, and the change of format is logged once.
TEST_F(AudioReceiverTest, MoreThanEightChannelsPlayTheFirstEight) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    // Remembers which sequence number the first frame will get, so its samples can be rebuilt
    // below.
    const int first = sequence;
    for (int i = 0; i < 3; ++i) {
        feed(instance, 48000, 16, 480);
    }
    auto voice = backend->lastVoice();
    ASSERT_NE(voice, nullptr);
    // The voice is set up with the limited count, while the log line further down still names the
    // 16 channels received.
    EXPECT_EQ(voice->format().channelCount, 8u);
    EXPECT_EQ(voice->format().sampleRate, 48000u);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) >= 1; }));

    // The first eight planes of the first frame, converted by the runtime itself.
    std::vector<float> planes = samplesOf(16, 480, first);
    NDIlib_audio_frame_v2_t eight;
    eight.sample_rate = 48000;
    // The planes lie one after another, so the same data declared with 8 channels and the same
    // stride simply ends before the ninth plane.
    eight.no_channels = 8;
    eight.no_samples = 480;
    eight.p_data = planes.data();
    eight.channel_stride_in_bytes = 480 * static_cast<int>(sizeof(float));
    std::vector<int16_t> expected(8 * 480);
    NDIlib_audio_frame_interleaved_16s_t interleaved;
    // The level must equal the one the receiver converts with, or the bytes would differ.
    interleaved.reference_level = 0;
    interleaved.p_data = expected.data();
    NDIlib_util_audio_to_interleaved_16s_v2(&eight, &interleaved);
    const auto submitted = voice->submissions().front();
    // 8 channels * 480 samples * 2 bytes = 7680 bytes. The length is checked first because the
    // comparison below reads that many bytes from both sides.
    ASSERT_EQ(submitted.length, expected.size() * sizeof(int16_t));
    EXPECT_EQ(0, std::memcmp(submitted.bytes, expected.data(), submitted.length));

    EXPECT_EQ(capture.count("Audio properties changed: 48000Hz, 16 Channels, 480 Samples"), 1u);
    EXPECT_EQ(capture.count("16 channels received, the first 8 are played"), 1u);
    EXPECT_EQ(Peer::state(*receiver).captured, 3u);
    EXPECT_FALSE(capture.contains(korvel::logging::Error, ""));
}

// A format the output refuses drops its frames with one error line per format, not
// several lines per frame; each frame tries again silently, and a format that plays
// ends the refusal.
TEST_F(AudioReceiverTest, ARefusedFormatIsLoggedOncePerFormat) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    for (int i = 0; i < 4; ++i) {
        feed(instance, 500, 2, 10);
    }
    EXPECT_EQ(capture.count("500 Hz, 2 channels cannot be played"), 1u);
    EXPECT_EQ(capture.count("Audio properties changed"), 1u);
    EXPECT_EQ(capture.count("Setup audio playback"), 1u);
    EXPECT_EQ(Peer::state(*receiver).dropped, 4u);
    EXPECT_TRUE(backend->voices().empty());

    feed(instance, 48000, 2, 480);
    ASSERT_EQ(backend->voices().size(), 1u);
    EXPECT_EQ(Peer::state(*receiver).captured, 1u);
    // Alternating with good frames it stays one condition: no line per frame.
    for (int i = 0; i < 2; ++i) {
        feed(instance, 500, 2, 10);
    }
    EXPECT_EQ(capture.count("500 Hz, 2 channels cannot be played"), 1u);
    for (int i = 0; i < 2; ++i) {
        feed(instance, 250000, 2, 10);
    }
    EXPECT_EQ(capture.count("250000 Hz, 2 channels cannot be played"), 1u);
    EXPECT_EQ(capture.count("Audio frame dropped"), 0u);
}

// A runtime may hand out frames whose sizes no buffer can hold (the samples times the
// channels beyond 32 bits, negative counts) or that hold nothing: each is dropped before any
// buffer is made for it, one line tells that they come and one, when the stream stops, how
// many there were.
TEST_F(AudioReceiverTest, FramesOfImpossibleSizesAreDroppedBeforeAnyBufferIsMade) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    struct Case {
        const char* name;
        int channels;
        int samples;
    };
    const Case cases[] = {
        {"2^30 samples of 2 channels: 4 GiB, 0 in 32 bits", 2, 1 << 30},
        {"negative sample count", 2, -1},
        {"negative channel count", -2, 480},
        {"no channels", 0, 480},
        {"no samples", 2, 0},
        {"more than a second of 192 kHz", 8, 192001},
        {"no sample data", 2, 480},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            NDIlib_audio_frame_v2_t frame;
            frame.sample_rate = 48000;
            frame.no_channels = c.channels;
            frame.no_samples = c.samples;
            frame.p_data = nullptr;
            frame.channel_stride_in_bytes = 0;
            const int64_t before = audioFreed(instance);
            ASSERT_TRUE(ndi_runtime_test::injectAudioFrame(instance, frame));
            ASSERT_TRUE(waitUntil([&] { return audioFreed(instance) > before; }));
        }
        // Good frames between them end nothing: no line per frame.
        feed(instance, 48000, 2, 480);
    }
    const size_t bad = 3 * (sizeof(cases) / sizeof(cases[0]));
    auto state = Peer::state(*receiver);
    EXPECT_EQ(state.dropped, bad);
    EXPECT_EQ(state.captured, 3u);
    EXPECT_EQ(state.created, 3u) << "buffers for the good frames only";
    EXPECT_EQ(capture.count("cannot be played"), 1u);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(backend->lastVoice()) == 3; }));

    receiver->stopReceiving();
    EXPECT_EQ(capture.count("'Test Source Audio': " + std::to_string(bad) +
                            " audio frames that could not be played were dropped"),
              1u);
    EXPECT_EQ(ndi_runtime_test::receiverInfo(instance).counters.audio.outstanding(), 0);
}

TEST_F(AudioReceiverTest, ExceptionOnTheReceivingThreadDropsTheFrameAndTheThreadGoesOn) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    // Armed before the volume starts the thread, so that the first setup of playback is the one to
    // fail.
    backend->refuseNextVoice();
    receiver->setVolume(0.5f);
    feed(instance);
    EXPECT_TRUE(capture.contains(korvel::logging::Error, "Audio format refused"));
    auto state = Peer::state(*receiver);
    EXPECT_EQ(state.dropped, 1u);
    // The failed setup leaves no half-made voice behind, so the next frame begins the setup from
    // the start.
    EXPECT_FALSE(state.hasInstance);
    EXPECT_TRUE(state.threadRunning);

    // Only one voice was refused, so this frame gets through without a restart of the receiver.
    feed(instance);
    state = Peer::state(*receiver);
    EXPECT_EQ(state.captured, 1u);
    EXPECT_TRUE(state.hasInstance);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(backend->lastVoice()) == 1; }));
}

TEST_F(AudioReceiverTest, FailedSubmissionIsLoggedAndItsBufferRecycled) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    feed(instance);
    auto voice = backend->lastVoice();
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 1; }));

    // Armed only after the first submission has gone in, so that the second one meets the failure.
    voice->failNextSubmit("voice refused the block");
    feed(instance);
    ASSERT_TRUE(waitUntil([&] {
        return capture.contains(korvel::logging::Error,
                                "Failed to submit audio buffers: voice refused the block");
    }));
    // The failed attempt is not counted as a submission.
    EXPECT_EQ(submissionCount(voice), 1u);

    // Once the first buffer has finished too, both go back to the free queue and are reused.
    voice->finishAll();
    feed(instance);
    feed(instance);
    ASSERT_TRUE(waitUntil([&] { return submissionCount(voice) == 3; }));
    const auto state = Peer::state(*receiver);
    // Four frames were fed; three were given new buffers and one a buffer that had come back.
    EXPECT_EQ(state.created, 3u);
    EXPECT_EQ(state.reused, 1u);
}

TEST_F(AudioReceiverTest, StatisticsLineReportsTheIntervalAndResetsItsCounts) {
    korvel::test::LogCapture capture;
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    for (int i = 0; i < 3; ++i) {
        feed(instance);
    }
    // With the volume at zero the fourth frame is the one reported as dropped.
    receiver->setVolume(0.0f);
    feed(instance);
    // All three buffers have to be at the voice first, or the line would show some of them as
    // filled instead of submitted.
    ASSERT_TRUE(waitUntil([&] { return submissionCount(backend->lastVoice()) == 3; }));

    Peer::printStats(*receiver);
    EXPECT_TRUE(capture.contains(korvel::logging::Verbose,
                                 "'Test Source Audio': Captured:3, Dropped:1, Filled:0, "
                                 "Submitted:3, Empty:0 (Created:3, Reused:0)"));
    // Captured and Dropped cover only the time since the last line and start again at zero. The
    // queue sizes and the totals in brackets carry on.
    Peer::printStats(*receiver);
    EXPECT_TRUE(capture.contains(korvel::logging::Verbose,
                                 "'Test Source Audio': Captured:0, Dropped:0, Filled:0, "
                                 "Submitted:3, Empty:0 (Created:3, Reused:0)"));
}

TEST_F(AudioReceiverTest, TwoReceiversShareOneEngineWhileOneIsResetOverAndOver) {
    auto instanceA = makeInstance();
    auto instanceB = makeInstance();
    auto receiverA = makeReceiver(instanceA, "Source A");
    auto receiverB = makeReceiver(instanceB, "Source B");
    receiverA->setVolume(0.5f);
    // A plays before B is started, so the last voice is certain to be A's.
    feed(instanceA);
    auto voiceA = backend->lastVoice();
    ASSERT_NE(voiceA, nullptr);
    receiverB->setVolume(0.4f);

    // A feeds both sources and a clock finishes whatever every voice holds, while the
    // host's thread stops B, restarts it and changes its format.
    std::atomic<bool> done{false};
    // Uses inject rather than feed, because B is stopped again and again and a wait for its frames
    // could time out. While it runs, this thread is the only one that injects.
    std::thread feeder([&] {
        int n = 0;
        while (!done) {
            inject(instanceA, 48000, 2, 480);
            // Changes the rate every 50 rounds: 0 to 49 at 48000 Hz, 50 to 99 at 44100 Hz, so
            // resets by format mix with the stops.
            inject(instanceB, (n / 50) % 2 == 0 ? 48000 : 44100, 2, 441);
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread clock([&] {
        while (!done) {
            for (const auto& voice : backend->voices()) {
                voice->finish(2);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const size_t before = submissionCount(voiceA);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        receiverB->stopReceiving();
        // The value has to differ from the last one, since an unchanged volume would not start the
        // stopped thread again. B began at 0.4, so the first round uses 0.3.
        receiverB->setVolume(i % 2 == 0 ? 0.3f : 0.4f);
    }
    done = true;
    // Both helpers have ended before the counts are read, so the voices are no longer being fed or
    // finished by the test.
    feeder.join();
    clock.join();

    EXPECT_EQ(backend->openCount(), 1) << "one engine for the process";
    EXPECT_FALSE(voiceA->isDestroyed()) << "resetting B leaves A's playback alone";
    // The loop lasts at least 400 ms, so A has ample time for more than 20 submissions if B's
    // resets do not hold it up.
    EXPECT_GT(submissionCount(voiceA), before + 20);
    EXPECT_GT(backend->voices().size(), 2u);
    receiverB->stopReceiving();
    receiverA->stopReceiving();
    for (const auto& voice : backend->voices()) {
        // Includes the voices that resets destroyed, whose buffers must not have been overwritten
        // or freed while they were held.
        EXPECT_EQ(voice->corruptedBuffers(), 0u);
    }
    EXPECT_EQ(backend->liveVoiceCount(), 0u);
    // Stopping B in the middle of a capture must not leave a frame with the receiver, so both
    // counts end at zero.
    EXPECT_EQ(ndi_runtime_test::receiverInfo(instanceA).counters.audio.outstanding(), 0);
    EXPECT_EQ(ndi_runtime_test::receiverInfo(instanceB).counters.audio.outstanding(), 0);
}

// The engine exists while receiving threads play: the last one to end destroys it, on
// itself, and the next thread makes a new one. No engine is left for an unload to destroy.
TEST_F(AudioReceiverTest, TheEngineGoesWithTheLastReceivingThreadAndComesBackWithTheNext) {
    auto instance = makeInstance();
    auto first = makeReceiver(instance);
    auto second = makeReceiver(instance, "Second");
    EXPECT_FALSE(Peer::engineExists()) << "no engine before the first audio frame";
    first->setVolume(0.5f);
    second->setVolume(0.5f);
    feed(instance);
    EXPECT_TRUE(Peer::engineExists());
    first->stopReceiving();
    EXPECT_TRUE(Peer::engineExists()) << "the second receiver's thread still plays";
    second->stopReceiving();
    EXPECT_FALSE(Peer::engineExists()) << "the last thread took the engine with it";
    EXPECT_EQ(backend->closeCount(), 1);
    EXPECT_EQ(backend->liveVoiceCount(), 0u);

    first->setVolume(0.6f);
    feed(instance);
    EXPECT_TRUE(Peer::engineExists());
    EXPECT_EQ(backend->openCount(), 2);

    // Once released at unload, no late frame brings the engine back.
    korvel::test::LogCapture capture;
    NDIAudioReceiver::releaseAudioOutput();
    inject(instance, 44100, 2, 441);
    feed(instance);
    EXPECT_FALSE(Peer::engineExists());
    EXPECT_EQ(backend->openCount(), 2);
    EXPECT_TRUE(capture.contains(korvel::logging::Error, "No audio engine"));
}

// The audio output is COM on Windows. The engine and the voices are made, used and destroyed
// on the receiving thread, which has joined the multithreaded apartment itself for its whole
// life; the host's thread, which calls in without any apartment, makes and destroys none.
TEST_F(AudioReceiverTest, PlaybackObjectsLiveOnTheReceivingThreadInItsOwnApartment) {
    ASSERT_EQ(korvel::os::ComApartment::None, korvel::os::comApartmentOfThread())
        << "the test's thread must have no apartment of its own";
    auto instance = makeInstance();
    auto receiver = makeReceiver(instance);
    receiver->setVolume(0.5f);
    feed(instance);
    feed(instance, 44100, 2, 441);  // a new format: a second voice
    receiver->stopReceiving();

    const auto calls = backend->calls();
    std::vector<std::string> order;
    for (const auto& call : calls) {
        order.push_back(call.what);
        SCOPED_TRACE(call.what);
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread) << "one receiving thread";
        EXPECT_EQ(korvel::os::ComApartment::MultiThreaded, call.apartment);
    }
    EXPECT_EQ((std::vector<std::string>{"open", "createVoice", "destroyVoice", "createVoice",
                                        "destroyVoice", "close"}),
              order);
    EXPECT_EQ(korvel::os::ComApartment::None, korvel::os::comApartmentOfThread());
}

}  // namespace
