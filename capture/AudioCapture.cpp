#include "capture/AudioCapture.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "logging/Log.h"
#include "ndi/buffers/AudioBuffer.h"
#include "ndi/sending/NDISender.h"
#include "platform/os/Com.h"
#include "platform/os/SystemInfo.h"

using namespace korvel::audio_capture;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Info;
using korvel::logging::Verbose;
using korvel::logging::Warning;

namespace {

constexpr const char* Tag = "korvel Capture";
constexpr const char* DeviceKind = "playback";

// The debug line of a failed step, for a step that names a call and a failure with a code.
void reportFailure(const LoopbackFailure& failure) {
    const char* call = reportedCall(failure.step);
    if (call && failure.code != 0) {
        reportHResult(failure.code, call);
    }
}

// Why the device could not be opened: the report, then the step's own error line.
void reportOpenFailure(const LoopbackFailure& failure) {
    reportFailure(failure);
    switch (failure.step) {
        case LoopbackStep::DeviceEnumerator:
        case LoopbackStep::DefaultDevice:
            KORVEL_LOG(Error, Tag, "Failed to select default audio %s device", DeviceKind);
            break;
        case LoopbackStep::DeviceInactive:
            KORVEL_LOG(Error, Tag, "Selected audio device is not active.");
            break;
        case LoopbackStep::SamplesEvent:
            KORVEL_LOG(Error, Tag, "Failed to setup audio capture event");
            break;
        case LoopbackStep::StopEvent:
            KORVEL_LOG(Error, Tag, "Failed to setup stop capture event");
            break;
        default:
            break;
    }
}

// A device format that could not be made 16-bit: the stream delivers the device's own.
void reportConversion(const OpenResult& opened) {
    if (opened.conversion == FormatConversion::UnknownSubFormat) {
        KORVEL_LOG(Error, Tag, "Don't know how to coerce mix format to int-16");
    } else if (opened.conversion == FormatConversion::UnknownFormatTag) {
        KORVEL_LOG(Error, Tag,
                   "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x%08x to int-16",
                   static_cast<unsigned>(opened.deviceFormatTag));
    }
}

}  // namespace

// Fills the block of the stream's format, held under its lock: the sender's audio thread may
// still be sending it from a ring ago, and must not read it while it is written. A block is
// handed over the moment it is full, and a packet that does not fit continues in the next
// block, so no sound is dropped or held up.
class AudioCapture::BlockFiller {
public:
    explicit BlockFiller(NDISender& sender) : sender(sender) {}
    ~BlockFiller() { drop(); }
    BlockFiller(const BlockFiller&) = delete;
    BlockFiller& operator=(const BlockFiller&) = delete;

    // A new stream's format; a block begun in another format is dropped.
    void setFormat(const AudioFormat& streamFormat, uint32_t blockFrames) {
        drop();
        format = streamFormat;
        frames = blockFrames;
        capacity = static_cast<uint64_t>(frames) * format.frameBytes();
    }

    void write(const LoopbackPacket& packet) {
        const uint64_t bytes = static_cast<uint64_t>(packet.frames) * format.frameBytes();
        uint64_t done = 0;
        while (done < bytes && capacity > 0) {
            if (!block) {
                take();
            }
            const uint64_t copy = std::min(bytes - done, capacity - byteOffset);
            if (packet.silent || !packet.samples) {
                std::memset(memory + byteOffset, 0, copy);
            } else {
                std::memcpy(memory + byteOffset, packet.samples + done, copy);
            }
            byteOffset += copy;
            done += copy;
            if (byteOffset == capacity) {
                block->setSampleCount(frames);
                block->unlock();
                sender.commitAudioBuffer(std::move(block));
                block.reset();
                memory = nullptr;
            }
        }
    }

    // A partly filled block is not sent.
    void drop() {
        if (block) {
            block->unlock();
            block.reset();
            memory = nullptr;
        }
    }

private:
    void take() {
        byteOffset = 0;
        std::shared_ptr<AudioBuffer> next = sender.getAudioWriteBuffer();
        block = next ? std::move(next) : std::make_shared<AudioBuffer>();
        block->lock();
        block->create(format.sampleRate, format.channels, frames, format.bitsPerSample);
        memory = static_cast<uint8_t*>(block->getBuffer());
    }

