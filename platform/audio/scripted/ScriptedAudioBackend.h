#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutputBackend.h"
#include "platform/audio/scripted/ScriptedAudioVoice.h"
#include "platform/os/Com.h"

namespace DirectX {

// An output for tests, with a manual clock: nothing plays until the test finishes
// buffers on a voice. The test also decides whether a device is present and when
// a critical error happens, and sees every voice created. Engines play on it while a
// korvel::os::ProcessWide<AudioOutputBackend>::Replacement holds it.
class ScriptedAudioBackend : public AudioOutputBackend {
public:
    bool open(uint32_t channelCount, uint32_t sampleRate) override;
    void close() override;
    bool isOpen() const override;
    bool hasCriticalError() const override;
    std::unique_ptr<AudioOutputVoice> createVoice(const AudioOutputFormat& format) override;

    // Whether the next open finds a device (true initially).
    void setDevicePresent(bool present);
    // The open device fails until it is opened again.
    void raiseCriticalError();
    // The next createVoice refuses its format with std::invalid_argument.
    void refuseNextVoice();

    int openCount() const;
    int closeCount() const;

    // Where each open, close, voice creation and voice destruction ran: the thread and its
    // COM apartment (the platform's audio output is COM on Windows).
    struct Call {
        std::string what;  // "open", "close", "createVoice", "destroyVoice"
        std::thread::id thread;
        korvel::os::ComApartment apartment;
    };
    std::vector<Call> calls() const;
    // Called by the voices handed out.
    void recordCall(const char* what);
    std::vector<std::shared_ptr<ScriptedAudioVoice>> voices() const;
    // The most recently created voice, or null.
    std::shared_ptr<ScriptedAudioVoice> lastVoice() const;
    // Voices not yet destroyed.
    size_t liveVoiceCount() const;

private:
    mutable std::mutex mutex;
    bool devicePresent = true;
    bool opened = false;
    bool refuseVoice = false;
    std::atomic<bool> criticalError{false};
    int opens = 0;
    int closes = 0;
    std::vector<std::shared_ptr<ScriptedAudioVoice>> created;
    std::vector<Call> history;
};

}  // namespace DirectX
