#include "ndi/receiving/NDIAudioReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"
#include "platform/os/Com.h"
#include "platform/os/ProcessLifetime.h"

namespace {

const char* const Tag = "korvel NDI";

const char* exceptionText(const std::exception& error) {
    const char* text = error.what();
    return text != nullptr && text[0] != '\0' ? text : "Unknown exception";
}

// The kind of unplayable frame that a format refused by the output is; sizes have one own.
uint64_t formatKind(int sampleRate, int channels) {
    return static_cast<uint64_t>(static_cast<uint32_t>(sampleRate)) << 32 |
           static_cast<uint32_t>(channels);
}
constexpr uint64_t SizesKind = ~uint64_t{0};

}  // namespace

// Constant-initialised, so it exists before and after every other static object.
std::mutex NDIAudioReceiver::AudioLock;
int NDIAudioReceiver::PlayingThreads = 0;
bool NDIAudioReceiver::AudioOutputReleased = false;
bool NDIAudioReceiver::AudioOutputFailing = false;
uint32_t NDIAudioReceiver::AudioOutputFailures = 0;

NDIAudioReceiver::NDIAudioReceiver(void* const& receiver, const NDISource& source,
                                   const NDIReceiverSettings& settings)
    : NDIStreamReceiver(receiver, source, settings) {
    // No format yet: the first frame always sets playback up.
    audioFrame.sample_rate = 0;
    audioFrame.no_channels = 0;
    audioFrame.no_samples = 0;
    audioFrame.p_data = nullptr;
    interleavedFrame.sample_rate = 0;
    interleavedFrame.no_channels = 0;
    interleavedFrame.no_samples = 0;
    interleavedFrame.reference_level = 0;
    interleavedFrame.p_data = nullptr;
}

NDIAudioReceiver::~NDIAudioReceiver() {
    std::lock_guard<std::mutex> control(controlLock);
    // The loop uses members of this class, which go before the base destructor runs.
    stopThreadBeforeReset();
    resetAudio();
    endUnplayableFrames();
}

void NDIAudioReceiver::stopReceiving() {
    std::lock_guard<std::mutex> control(controlLock);
    stopThreadBeforeReset();
    resetAudio();
    endUnplayableFrames();
}

void NDIAudioReceiver::endUnplayableFrames() {
    reportUnplayableFrames(unplayableFrames.end());
}

void NDIAudioReceiver::reportUnplayableFrames(uint64_t count) {
    if (count > 0) {
        KORVEL_LOG(korvel::logging::Info, Tag,
                   "'%s Audio': %llu audio frames that could not be played were dropped",
                   source.name.c_str(), static_cast<unsigned long long>(count));
    }
}

NDIStreamType NDIAudioReceiver::getStreamType() const {
    return NDIStreamType::Audio;
}

bool NDIAudioReceiver::setVolume(float newVolume) {
    // NaN would reach the device's mix, and a gain without bound overflows it.
    if (!std::isfinite(newVolume) || newVolume < 0) {
        return false;
    }
    newVolume = std::min(newVolume, MaxVolume);
    std::lock_guard<std::mutex> control(controlLock);
    if (newVolume == volume) {
        return true;
    }
    volume = newVolume;
    // Under AudioLock: the new thread may set up an instance whose callback another
    // receiver's update runs, and that callback looks at the thread object being stored.
    std::lock_guard<std::mutex> audio(AudioLock);
    if (newVolume > 0) {
        // A new thread counts from now on, so that a thread ending meanwhile does not take
        // the engine from under it; it uncounts itself as it ends.
        const int starting = isReceivingThreadRunning() ? 0 : 1;
        PlayingThreads += starting;
        try {
            startReceiving();
        } catch (...) {
            PlayingThreads -= starting;
            throw;
        }
    }
    if (soundInstance) {
        soundInstance->SetVolume(newVolume);
        if (newVolume > 0) {
            soundInstance->Play();
        }
    }
    return true;
}

void NDIAudioReceiver::setMuted(bool) {
    std::lock_guard<std::mutex> control(controlLock);
    if (volume == 0) {
        return;
    }
    volume = 0;
    std::lock_guard<std::mutex> audio(AudioLock);
    if (soundInstance) {
        soundInstance->SetVolume(0);
    }
}

