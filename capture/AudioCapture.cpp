/*
 * Records the default playback device and hands the sound to a sender in full blocks. start()
 * builds the device objects through setup(), then runs captureLoop() on a worker thread, where
 * captureBlocks() copies packets into buffers taken from the sender's audio queue and commits each
 * once it is full. The `running` flag and the stop event together end the thread. stop() joins it
 * before releasing anything, because the thread uses the clients, the format and the sender
 * without further checks.
 */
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
using korvel::logging::Verbose;
using korvel::logging::Warning;

namespace {

constexpr const char* Tag = "korvel Capture";
constexpr const char* DeviceKind = "playback";
constexpr int64_t RequestedBufferDuration = 1000000;  // 100 ms in 100-ns units
// Bounds the wait in captureBlocks(), so `running` is read again at least once a second even if no
// event arrives.
constexpr int WaitTimeoutMs = 1000;

// Converts a float mix format to 16-bit PCM in place; other formats are kept
// and reported.
void coerceToInt16(WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.wBitsPerSample = 16;
    } else if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // An extensible format keeps its real sample type in SubFormat, so the tag alone does not
        // tell whether it is float.
        WAVEFORMATEXTENSIBLE* extensible = asExtensible(&format);
        if (!extensible || extensible->SubFormat != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            KORVEL_LOG(Error, Tag, "Don't know how to coerce mix format to int-16");
            return;
        }
        extensible->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        extensible->Samples.wValidBitsPerSample = 16;
        format.wBitsPerSample = 16;
    } else {
        KORVEL_LOG(Error, Tag,
                   "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x%08x to int-16",
                   static_cast<unsigned>(format.wFormatTag));
        return;
    }
    // Both sizes depend on the sample width and must follow it. Stereo at 48000 Hz gives 2 * 2 = 4
    // bytes a frame and 192000 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
}

}  // namespace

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
    // Comes first so that the thread has ended and the device objects are released while COM is
    // still initialised. It also clears what a failed start() left behind.
    stop();
    // Pairs the plug-in's initialisation of COM for the loading thread.
    korvel::os::coUninitialize();
}

// Builds the chain from the endpoint up to the capture client, anew for each start. It returns at
// the first step that fails; what was acquired by then stays until the next setup() or stop()
// resets it.
bool AudioCapture::setup() {
    std::shared_ptr<IDeviceEnumerator> enumerator;
    HRESULT hr = backend->createDeviceEnumerator(&enumerator);
    if (FAILED(hr)) {
        reportHResult(hr, "CoCreateInstance(MMDeviceEnumerator)");
        KORVEL_LOG(Error, Tag, "Failed to select default audio %s device", DeviceKind);
        return false;
    }

    // Dropped before the call, so a failure cannot leave the endpoint of an earlier setup in
    // place. The clients and the format below are treated alike.
    endpoint.reset();
    hr = enumerator->getDefaultAudioEndpoint(eRender, eConsole, &endpoint);
    if (FAILED(hr)) {
        reportHResult(hr, "IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        KORVEL_LOG(Error, Tag, "Failed to select default audio %s device", DeviceKind);
        return false;
    }

    DWORD state = 0;
    hr = endpoint->getState(&state);
    if (FAILED(hr)) {
        reportHResult(hr, "IMMDevice::GetState");
        return false;
    }
    if (state != DEVICE_STATE_ACTIVE) {
        KORVEL_LOG(Error, Tag, "Selected audio device is not active.");
        return false;
    }

    loopbackClient.reset();
    // Two clients are opened on the same endpoint. The first delivers the recorded sound; the
    // second is never written to or read from and serves only for its event, which wakes the
    // capture thread.
    hr = endpoint->activate(&loopbackClient);
    if (SUCCEEDED(hr)) {
        eventClient.reset();
        hr = endpoint->activate(&eventClient);
    }
    if (FAILED(hr)) {
        reportHResult(hr, "IMMDevice::Activate(IAudioClient)");
        return false;
    }

    mixFormat.reset();
    hr = loopbackClient->getMixFormat(&mixFormat);
    if (FAILED(hr) || !mixFormat) {
        // A call that succeeds without giving a format is reported as a null pointer, since its
        // own code would name no error.
        reportHResult(FAILED(hr) ? hr : E_POINTER, "AudioClient::GetMixFormat");
        return false;
    }
    // Has to precede both initialize calls, which take the changed format; captureBlocks() later
    // computes its byte sizes from it.
    coerceToInt16(*mixFormat);

    bufferDuration = RequestedBufferDuration;
    // The duration also determines the block size: captureBlocks() reads back the buffer length
    // granted here and makes its blocks that long.
    hr = loopbackClient->initialize(AUDCLNT_SHAREMODE_SHARED,
                                    AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                    bufferDuration, 0, mixFormat.get());
    if (SUCCEEDED(hr)) {
        hr = eventClient->initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, 0, 0,
            mixFormat.get());
    }
    if (FAILED(hr)) {
        reportHResult(hr, "AudioClient::Initialize");
        return false;
    }

    captureClient.reset();
    // The capture service can only be had from a client that is already initialised.
    hr = loopbackClient->getCaptureClient(&captureClient);
    if (FAILED(hr)) {
        reportHResult(hr, "AudioClient::GetService(IAudioCaptureClient)");
        return false;
    }
    return true;
}

