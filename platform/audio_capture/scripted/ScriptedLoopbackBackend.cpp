#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace korvel::audio_capture {

struct ScriptedLoopbackBackend::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Device device;
    std::optional<LoopbackFailure> openFailure;
    bool registerFails = false;
    bool priorityFails = false;
    std::optional<LoopbackFailure> releaseFailure;
    bool releaseLost = false;

    std::deque<Packet> packets;
    std::deque<LoopbackFailure> readFailures;
    // The stream the latest open made: losses and wakes go to it.
    int openStream = 0;
    int streams = 0;
    std::optional<std::pair<LossReason, LoopbackFailure>> loss;
    bool woken = false;
    bool packetHeld = false;
    std::vector<uint8_t> heldBytes;

    std::vector<Call> calls;
    std::vector<uint32_t> released;

    // With the mutex held.
    void note(std::string line) {
        calls.push_back(
            Call{std::move(line), std::this_thread::get_id(), korvel::os::comApartmentOfThread()});
        changed.notify_all();
    }
};

namespace {

using State = ScriptedLoopbackBackend::State;

class ScriptedStream : public LoopbackStream {
public:
    ScriptedStream(std::shared_ptr<State> state, int number,
                   const ScriptedLoopbackBackend::Device& device)
        : state(std::move(state)), number(number), device(device) {}

    ~ScriptedStream() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->packetHeld = false;
        state->note("close");
    }

    const AudioFormat& format() const override { return device.format; }
    uint32_t bufferFrames() const override { return device.bufferFrames; }
    const std::string& deviceName() const override { return device.name; }

    ReadResult read(int timeoutMs) override {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->note("read");
        ReadResult result;
        if (state->packetHeld) {
            result.status = ReadStatus::Failed;
            result.failure = {LoopbackStep::ReadPacket, E_FAIL};
            return result;
        }
        state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return lost() || state->woken || !state->readFailures.empty() ||
                   !state->packets.empty();
        });
        state->woken = false;
        if (lost()) {
            result.status = ReadStatus::Lost;
            result.loss = state->loss->first;
            result.failure = state->loss->second;
        } else if (!state->readFailures.empty()) {
            result.status = ReadStatus::Failed;
            result.failure = state->readFailures.front();
            state->readFailures.pop_front();
            state->changed.notify_all();
        } else if (!state->packets.empty()) {
            const ScriptedLoopbackBackend::Packet& packet = state->packets.front();
            state->heldBytes = packet.bytes;
            state->heldBytes.resize(static_cast<size_t>(packet.frames) * device.format.frameBytes(),
                                    0);
            state->packetHeld = true;
            result.status = ReadStatus::Frames;
            result.packet.samples = state->heldBytes.data();
            result.packet.frames = packet.frames;
            result.packet.silent = packet.silent;
            result.packet.discontinuity = packet.discontinuity;
        }
        return result;
    }

    ReleaseResult release() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        ReleaseResult result;
        const uint32_t frames = state->packetHeld ? state->packets.front().frames : 0;
        state->note("release " + std::to_string(frames));
        if (state->releaseFailure) {
            result.released = false;
            result.lost = state->releaseLost;
            result.failure = *state->releaseFailure;
            return result;
        }
        if (state->packetHeld) {
            state->packetHeld = false;
            state->packets.pop_front();
            state->released.push_back(frames);
            state->changed.notify_all();
        }
        return result;
    }

    void wake() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->openStream == number) {
            state->woken = true;
            state->changed.notify_all();
        }
    }

private:
    // With the mutex held: a loss is for the stream that was open when it was scripted.
    bool lost() const { return state->loss && state->openStream == number; }

    std::shared_ptr<State> state;
    int number;
    ScriptedLoopbackBackend::Device device;
};

class ScriptedSchedulerTask : public ISchedulerTask {
public:
    explicit ScriptedSchedulerTask(std::shared_ptr<State> state) : state(std::move(state)) {}

    // Destroying the task is what ends the registration, so this line shows when the caller let it
    // go.
    ~ScriptedSchedulerTask() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note("scheduler.revert");
    }

    bool setPriorityCritical() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->note("scheduler.setPriorityCritical");
        return !state->priorityFails;
    }

private:
    std::shared_ptr<State> state;
};

}  // namespace

ScriptedLoopbackBackend::ScriptedLoopbackBackend() : state(std::make_shared<State>()) {}

ScriptedLoopbackBackend::~ScriptedLoopbackBackend() = default;

void ScriptedLoopbackBackend::setDevice(const Device& device) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->device = device;
}

void ScriptedLoopbackBackend::setOpenFailure(std::optional<LoopbackFailure> failure) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->openFailure = failure;
}

void ScriptedLoopbackBackend::setSchedulerRefusals(bool registerFails, bool priorityFails) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->registerFails = registerFails;
    state->priorityFails = priorityFails;
}

void ScriptedLoopbackBackend::setReleaseFailure(std::optional<LoopbackFailure> failure, bool lost) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->releaseFailure = failure;
    state->releaseLost = lost;
}

void ScriptedLoopbackBackend::pushPacket(const Packet& packet) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->packets.push_back(packet);
    state->changed.notify_all();
}

void ScriptedLoopbackBackend::pushReadFailure(const LoopbackFailure& failure) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->readFailures.push_back(failure);
    state->changed.notify_all();
}

void ScriptedLoopbackBackend::loseDevice(LossReason reason, LoopbackFailure failure) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->loss = std::make_pair(reason, failure);
    state->changed.notify_all();
}

bool ScriptedLoopbackBackend::waitUntilDrained(int timeoutMs) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return state->packets.empty() && !state->packetHeld && state->readFailures.empty();
    });
}

bool ScriptedLoopbackBackend::waitForJournal(const std::string& prefix, int timeoutMs, int wanted) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int found = 0;
        for (const Call& call : state->calls) {
            found += call.line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return found >= wanted;
    });
}

int ScriptedLoopbackBackend::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    int found = 0;
    for (const Call& call : state->calls) {
        found += call.line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return found;
}

std::vector<std::string> ScriptedLoopbackBackend::journal() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    std::vector<std::string> lines;
    for (const Call& call : state->calls) {
        lines.push_back(call.line);
    }
    return lines;
}

std::vector<ScriptedLoopbackBackend::Call> ScriptedLoopbackBackend::calls() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->calls;
}

std::vector<uint32_t> ScriptedLoopbackBackend::releasedFrames() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->released;
}

OpenResult ScriptedLoopbackBackend::open() {
    std::lock_guard<std::mutex> lock(state->mutex);
    OpenResult result;
    if (state->openFailure) {
        state->note("open failed");
        result.failure = *state->openFailure;
        return result;
    }
    state->note("open " + state->device.name);
    const int number = ++state->streams;
    state->openStream = number;
    // A new stream starts on a device that plays.
    state->loss.reset();
    state->woken = false;
    result.stream = std::make_unique<ScriptedStream>(state, number, state->device);
    result.conversion = state->device.conversion;
    result.deviceFormatTag = state->device.deviceFormatTag;
    return result;
}

std::unique_ptr<ISchedulerTask> ScriptedLoopbackBackend::registerThread(const char* taskName,
                                                                        uint32_t* taskIndex) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->note(std::string("scheduler.register ") + (taskName ? taskName : "") + " index " +
                std::to_string(taskIndex ? *taskIndex : 0));
    if (state->registerFails) {
        return nullptr;
    }
    return std::make_unique<ScriptedSchedulerTask>(state);
}

}  // namespace korvel::audio_capture