void NDIAudioReceiver::releaseAudioOutput() {
    std::lock_guard<std::mutex> audio(AudioLock);
    AudioOutput.reset();
    AudioOutputReleased = true;
}

void NDIAudioReceiver::startAfreshInChild() {
    // A new, free lock in the old one's place (a thread of the parent may have held it).
    ::new (static_cast<void*>(&AudioLock)) std::mutex();
    korvel::os::ProcessLifetime::abandon(
        std::shared_ptr<DirectX::AudioEngine>(std::move(AudioOutput)));
    PlayingThreads = 0;
}

void NDIAudioReceiver::receivingLoop() {
    // XAudio2 finds the device through COM: the thread joins the multithreaded apartment
    // for as long as it makes, uses and destroys audio objects.
    korvel::os::ComInitialization com(COINIT_MULTITHREADED);
    struct Playing {
        NDIAudioReceiver& owner;
        ~Playing() {
            // This receiver's instance goes on this thread, before the engine may.
            owner.resetAudio();
            // Under the lock: no other thread makes or resets an engine while this one is
            // destroyed (the device layer below does not take both at once).
            std::lock_guard<std::mutex> audio(AudioLock);
            if (--PlayingThreads == 0) {
                AudioOutput.reset();
            }
        }
    } playing{*this};
    NDIStreamReceiver::receivingLoop();
}

bool NDIAudioReceiver::receivingLoopImpl() {
    const auto stepStart = std::chrono::steady_clock::now();
    NDIlib_frame_type_e received = NDIlib_frame_type_none;
    // A failing step drops what it had in hand; the thread goes on with the next one.
    try {
        received = receiveFrame();
    } catch (const std::exception& error) {
        KORVEL_LOG(korvel::logging::Error, Tag, "'%s Audio': Receiving audio failed: %s",
                   source.name.c_str(), exceptionText(error));
    }
    try {
        updateAudio();
    } catch (const std::exception& error) {
        KORVEL_LOG(korvel::logging::Error, Tag, "'%s Audio': Audio output update failed: %s",
                   source.name.c_str(), exceptionText(error));
    }
    if (volume > 0 && needsSubmit) {
        try {
            submitAudioBuffers();
        } catch (const std::exception& error) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "'%s Audio': Submitting audio buffers failed: %s", source.name.c_str(),
                       exceptionText(error));
        }
    }
    // No audio came (no instance, a timeout, or any other answer, however quick): the
    // rest of the interval is waited out rather than asked again at once.
    if (received != NDIlib_frame_type_audio) {
        waitWhileRunning(stepStart + std::chrono::milliseconds(captureWaitMs()));
    }
    return true;
}

void NDIAudioReceiver::printStats() {
    auto sizeOf = [](const AudioBufferRing& queue, korvel::os::SharedMutex& lock) {
        std::shared_lock<korvel::os::SharedMutex> shared(lock);
        return static_cast<unsigned int>(queue.size());
    };
    KORVEL_LOG(korvel::logging::Verbose, Tag,
               "'%s Audio': Captured:%u, Dropped:%u, Filled:%u, Submitted:%u, Empty:%u "
               "(Created:%u, Reused:%u)",
               source.name.c_str(), capturedFrames.load(), droppedFrames.load(),
               sizeOf(filledBuffers, filledMutex), sizeOf(submittedBuffers, submittedMutex),
               sizeOf(freeBuffers, freeMutex), createdBuffers.load(), reusedBuffers.load());
    // Counts per interval, whether or not the line was written.
    capturedFrames = 0;
    droppedFrames = 0;
}