    NDISender& sender;
    AudioFormat format;
    uint32_t frames = 0;
    uint64_t capacity = 0;
    std::shared_ptr<AudioBuffer> block;
    uint8_t* memory = nullptr;
    uint64_t byteOffset = 0;
};

void reportHResult(HRESULT result, const char* what) {
    if (const char* name = loopbackErrorName(result)) {
        KORVEL_LOG(Debug, Tag, "%s failed with %s", what, name);
    } else {
        KORVEL_LOG(Debug, Tag, "%s failed with 0x%08x", what, static_cast<unsigned>(result));
    }
}

AudioCapture::AudioCapture() : AudioCapture(LoopbackBackend::createDefault()) {}

AudioCapture::AudioCapture(std::shared_ptr<LoopbackBackend> loopbackBackend)
    : backend(std::move(loopbackBackend)) {}

AudioCapture::~AudioCapture() {
    stop();
}

bool AudioCapture::start(NDISender* target) {
    if (worker.isRunning()) {
        KORVEL_LOG(Debug, Tag, "Audio capturing already running");
        return true;
    }
    if (!target) {
        KORVEL_LOG(Error, Tag, "Cannot start audio capture: NDI sender is not set");
        return false;
    }
    if (worker.hasThread()) {
        // The thread ended by itself (a failed packet release): collect it.
        stop();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        startup = Startup::Opening;
    }
    worker.start([this] { captureLoop(); });

    Startup opened;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return startup != Startup::Opening; });
        opened = startup;
    }
    if (opened != Startup::Opened) {
        // The thread has ended by itself, having said why.
        worker.requestStop();
        worker.join();
        KORVEL_LOG(Error, Tag, "Failed to set up audio capture");
        return false;
    }
    sender = target;
    senderHold = target->weak_from_this().lock();
    try {
        sender->enableAudio(true);
    } catch (...) {
        stop();
        throw;
    }
    {
        // The capture thread reads `sender` from here on.
        std::lock_guard<std::mutex> lock(mutex);
        startup = Startup::Capture;
    }
    changed.notify_all();
    KORVEL_LOG(Debug, Tag, "Starting capturing %s device ...", DeviceKind);
    return true;
}

void AudioCapture::stop() {
    worker.requestStop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (startup != Startup::Capture) {
            startup = Startup::Abandon;
        }
        if (stream) {
            stream->wake();
        }
    }
    changed.notify_all();
    if (worker.hasThread()) {
        // Raises the standard system error when called from the capture thread itself.
        worker.join();
        KORVEL_LOG(Verbose, Tag, "Audio capturing thread stopped ...");
        if (sender) {
            sender->enableAudio(false);
        }
    }
    sender = nullptr;
    senderHold.reset();
}

void AudioCapture::captureLoop() {
    // This thread's own apartment: the platform's audio objects are made, used and released
    // here, and nowhere else.
    const korvel::os::ComInitialization com(COINIT_MULTITHREADED);
    if (FAILED(com.result())) {
        reportHResult(com.result(), "CoInitializeEx");
    }
    if (!openFirst()) {
        running = false;
        return;
    }

    // The thread that waits for every packet is the one the scheduler raises.
    uint32_t taskIndex = 0;
    std::unique_ptr<ISchedulerTask> mmcssTask = backend->registerThread("Pro Audio", &taskIndex);
    if (!mmcssTask) {
        KORVEL_LOG(Warning, Tag, "Failed to setup audio capture task");
    } else if (!mmcssTask->setPriorityCritical()) {
        KORVEL_LOG(Warning, Tag, "Failed to upgrade priority to critical");
    }

    KORVEL_LOG(Verbose, Tag, "Starting audio capturing (%u)",
               korvel::os::SystemInfo::currentThreadId());
    try {
        BlockFiller blocks(*sender);
        blocks.setFormat(stream->format(), stream->bufferFrames());
        captureBlocks(blocks);
    } catch (const std::exception& e) {
        // An exception must not leave the thread: it would end the process.
        KORVEL_LOG(Error, Tag, "%s", e.what());
    }
    running = false;
    replaceStream(nullptr);
    mmcssTask.reset();
    KORVEL_LOG(Verbose, Tag, "Stopped audio capturing (%u)",
               korvel::os::SystemInfo::currentThreadId());
}

