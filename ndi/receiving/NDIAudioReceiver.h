#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ndi/buffers/AudioBuffer.h"
#include "ndi/core/NDIRecords.h"
#include "ndi/core/RepeatedCondition.h"
#include "ndi/receiving/AudioBufferRing.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/SharedMutex.h"

// Plays a source's audio on the default output device. Its thread (started by the
// first volume above zero) captures audio frames, converts each into interleaved
// 16-bit PCM in a pooled AudioBuffer and queues it; the sound-effect instance asks
// for the queued buffers through its callback during the engine's update step.
//
// A buffer circulates free -> filled -> submitted -> free, and is in exactly one
// queue unless a thread holds it for a moment. Lock order: submittedMutex before
// filledMutex, submittedMutex before freeMutex; filledMutex and freeMutex are never
// held together. AudioLock, one for the process, is held around each engine update
// and around every creation, use from another thread, stop and destruction of a
// sound-effect instance, so no update runs a callback on an instance being replaced.
//
// The thread never spins: a step that brings no audio frame waits out the rest of its
// capture interval. Frames of more than MaxPlaybackChannels channels play their first
// ones. A frame that cannot be played (a format the output refuses; no channels, no samples
// or no sample data; more than MaxFrameSamples samples) is dropped before any buffer is made
// for it: one line when such frames start to come (and for each refused format), one with
// their number once they have stopped for a while or the stream stops.
//
// The process-wide engine and the sound-effect instances are made and destroyed on the
// receiving threads only, each of which has COM initialised for its life (the engine is
// COM on Windows): a thread destroys its receiver's instance as it ends, and the last
// receiving thread to end destroys the engine; the next one makes it again. So no engine
// outlives the threads that play, and none is ever destroyed under the loader lock of an
// unload (where its release would wait for the engine's own thread, which needs that lock).
class NDIAudioReceiver : public NDIStreamReceiver {
public:
    // Most buffers one receiver creates between resets.
    static constexpr int MaxAudioBuffers = 40;
    // Most buffers queued in the sound-effect instance.
    static constexpr int MaxPendingBuffers = 20;
    // Most buffers submitted by one submission.
    static constexpr int MaxSubmitBuffers = 10;
    // Largest gain: what the audio output accepts (2^24); larger volumes play at this.
    static constexpr float MaxVolume = 16777216.0f;
    // Most channels the output plays.
    static constexpr int MaxPlaybackChannels = 8;
    // Most samples per channel in one frame: a second of 192 kHz audio. A runtime's counts
    // are outside input; with at most MaxPlaybackChannels converted, a buffer holds 3 MB
    // at most.
    static constexpr int MaxFrameSamples = 192000;
    // How long a capture waits for a frame when the settings' audioTimeout is 0, and the
    // most it waits whatever they say: the thread must see a stop, and let a re-creation
    // of the instance in, within it. A longer timeout is served by the next captures.
    static constexpr uint32_t DefaultCaptureWaitMs = 20;
    static constexpr uint32_t MaxCaptureWaitMs = 100;

    NDIAudioReceiver(void* const& receiver, const NDISource& source,
                     const NDIReceiverSettings& settings);
    // Stops the thread first, then resets the audio, then the members go.
    ~NDIAudioReceiver() override;

    // Stops the thread, then resets the audio.
    void stopReceiving() override;
    NDIStreamType getStreamType() const override;

    // The same value again does nothing; a value above zero starts the thread. False,
    // and nothing changes, for NaN, infinities and values below zero; values above
    // MaxVolume are taken as MaxVolume.
    bool setVolume(float volume);
    // Sets the volume to zero whatever the flag; starts and stops nothing.
    void setMuted(bool muted);

