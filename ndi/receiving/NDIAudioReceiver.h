#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ndi/core/NDIRecords.h"
#include "ndi/receiving/AudioBufferRing.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "ndi/sending/AudioBuffer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/ndi_runtime/NdiRuntime.h"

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
class NDIAudioReceiver : public NDIStreamReceiver {
public:
    // Most buffers one receiver creates between resets.
    static constexpr int MaxAudioBuffers = 40;
    // Most buffers queued in the sound-effect instance.
    static constexpr int MaxPendingBuffers = 20;
    // Most buffers submitted by one submission.
    static constexpr int MaxSubmitBuffers = 10;

    NDIAudioReceiver(void* const& receiver, const NDISource& source,
                     const NDIReceiverSettings& settings);
    // Stops the thread first, then resets the audio, then the members go.
    ~NDIAudioReceiver() override;

    // Stops the thread, then resets the audio.
    void stopReceiving() override;
    NDIStreamType getStreamType() const override;

    // The same value again does nothing; a value above zero starts the thread.
    void setVolume(float volume);
    // Sets the volume to zero whatever the flag; starts and stops nothing.
    void setMuted(bool muted);

    // Destroys the process-wide engine; called once, at unload.
    static void releaseAudioOutput();

protected:
    // One step of the receiving thread; always true.
    bool receivingLoopImpl() override;

private:
    friend class NDIAudioReceiverTestPeer;

    using BufferQueue = AudioBufferRing;

    void printStats() override;
    NDIlib_frame_type_e receiveFrame();
    bool captureAudio(const NDIlib_audio_frame_v2_t& frame);
    std::shared_ptr<AudioBuffer> getFreeAudioBuffer(const NDIlib_audio_frame_v2_t& frame);
    void removeSubmittedBuffers();
    void deleteAudioBuffers(BufferQueue& queue, std::shared_mutex& lock);
    void deleteAudioBuffers();

    void setupAudioPlayback(const NDIlib_audio_frame_v2_t& frame);
    void audioPlaybackCallback(DirectX::DynamicSoundEffectInstance* instance);
    void submitAudioBuffers();
    void submitAudioBuffers(int count);
    void resetAudio();
    void updateAudio();

    // Ends the thread in a way the callbacks run by other receivers' updates see.
    void stopThreadBeforeReset();
    // Creates the engine unless it exists; AudioLock must be held.
    static void createAudioOutputLocked();

    // Created by the first audio frame of the process, kept until unload.
    static std::unique_ptr<DirectX::AudioEngine> AudioOutput;
    static std::mutex AudioLock;
    // Set at unload: a receiving thread still running then must not create a new engine.
    static bool AudioOutputReleased;

    // Counters and volume are read by other threads (statistics, callbacks, tests).
    std::atomic<uint32_t> reusedBuffers{0};
    std::atomic<uint32_t> createdBuffers{0};
    std::atomic<float> volume{0.0f};
    NDIlib_audio_frame_v2_t audioFrame;
    NDIlib_audio_frame_interleaved_16s_t interleavedFrame;
    std::unique_ptr<DirectX::DynamicSoundEffectInstance> soundInstance;
    std::atomic<bool> needsSubmit{false};
    // Each sized for every buffer the pool can create, so none of them ever grows.
    std::shared_mutex filledMutex;
    BufferQueue filledBuffers{MaxAudioBuffers};
    std::shared_mutex submittedMutex;
    BufferQueue submittedBuffers{MaxAudioBuffers};
    std::shared_mutex freeMutex;
    BufferQueue freeBuffers{MaxAudioBuffers};
    std::atomic<uint32_t> capturedFrames{0};
    std::atomic<uint32_t> droppedFrames{0};
};