bool AudioCapture::start(NDISender* target) {
    // While a capture is running, a second call succeeds without effect: `target` is ignored and
    // the present sender is kept.
    if (worker.isRunning()) {
        KORVEL_LOG(Debug, Tag, "Audio capturing already running");
        return true;
    }
    if (!target) {
        KORVEL_LOG(Error, Tag, "Cannot start audio capture: NDI sender is not set");
        return false;
    }
    if (worker.hasThread()) {
        // The thread ended by itself (a failed packet release): collect it and
        // what it used.
        stop();
    }
    if (!setup()) {
        KORVEL_LOG(Error, Tag, "Failed to set up audio capture");
        return false;
    }

    samplesReadyEvent = backend->createEvent();
    HRESULT hr = E_POINTER;
    if (samplesReadyEvent) {
        // An event-driven client refuses to start without its event, so this comes before
        // eventClient->start().
        hr = eventClient->setEventHandle(samplesReadyEvent);
        if (FAILED(hr)) {
            reportHResult(hr, "AudioClient::SetEventHandle");
        }
    }
    if (!samplesReadyEvent || FAILED(hr)) {
        KORVEL_LOG(Error, Tag, "Failed to setup audio capture event");
        KORVEL_LOG(Error, Tag, "Failed to set up audio capture");
        return false;
    }

    // Made before the thread starts, because the thread waits on it and stop() needs it to wake
    // the thread.
    stopEvent = backend->createEvent();
    if (!stopEvent) {
        KORVEL_LOG(Error, Tag, "Failed to setup stop capture event");
        KORVEL_LOG(Error, Tag, "Failed to set up audio capture");
        return false;
    }

    // The registration is for the calling thread; the capture thread keeps
    // its normal priority.
    DWORD taskIndex = 0;
    mmcssTask = backend->registerThread("Pro Audio", &taskIndex);
    // A missing task or priority is only logged; capturing works without it.
    if (!mmcssTask) {
        KORVEL_LOG(Warning, Tag, "Failed to setup audio capture task");
    } else if (!mmcssTask->setPriorityCritical()) {
        KORVEL_LOG(Warning, Tag, "Failed to upgrade priority to critical");
    }

    loopbackClient->start();
    eventClient->start();

    // Everything the thread reads must be in place before worker.start(), as captureBlocks() uses
    // `sender` unchecked.
    sender = target;
    // Empty if no shared_ptr owns the sender; the caller must then keep it alive until stop() has
    // returned.
    senderHold = target->weak_from_this().lock();
    sender->enableAudio(true);
    worker.start([this] { captureLoop(); });

    KORVEL_LOG(Debug, Tag, "Starting capturing %s device ...", DeviceKind);
    return true;
}

void AudioCapture::captureLoop() {
    KORVEL_LOG(Verbose, Tag, "Starting audio capturing (%u)",
               korvel::os::SystemInfo::currentThreadId());
    // Stays true if captureBlocks() throws, so the closing message is logged then as well. Only
    // its early false return suppresses it.
    bool closing = true;
    try {
        closing = captureBlocks();
    } catch (const std::exception& e) {
        // An exception must not leave the thread: it would end the process.
        KORVEL_LOG(Error, Tag, "%s", e.what());
    }
    // Covers the exits that did not clear the flag themselves, an exception and the early return,
    // so the ended thread does not pass for a running capture.
    running = false;
    if (closing) {
        KORVEL_LOG(Verbose, Tag, "Stopped audio capturing (%u)",
                   korvel::os::SystemInfo::currentThreadId());
    }
}

