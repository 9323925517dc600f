#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/os/Com.h"

namespace korvel::audio_capture {

// A loopback layer that a test scripts: the device each open finds (or the failure it
// meets), the packets the open stream delivers, failed reads and releases, and losses of
// the device. Every call is written to a journal ("open", "read", "release 480",
// "close", "scheduler.register Pro Audio index 0", ...), with the thread that made it and
// the COM apartment that thread was in.
class ScriptedLoopbackBackend : public LoopbackBackend {
public:
    struct Device {
        std::string name = "scripted device";
        AudioFormat format{48000, 2, 16, SampleEncoding::Integer};
        uint32_t bufferFrames = 4800;
        FormatConversion conversion = FormatConversion::Int16;
        uint16_t deviceFormatTag = 0;
    };

    struct Packet {
        uint32_t frames = 0;
        bool silent = false;
        bool discontinuity = false;
        // frames x frame size bytes; shorter data is padded with zeros.
        std::vector<uint8_t> bytes;
    };

    struct Call {
        std::string line;
        std::thread::id thread;
        korvel::os::ComApartment apartment = korvel::os::ComApartment::None;
    };

    ScriptedLoopbackBackend();
    ~ScriptedLoopbackBackend() override;

    // Everything below may be called from the test's thread while the layer is in use on
    // another.

    // What the next opens find.
    void setDevice(const Device& device);
    // Every open fails at `failure` until cleared with nullopt.
    void setOpenFailure(std::optional<LoopbackFailure> failure);
    void setSchedulerRefusals(bool registerFails, bool priorityFails);
    // Releases fail with `failure` (lost: the device went with them) until cleared.
    void setReleaseFailure(std::optional<LoopbackFailure> failure, bool lost = false);

    void pushPacket(const Packet& packet);
    // The next read fails (queued before the packets).
    void pushReadFailure(const LoopbackFailure& failure);
    // The open stream delivers no more: its next read, and every read after, is Lost. A
    // failure with a code is reported with the loss.
    void loseDevice(LossReason reason, LoopbackFailure failure = {LoopbackStep::ReadPacket, 0});

    // Waits until every pushed packet and read failure has been taken and no packet is held.
    bool waitUntilDrained(int timeoutMs);
    // Waits until `count` journal lines start with `prefix`.
    bool waitForJournal(const std::string& prefix, int timeoutMs, int count = 1);
    int count(const std::string& prefix) const;

    std::vector<std::string> journal() const;
    std::vector<Call> calls() const;
    // Frames released so far, in order of release.
    std::vector<uint32_t> releasedFrames() const;

    OpenResult open() override;
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName,
                                                   uint32_t* taskIndex) override;

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace korvel::audio_capture