NDIlib_frame_type_e NDIAudioReceiver::receiveFrame() {
    // Shared hold: the owner cannot replace the instance between capture and free.
    auto instance = shareInstance();
    if (receiver == nullptr) {
        return NDIlib_frame_type_none;
    }
    const NDIlib_frame_type_e type = NDIRuntime::api().NDIlib_recv_capture_v2(
        receiver, nullptr, &audioFrame, nullptr, captureWaitMs());
    if (type != NDIlib_frame_type_audio) {
        return type;
    }
    try {
        {
            std::lock_guard<std::mutex> audio(AudioLock);
            createAudioOutputLocked();
        }
        if (!(volume > 0)) {
            ++droppedFrames;
        } else if (captureAudio(audioFrame)) {
            ++capturedFrames;
        } else {
            ++droppedFrames;
        }
    } catch (const std::exception& error) {
        ++droppedFrames;
        KORVEL_LOG(korvel::logging::Error, Tag, "'%s Audio': Audio frame dropped: %s",
                   source.name.c_str(), exceptionText(error));
    }
    NDIRuntime::api().NDIlib_recv_free_audio_v2(receiver, &audioFrame);
    return type;
}

bool NDIAudioReceiver::captureAudio(const NDIlib_audio_frame_v2_t& received) {
    // The runtime's counts are outside input: nothing is sized from them unchecked.
    if (received.no_channels < 1 || received.no_samples < 1 ||
        received.no_samples > MaxFrameSamples || received.p_data == nullptr) {
        if (unplayableFrames.occurred(SizesKind)) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "'%s Audio': a frame of %d channels and %d samples%s cannot be played: "
                       "frames without samples, or with more than %d, are dropped",
                       source.name.c_str(), received.no_channels, received.no_samples,
                       received.p_data == nullptr ? " without sample data" : "", MaxFrameSamples);
        }
        return false;
    }
    // More channels than the output plays: the first ones are converted and played.
    NDIlib_audio_frame_v2_t frame = received;
    frame.no_channels = std::min(frame.no_channels, MaxPlaybackChannels);

    // A new format is set up before a buffer is taken: the reset empties the pool, and
    // a buffer held across it would exist beside MaxAudioBuffers new ones.
    if (frame.no_channels != interleavedFrame.no_channels ||
        frame.sample_rate != interleavedFrame.sample_rate) {
        // A format refused before is tried again with each frame, without a word.
        const uint64_t kind = formatKind(received.sample_rate, received.no_channels);
        const bool refusedBefore = unplayableFrames.hasSeen(kind);
        if (!refusedBefore) {
            KORVEL_LOG(korvel::logging::Debug, Tag,
                       "Audio properties changed: %uHz, %u Channels, %u Samples",
                       static_cast<unsigned int>(received.sample_rate),
                       static_cast<unsigned int>(received.no_channels),
                       static_cast<unsigned int>(received.no_samples));
            if (received.no_channels > frame.no_channels) {
                KORVEL_LOG(korvel::logging::Info, Tag,
                           "'%s Audio': %u channels received, the first %u are played",
                           source.name.c_str(), static_cast<unsigned int>(received.no_channels),
                           static_cast<unsigned int>(frame.no_channels));
            }
            KORVEL_LOG(korvel::logging::Verbose, Tag, "'%s: Setup audio playback",
                       source.name.c_str());
        }
        try {
            setupAudioPlayback(frame);
        } catch (const std::invalid_argument& error) {
            if (unplayableFrames.occurred(kind)) {
                KORVEL_LOG(korvel::logging::Error, Tag,
                           "'%s Audio': %u Hz, %u channels cannot be played, frames of this "
                           "format are dropped: %s",
                           source.name.c_str(), static_cast<unsigned int>(received.sample_rate),
                           static_cast<unsigned int>(received.no_channels), exceptionText(error));
            }
            return false;
        }
    }
    // Frames that play end a run of unplayable ones once it has stopped for a while.
    reportUnplayableFrames(unplayableFrames.passed());

    std::shared_ptr<AudioBuffer> buffer = getFreeAudioBuffer(frame);
    if (!buffer) {
        return false;
    }
    interleavedFrame.p_data = static_cast<int16_t*>(buffer->getBuffer());
    if (interleavedFrame.p_data == nullptr) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to allocate audio buffer");
        // Back to the pool, so the bound of created buffers is not lost with it.
        std::unique_lock<korvel::os::SharedMutex> free(freeMutex);
        freeBuffers.push_back(buffer);
        return false;
    }

    interleavedFrame.reference_level = 0;
    interleavedFrame.no_channels = frame.no_channels;
    interleavedFrame.no_samples = frame.no_samples;
    interleavedFrame.sample_rate = frame.sample_rate;
    NDIRuntime::api().NDIlib_util_audio_to_interleaved_16s_v2(&frame, &interleavedFrame);

    std::unique_lock<korvel::os::SharedMutex> filled(filledMutex);
    filledBuffers.push_back(std::move(buffer));
    return true;
}

