/*
 * Stands in for an audio device so that a test decides what the engine meets. createVoice hands
 * out a handle and keeps the same voice in `created`, so the test drives and inspects the very
 * voice the engine plays on. One mutex guards the flags, counters and lists; criticalError is
 * atomic and is read without it.
 */
#include "platform/audio/scripted/ScriptedAudioBackend.h"

#include <stdexcept>

namespace DirectX {

namespace {

// What the engine holds: forwards to the voice the test inspects and marks it
// destroyed when the engine lets go of it.
class ScriptedVoiceHandle : public AudioOutputVoice {
public:
    ScriptedVoiceHandle(std::shared_ptr<ScriptedAudioVoice> voice, ScriptedAudioBackend& backend)
        : voice(std::move(voice)), backend(backend) {}
    // The backend's own reference keeps the voice alive after this, so a test can still inspect
    // it. The call is logged on whichever thread drops the handle.
    ~ScriptedVoiceHandle() override {
        voice->destroy();
        backend.recordCall("destroyVoice");
    }

    void start() override { voice->start(); }
    void stop() override { voice->stop(); }
    void setVolume(float volume) override { voice->setVolume(volume); }
    void submit(const uint8_t* bytes, uint32_t length) override { voice->submit(bytes, length); }
    uint32_t queuedBuffers() const override { return voice->queuedBuffers(); }
    uint64_t finishedBuffers() const override { return voice->finishedBuffers(); }

private:
    std::shared_ptr<ScriptedAudioVoice> voice;
    // Outlives its voices: an engine closes its backend after they are gone.
    ScriptedAudioBackend& backend;
};

}  // namespace

bool ScriptedAudioBackend::open(uint32_t, uint32_t) {
    // recordCall locks the same non-recursive mutex, so it has to return before the lock below is
    // taken.
    recordCall("open");
    std::lock_guard<std::mutex> lock(mutex);
    // Counts attempts, device or not, whereas closes counts only the calls that end an open
    // device: a failed open followed by close gives 1 and 0.
    ++opens;
    criticalError = false;
    opened = devicePresent;
    return opened;
}

void ScriptedAudioBackend::close() {
    recordCall("close");
    std::lock_guard<std::mutex> lock(mutex);
    if (opened) {
        ++closes;
    }
    opened = false;
}

bool ScriptedAudioBackend::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

bool ScriptedAudioBackend::hasCriticalError() const {
    return criticalError;
}

std::unique_ptr<AudioOutputVoice> ScriptedAudioBackend::createVoice(
    const AudioOutputFormat& format) {
    // Logged before the checks, so refused creations appear in the history too.
    recordCall("createVoice");
    std::lock_guard<std::mutex> lock(mutex);
    if (!opened) {
        throw std::logic_error("No audio device open");
    }
    // Used up by one refusal; a call without an open device throws earlier and leaves it pending.
    if (refuseVoice) {
        refuseVoice = false;
        throw std::invalid_argument("Audio format refused by the scripted output");
    }
    auto voice = std::make_shared<ScriptedAudioVoice>(format);
    created.push_back(voice);
    return std::make_unique<ScriptedVoiceHandle>(voice, *this);
}

void ScriptedAudioBackend::setDevicePresent(bool present) {
    std::lock_guard<std::mutex> lock(mutex);
    // Takes effect at the next open; a device already open stays open.
    devicePresent = present;
}

void ScriptedAudioBackend::raiseCriticalError() {
    criticalError = true;
}

void ScriptedAudioBackend::refuseNextVoice() {
    std::lock_guard<std::mutex> lock(mutex);
    refuseVoice = true;
}

std::vector<ScriptedAudioBackend::Call> ScriptedAudioBackend::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return history;
}

void ScriptedAudioBackend::recordCall(const char* what) {
    Call call{what, std::this_thread::get_id(), korvel::os::comApartmentOfThread()};
    std::lock_guard<std::mutex> lock(mutex);
    history.push_back(std::move(call));
}

int ScriptedAudioBackend::openCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opens;
}

int ScriptedAudioBackend::closeCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closes;
}

std::vector<std::shared_ptr<ScriptedAudioVoice>> ScriptedAudioBackend::voices() const {
    std::lock_guard<std::mutex> lock(mutex);
    return created;
}

std::shared_ptr<ScriptedAudioVoice> ScriptedAudioBackend::lastVoice() const {
    std::lock_guard<std::mutex> lock(mutex);
    return created.empty() ? nullptr : created.back();
}

size_t ScriptedAudioBackend::liveVoiceCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t live = 0;
    // Destroyed voices stay in the list and are told apart by their flag: three created and one
    // handle dropped gives 2.
    for (const auto& voice : created) {
        live += voice->isDestroyed() ? 0 : 1;
    }
    return live;
}

}  // namespace DirectX