    // Destroys the process-wide engine; called once, at unload.
    static void releaseAudioOutput();
    // In a forked child, before anything else runs there: the parent's engine is abandoned
    // (its thread does not exist here), no receiving thread counts as running, and AudioLock
    // is made anew (a thread of the parent may have held it). Takes no lock.
    static void startAfreshInChild();

protected:
    // The thread's body: the base's loop inside the thread's COM scope and its share of the
    // engine.
    void receivingLoop() override;
    // One step of the receiving thread; always true.
    bool receivingLoopImpl() override;

private:
    friend class NDIAudioReceiverTestPeer;

    void printStats() override;
    NDIlib_frame_type_e receiveFrame();
    bool captureAudio(const NDIlib_audio_frame_v2_t& frame);
    std::shared_ptr<AudioBuffer> getFreeAudioBuffer(const NDIlib_audio_frame_v2_t& frame);
    void removeSubmittedBuffers();
    void deleteAudioBuffers(AudioBufferRing& queue, korvel::os::SharedMutex& lock);
    void deleteAudioBuffers();

    void setupAudioPlayback(const NDIlib_audio_frame_v2_t& frame);
    void audioPlaybackCallback(DirectX::DynamicSoundEffectInstance* instance);
    void submitAudioBuffers();
    void submitAudioBuffers(int count);
    void resetAudio();
    void updateAudio();

    // Logs how many frames could not be played, if some could not, and ends that count.
    void endUnplayableFrames();
    void reportUnplayableFrames(uint64_t count);
    // Ends the thread in a way the callbacks run by other receivers' updates see.
    void stopThreadBeforeReset();
    uint32_t captureWaitMs() const;
    // Sleeps until the deadline, or until the thread is stopped.
    void waitWhileRunning(std::chrono::steady_clock::time_point deadline);
    // Creates the engine unless it exists; AudioLock must be held.
    static void createAudioOutputLocked();

    // Made by the first audio frame while no engine exists, destroyed when the last
    // receiving thread ends (or at unload). Its storage is never destroyed: at the process's
    // exit the engine is left as it is.
    static std::unique_ptr<DirectX::AudioEngine>& AudioOutput;
    // Receiving threads started (counted as they are started) and not ended yet, under
    // AudioLock.
    static int PlayingThreads;
    static std::mutex AudioLock;
    // Set at unload: a receiving thread still running then must not create a new engine.
    static bool AudioOutputReleased;
    // Whether the engine's updates are failing, and how often they failed in a row: the
    // error is logged when it starts, the count when it ends. Under AudioLock.
    static bool AudioOutputFailing;
    static uint32_t AudioOutputFailures;

    // Serialises the host-side operations (volume, stop, destruction).
    std::mutex controlLock;
    // Wakes a waiting step when the thread is stopped.
    std::mutex waitLock;
    std::condition_variable stopped;
    // Frames that cannot be played, by kind (a refused format, impossible sizes). Receiving
    // thread, and the host's once the thread has been joined.
    RepeatedCondition unplayableFrames;

    // Counters and volume are read by other threads (statistics, callbacks, tests).
    std::atomic<uint32_t> reusedBuffers{0};
    std::atomic<uint32_t> createdBuffers{0};
    std::atomic<float> volume{0.0f};
    NDIlib_audio_frame_v2_t audioFrame;
    NDIlib_audio_frame_interleaved_16s_t interleavedFrame;
    std::unique_ptr<DirectX::DynamicSoundEffectInstance> soundInstance;
    std::atomic<bool> needsSubmit{false};
    // Each sized for every buffer the pool can create, so none of them ever grows.
    korvel::os::SharedMutex filledMutex;
    AudioBufferRing filledBuffers{MaxAudioBuffers};
    korvel::os::SharedMutex submittedMutex;
    AudioBufferRing submittedBuffers{MaxAudioBuffers};
    korvel::os::SharedMutex freeMutex;
    AudioBufferRing freeBuffers{MaxAudioBuffers};
    std::atomic<uint32_t> capturedFrames{0};
    std::atomic<uint32_t> droppedFrames{0};
};