bool AudioCapture::openFirst() {
    OpenResult opened = backend->open();
    if (opened.stream) {
        reportConversion(opened);
    } else {
        reportOpenFailure(opened.failure);
    }
    std::unique_ptr<LoopbackStream> unused;
    bool capture = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = opened.stream != nullptr;
        stream = std::move(opened.stream);
        if (startup == Startup::Opening) {
            startup = ok ? Startup::Opened : Startup::Failed;
        }
        changed.notify_all();
        changed.wait(lock, [this] {
            return startup == Startup::Capture || startup == Startup::Abandon ||
                   startup == Startup::Failed;
        });
        capture = startup == Startup::Capture && stream;
        if (!capture) {
            unused = std::move(stream);
        }
    }
    // Closed here, outside the lock, like every stream of this thread.
    unused.reset();
    return capture;
}

void AudioCapture::captureBlocks(BlockFiller& blocks) {
    while (running) {
        const ReadResult read = stream->read(WaitTimeoutMs);
        if (!running) {
            break;
        }
        switch (read.status) {
            case ReadStatus::Frames: {
                blocks.write(read.packet);
                const ReleaseResult released = stream->release();
                if (released.released) {
                    break;
                }
                reportFailure(released.failure);
                if (released.lost) {
                    if (!reopen(LossReason::DeviceLost, blocks)) {
                        return;
                    }
                    break;
                }
                KORVEL_LOG(Error, Tag, "Failed to release audio buffer");
                return;
            }
            case ReadStatus::Timeout:
                break;
            case ReadStatus::Failed:
                // Only this read is lost: the next one waits for the next packet.
                reportFailure(read.failure);
                break;
            case ReadStatus::Lost:
                reportFailure(read.failure);
                if (!reopen(read.loss, blocks)) {
                    return;
                }
                break;
        }
    }
}

bool AudioCapture::reopen(LossReason loss, BlockFiller& blocks) {
    if (loss == LossReason::DefaultDeviceChanged) {
        KORVEL_LOG(Info, Tag, "The default %s device changed from %s: audio capturing follows it",
                   DeviceKind, stream->deviceName().c_str());
    } else {
        KORVEL_LOG(Warning, Tag,
                   "Audio capturing lost the %s device %s: opening the default %s device again",
                   DeviceKind, stream->deviceName().c_str(), DeviceKind);
    }
    blocks.drop();
    replaceStream(nullptr);

    // At once, then after a pause that doubles up to its bound. The first failure says why.
    int pauseMs = 0;
    bool reported = false;
    while (running) {
        if (pauseMs > 0 && !pause(pauseMs)) {
            return false;
        }
        OpenResult opened = backend->open();
        if (opened.stream) {
            reportConversion(opened);
            blocks.setFormat(opened.stream->format(), opened.stream->bufferFrames());
            KORVEL_LOG(Info, Tag, "Audio capturing continues on the %s device %s", DeviceKind,
                       opened.stream->deviceName().c_str());
            replaceStream(std::move(opened.stream));
            return true;
        }
        if (!reported) {
            reportOpenFailure(opened.failure);
            reported = true;
        }
        pauseMs = pauseMs == 0 ? FirstReopenPauseMs : std::min(pauseMs * 2, MaxReopenPauseMs);
    }
    return false;
}

bool AudioCapture::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return !changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running; });
}

void AudioCapture::replaceStream(std::unique_ptr<LoopbackStream> next) {
    std::unique_ptr<LoopbackStream> previous;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::move(stream);
        stream = std::move(next);
    }
    previous.reset();
}