std::shared_ptr<AudioBuffer> NDIAudioReceiver::getFreeAudioBuffer(
    const NDIlib_audio_frame_v2_t& frame) {
    std::unique_lock<korvel::os::SharedMutex> free(freeMutex);
    std::shared_ptr<AudioBuffer> buffer;
    if (!freeBuffers.empty()) {
        buffer = std::move(freeBuffers.front());
        freeBuffers.pop_front();
        ++reusedBuffers;
    } else if (createdBuffers < static_cast<uint32_t>(MaxAudioBuffers)) {
        buffer = std::make_shared<AudioBuffer>();
        ++createdBuffers;
    }
    if (buffer) {
        try {
            buffer->create(static_cast<unsigned int>(frame.sample_rate),
                           static_cast<unsigned int>(frame.no_channels),
                           static_cast<unsigned int>(frame.no_samples), 16);
        } catch (...) {
            // The object stays in the pool; only this frame is lost.
            freeBuffers.push_front(std::move(buffer));
            throw;
        }
    }
    return buffer;
}

void NDIAudioReceiver::removeSubmittedBuffers() {
    std::unique_lock<korvel::os::SharedMutex> submitted(submittedMutex);
    if (!soundInstance) {
        return;
    }
    // Asked under the lock that guards submissions, so no buffer submitted meanwhile
    // is taken for a finished one.
    const int pending = soundInstance->GetPendingBufferCount();
    int finished = static_cast<int>(submittedBuffers.size()) - pending;
    if (finished <= 0) {
        return;
    }
    std::unique_lock<korvel::os::SharedMutex> free(freeMutex);
    // The instance plays in submission order: the finished ones are the oldest.
    while (finished-- > 0) {
        freeBuffers.push_back(std::move(submittedBuffers.front()));
        submittedBuffers.pop_front();
    }
}

void NDIAudioReceiver::deleteAudioBuffers(AudioBufferRing& queue, korvel::os::SharedMutex& lock) {
    std::unique_lock<korvel::os::SharedMutex> exclusive(lock);
    for (size_t i = 0; i < queue.size(); ++i) {
        queue[i]->destroy();
    }
    queue.clear();
}

void NDIAudioReceiver::deleteAudioBuffers() {
    deleteAudioBuffers(filledBuffers, filledMutex);
    deleteAudioBuffers(submittedBuffers, submittedMutex);
    deleteAudioBuffers(freeBuffers, freeMutex);
    reusedBuffers = 0;
    createdBuffers = 0;
}

void NDIAudioReceiver::setupAudioPlayback(const NDIlib_audio_frame_v2_t& frame) {
    // The caller has written the setup line, once per format.
    resetAudio();
    std::lock_guard<std::mutex> audio(AudioLock);
    createAudioOutputLocked();
    soundInstance = std::make_unique<DirectX::DynamicSoundEffectInstance>(
        AudioOutput.get(),
        [this](DirectX::DynamicSoundEffectInstance* instance) { audioPlaybackCallback(instance); },
        frame.sample_rate, frame.no_channels, 16);
    soundInstance->Play();
    soundInstance->SetVolume(volume);
}

void NDIAudioReceiver::audioPlaybackCallback(DirectX::DynamicSoundEffectInstance*) {
    // Muted: nothing is submitted and playback runs dry.
    if (volume == 0) {
        return;
    }
    if (!isReceivingThreadRunning()) {
        return;
    }
    {
        std::shared_lock<korvel::os::SharedMutex> filled(filledMutex);
        if (filledBuffers.empty()) {
            // The receiving thread submits as soon as it has filled a buffer.
            needsSubmit = true;
            return;
        }
    }
    submitAudioBuffers();
}

