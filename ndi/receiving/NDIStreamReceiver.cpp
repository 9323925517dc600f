/*
 * Runs the optional worker thread of a stream receiver and keeps the handle, owner and lock of its
 * runtime instance. The worker calls receivingLoopImpl() until that returns false or a stop is
 * requested, with printStats() called between passes. Starting first joins any finished thread,
 * and stopping waits for the current pass to return.
 */
#include "ndi/receiving/NDIStreamReceiver.h"

#include <chrono>

#include "logging/Log.h"

namespace {

const char* const Tag = "korvel NDI";
constexpr float StatsIntervalSeconds = 5.0f;

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

NDIStreamReceiver::NDIStreamReceiver()
    : instanceLock(std::make_shared<korvel::os::SharedMutex>()) {}

NDIStreamReceiver::NDIStreamReceiver(void* const& receiver, const NDISource& source,
                                     const NDIReceiverSettings& settings)
    : source(source),
      settings(settings),
      receiver(receiver),
      instanceLock(std::make_shared<korvel::os::SharedMutex>()) {}

NDIStreamReceiver::~NDIStreamReceiver() {
    stopReceivingThread();
}

void NDIStreamReceiver::startReceiving() {
    startReceivingThread();
}

void NDIStreamReceiver::stopReceiving() {
    stopReceivingThread();
}

void NDIStreamReceiver::setReceiver(void* const& receiver) {
    this->receiver = receiver;
}

void NDIStreamReceiver::receivingLoop() {
    int64_t intervalStart = steadyNanoseconds();
    KORVEL_LOG(korvel::logging::Verbose, Tag, "'%s: Receiving loop start", source.name.c_str());
    while (running) {
        if (!receivingLoopImpl()) {
            running = false;
            break;
        }
        const int64_t now = steadyNanoseconds();
        // Checked only between passes: if passes end at 4.9 s and 5.1 s, the second one prints and
        // the next interval counts from there. A pass that blocks delays the statistics.
        const float elapsed = static_cast<float>(now - intervalStart) / 1e9f;
        if (elapsed > StatsIntervalSeconds) {
            printStats();
            intervalStart = now;
        }
    }
    KORVEL_LOG(korvel::logging::Verbose, Tag, "'%s: Receiving loop end", source.name.c_str());
}

// Without an override the loop ends after its first pass.
bool NDIStreamReceiver::receivingLoopImpl() {
    return false;
}

void NDIStreamReceiver::printStats() {}

std::shared_ptr<korvel::os::SharedMutex> NDIStreamReceiver::getInstanceLock() const {
    return instanceLock;
}

// Must not happen while someone holds or waits for the old lock, because holders of two different
// mutexes do not exclude each other.
void NDIStreamReceiver::setInstanceLock(std::shared_ptr<korvel::os::SharedMutex> lock) {
    instanceLock = std::move(lock);
}

void NDIStreamReceiver::setInstance(const std::shared_ptr<NDIReceiverInstance>& owner) {
    // This assignment can drop the last share of the previous instance and destroy it while
    // `receiver` still has its handle, hence the exclusive lock until setReceiver has run.
    instance = owner;
    setReceiver(owner ? owner->handle() : nullptr);
}

void NDIStreamReceiver::startReceivingThread() {
    if (isReceivingThreadRunning()) {
        KORVEL_LOG(korvel::logging::Verbose, Tag, "%s thread for '%s' already running",
                   toString(getStreamType()), source.name.c_str());
        return;
    }
    // A loop that ended by itself leaves a finished thread to join.
    stopReceivingThread();
    // Kept for the stop, which may run in the base destructor where the type is gone.
    threadTypeText = toString(getStreamType());
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Starting %s receiving thread for '%s' ...",
               threadTypeText, source.name.c_str());
    // The thread uses this object through the captured pointer, so it has to be joined before the
    // object goes.
    receivingWorker.start([this] { receivingLoop(); });
}

void NDIStreamReceiver::stopReceivingThread() {
    // Tests for a thread rather than a running loop, since a loop that ended by itself still needs
    // its join.
    if (!receivingWorker.hasThread()) {
        return;
    }
    receivingWorker.requestStop();
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Stopping %s receiving thread for '%s' ...",
               threadTypeText, source.name.c_str());
    // Waits for the pass in progress, so a caller holding the instance lock exclusively would
    // deadlock with a pass that waits in shareInstance().
    receivingWorker.join();
}

bool NDIStreamReceiver::isReceivingThreadRunning() const {
    return receivingWorker.isRunning();
}

std::shared_lock<korvel::os::SharedMutex> NDIStreamReceiver::shareInstance() const {
    return std::shared_lock<korvel::os::SharedMutex>(*instanceLock);
}