bool AudioCapture::captureBlocks() {
    const UINT32 frameBytes =
        static_cast<UINT32>(mixFormat->wBitsPerSample / 8) * mixFormat->nChannels;
    UINT32 bufferFrames = 0;
    HRESULT hr = loopbackClient->getBufferSize(&bufferFrames);
    if (FAILED(hr)) {
        reportHResult(hr, "AudioClient::GetBufferSize");
        return false;
    }
    // For 4800 frames of 16-bit stereo this is 4800 * 4 = 19200 bytes. With 0 the copy loop below
    // would never advance, hence the check in the drain loop.
    const uint64_t capacity = static_cast<uint64_t>(bufferFrames) * frameBytes;

    // The block being filled, held under its lock: the sender's audio thread may
    // still be sending it from a ring ago, and must not read it while it is written.
    struct LockedBlock {
        std::shared_ptr<AudioBuffer> buffer;
        void take(std::shared_ptr<AudioBuffer> next) {
            buffer = std::move(next);
            buffer->lock();
        }
        // Moving the pointer out leaves `buffer` empty. That tells writeIntoBlocks to fetch a new
        // block and keeps the destructor from unlocking a second time.
        std::shared_ptr<AudioBuffer> release() {
            buffer->unlock();
            return std::move(buffer);
        }
        // Reached with a block still held when capturing ends partway through one or an exception
        // passes; without this the buffer would stay locked for good.
        ~LockedBlock() {
            if (buffer) {
                buffer->unlock();
            }
        }
    } block;
    BYTE* memory = nullptr;
    uint64_t byteOffset = 0;

    // A block is handed over the moment it is full, and a packet that does
    // not fit continues in the next block, so no sound is dropped or held up.
    auto writeIntoBlocks = [&](const BYTE* data, uint64_t bytes, bool silent) {
        uint64_t done = 0;
        while (done < bytes) {
            if (!block.buffer) {
                byteOffset = 0;
                std::shared_ptr<AudioBuffer> next = sender->getAudioWriteBuffer();
                block.take(next ? std::move(next) : std::make_shared<AudioBuffer>());
                // Done for each block, since a buffer from the queue may have another size and a
                // new one has no memory yet.
                block.buffer->create(mixFormat->nSamplesPerSec, mixFormat->nChannels, bufferFrames,
                                     mixFormat->wBitsPerSample);
                memory = static_cast<BYTE*>(block.buffer->getBuffer());
            }
            // Takes what fits. With a capacity of 19200, an offset of 18000 and a packet of 1920
            // bytes, 1200 bytes complete this block and the other 720 open the next.
            const uint64_t copy = std::min(bytes - done, capacity - byteOffset);
            // The contents of a packet flagged silent are not to be used, so zeros are written and
            // the timing is kept.
            if (silent) {
                std::memset(memory + byteOffset, 0, copy);
            } else {
                std::memcpy(memory + byteOffset, data + done, copy);
            }
            byteOffset += copy;
            done += copy;
            if (byteOffset == capacity) {
                // Set while the lock is still held; release() then unlocks the block, so the
                // sender's thread can read it once committed.
                block.buffer->setSampleCount(bufferFrames);
                sender->commitAudioBuffer(block.release());
                memory = nullptr;
            }
        }
    };

    AutoResetEvent* waitEvents[] = {stopEvent.get(), samplesReadyEvent.get()};
    while (running) {
        // Gives the index of the event: 0 is stop, 1 is new samples. Any other result, such as a
        // timeout, goes back to the loop condition.
        const int signalled =
            AutoResetEvent::waitForAny({waitEvents[0], waitEvents[1]}, WaitTimeoutMs);
        if (signalled == 0) {
            running = false;
        } else if (signalled != 1) {
            continue;
        }
        if (!running) {
            break;
        }

        // Drain the loopback stream packet by packet.
        while (capacity > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = captureClient->getBuffer(&data, &frames, &flags);
            if (FAILED(hr)) {
                reportHResult(hr, "AudioCaptureClient::GetBuffer");
                // Other errors only end this round of draining, and the next event tries again.
                if (hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING) {
                    // The device (or the sound server) is gone for good: this capture has
                    // ended, and a new start sets up the device anew.
                    KORVEL_LOG(Error, Tag, "Audio capturing ended: the %s device was lost",
                               DeviceKind);
                    running = false;
                }
                break;
            }
            // This is a success code, so the FAILED test above does not catch it; it means the
            // stream is drained for now.
            if (hr == AUDCLNT_S_BUFFER_EMPTY) {
                break;
            }
            writeIntoBlocks(data, static_cast<uint64_t>(frames) * frameBytes,
                            (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
            // The packet's memory is valid only until this call, so the copy comes first. It must
            // be given back before the next one can be fetched.
            hr = captureClient->releaseBuffer(frames);
            if (FAILED(hr)) {
                reportHResult(hr, "AudioCaptureClient::ReleaseBuffer");
                KORVEL_LOG(Error, Tag, "Failed to release audio buffer");
                running = false;
                break;
            }
            if (!running) {
                break;
            }
        }
    }

    // A partly filled block is not sent.
    return true;
}

// May be called repeatedly or without a start, as the steps check what exists. The flag is cleared
// before the event is set, and the event spares the join a wait of up to a second.
void AudioCapture::stop() {
    worker.requestStop();
    if (stopEvent) {
        stopEvent->set();
    }
    if (worker.hasThread()) {
        // Raises the standard system error when called from the capture thread itself.
        worker.join();
        KORVEL_LOG(Verbose, Tag, "Audio capturing thread stopped ...");
    }
    if (sender) {
        // After the join, so no block can be committed once audio is switched off.
        sender->enableAudio(false);
    }
    if (loopbackClient) {
        loopbackClient->stop();
    }
    if (eventClient) {
        eventClient->stop();
    }
    stopEvent.reset();
    samplesReadyEvent.reset();
    mmcssTask.reset();

    mixFormat.reset();
    // Cleared before the hold, whose release may destroy the sender.
    sender = nullptr;
    senderHold.reset();
    captureClient.reset();
    endpoint.reset();
    loopbackClient.reset();
    eventClient.reset();
}