void NDIAudioReceiver::submitAudioBuffers() {
    {
        std::shared_lock<korvel::os::SharedMutex> filled(filledMutex);
        if (filledBuffers.empty()) {
            needsSubmit = true;
            return;
        }
    }
    removeSubmittedBuffers();
    submitAudioBuffers(MaxSubmitBuffers);
}

void NDIAudioReceiver::submitAudioBuffers(int count) {
    std::unique_lock<korvel::os::SharedMutex> submitted(submittedMutex);
    std::unique_lock<korvel::os::SharedMutex> filled(filledMutex);
    try {
        while (!filledBuffers.empty() && count > 0 && soundInstance) {
            --count;
            if (soundInstance->GetPendingBufferCount() >= MaxPendingBuffers) {
                break;
            }
            submittedBuffers.push_back(std::move(filledBuffers.front()));
            filledBuffers.pop_front();
            const std::shared_ptr<AudioBuffer>& buffer = submittedBuffers.back();
            soundInstance->SubmitBuffer(static_cast<const uint8_t*>(buffer->getBuffer()),
                                        buffer->getDataSize());
        }
        needsSubmit = false;
    } catch (const std::exception& error) {
        // The buffer in hand is in submittedBuffers but not pending in the instance,
        // so the next recycling returns it to the free queue.
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to submit audio buffers: %s",
                   exceptionText(error));
        needsSubmit = true;
    }
}

void NDIAudioReceiver::resetAudio() {
    {
        std::lock_guard<std::mutex> audio(AudioLock);
        if (soundInstance) {
            soundInstance->Stop(true);
            soundInstance.reset();
        }
    }
    interleavedFrame.sample_rate = 0;
    interleavedFrame.no_channels = 0;
    interleavedFrame.no_samples = 0;
    deleteAudioBuffers();
}

void NDIAudioReceiver::updateAudio() {
    std::lock_guard<std::mutex> audio(AudioLock);
    if (!AudioOutput) {
        return;
    }
    if (AudioOutput->Update()) {
        if (AudioOutputFailing) {
            KORVEL_LOG(korvel::logging::Info, Tag, "Audio output recovered after %u failed updates",
                       AudioOutputFailures);
            AudioOutputFailing = false;
            AudioOutputFailures = 0;
        }
        return;
    }
    if (!AudioOutput->IsCriticalError() && AudioOutput->IsAudioDevicePresent()) {
        return;
    }
    // Every step of every audio thread sees the same engine fail: one line when it
    // starts, the count when it ends.
    ++AudioOutputFailures;
    if (!AudioOutputFailing) {
        AudioOutputFailing = true;
        KORVEL_LOG(korvel::logging::Error, Tag, "Critical audio output error");
    }
    AudioOutput->Reset();
}

void NDIAudioReceiver::stopThreadBeforeReset() {
    {
        // Updates run by other receivers' threads call this object's callback under
        // AudioLock; once they see the flag clear they no longer look at the thread.
        std::lock_guard<std::mutex> audio(AudioLock);
        if (receivingWorker.hasThread()) {
            receivingWorker.requestStop();
        }
    }
    {
        // A waiting step checks the flag under this lock: it cannot miss the wake-up.
        std::lock_guard<std::mutex> wait(waitLock);
    }
    stopped.notify_all();
    stopReceivingThread();
}

uint32_t NDIAudioReceiver::captureWaitMs() const {
    return settings.audioTimeout == 0 ? DefaultCaptureWaitMs
                                      : std::min(settings.audioTimeout, MaxCaptureWaitMs);
}

void NDIAudioReceiver::waitWhileRunning(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> wait(waitLock);
    stopped.wait_until(wait, deadline, [this] { return !running; });
}

void NDIAudioReceiver::createAudioOutputLocked() {
    if (!AudioOutput && !AudioOutputReleased) {
        AudioOutput = std::make_unique<DirectX::AudioEngine>(DirectX::AudioEngine_Default, nullptr,
                                                             nullptr, DirectX::AudioCategory_Media);
    }
}
