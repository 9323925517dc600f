/*
 * Sends video and audio to NDI receivers through one send instance, either from the caller's
 * thread or from two worker threads fed by queues. Producers fill a write buffer and commit it;
 * the worker locks the buffer while taking it from the queue and passes its memory to the runtime.
 * An asynchronous video send leaves the runtime reading that memory, so the buffer stays locked in
 * sentBuffer until the next send or a flush settles it, on the thread that locked it. formatMutex
 * guards the description, the settings and the video record, and instanceMutex guards the instance
 * against queries during creation and release. Both workers must have ended before the instance is
 * destroyed.
 */
#include "ndi/sending/NDISender.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <exception>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"
#include "ndi/sending/AudioFileOutput.h"
#include "platform/os/SystemInfo.h"

// Gives each sender its id: the constructor takes the current value and raises it by one.
int32_t NDISender::SenderCount = 0;

namespace {

constexpr const char* Tag = "korvel NDI";
constexpr int AudioQueueCapacity = 6;
// In seconds. The video loop turns its counts into rates with a literal 5.0, so the two values
// have to change together.
constexpr float StatisticsInterval = 5.0f;

// Announced by every send instance; receivers read it as the product description.
constexpr const char* ProductMetadata =
    "<ndi_product long_name=\"korvel NDI\"              short_name=\"korvel NDI\""
    "              manufacturer=\"korvel GmbH\"              version=\"1.000.000\""
    "              session=\"default\"              model_name=\"none\""
    "              serial=\"none\"/>";

unsigned int currentThreadNumber() {
    return korvel::os::SystemInfo::currentThreadId();
}

// The runtime's frame-rate numerator over 1000 for `fps`. A rate the host passes may be
// beyond what an int holds, where the plain conversion is undefined: it saturates, and
// NaN gives 0.
int frameRateNumerator(float fps) {
    // With the fixed denominator of 1000, 30 fps becomes 30000 / 1000, which keeps three decimals
    // of the rate.
    const float scaled = fps * 1000.0f;
    if (std::isnan(scaled)) {
        return 0;
    }
    // The bound is 2 to the power of 31 because a float cannot hold INT_MAX exactly. A rate of
    // 3000000 gives 3000000000 and ends up as INT_MAX.
    if (scaled >= 2147483648.0f) {
        return INT_MAX;
    }
    if (scaled <= -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(scaled);
}

// The runtime reads 2 bytes per sample of every channel: a block must be 16-bit and hold
// the samples it claims.
bool isSendable(const AudioBuffer& buffer) {
    // The first factor is widened so that the whole product is computed in 64 bits and cannot wrap
    // to a small number that would pass the test. 1024 samples of 2 channels need 4096 bytes.
    const uint64_t bytes =
        static_cast<uint64_t>(buffer.getSampleCount()) * buffer.getChannelCount() * sizeof(int16_t);
    return buffer.getBitsPerSample() == 16 && bytes <= buffer.getBufferSize();
}

float secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

NDISender::NDISender()
    : id(SenderCount++),
      connectedReceivers(0),
      name("NDI Stream"),
      settings(),
      videoDescription(),
      createSettings(),
      sendInstance(nullptr),
      videoFrame(),
      audioFrame(),
      sendingThreadRunning(false),
      audioThreadRunning(false) {
    createSettings.p_ndi_name = nullptr;
    createSettings.p_groups = nullptr;
    createSettings.clock_video = true;
    createSettings.clock_audio = true;
    // Zero makes NDI derive the picture's shape from its width and height, as for square pixels.
    videoFrame.picture_aspect_ratio = 0.0f;
    videoFrame.p_metadata = nullptr;
    videoFrame.timestamp = 0;
    audioFrame.sample_rate = 48000;
    audioFrame.no_channels = 2;
    audioFrame.no_samples = 0;
    // Set once: the audio loop rewrites the other values for each block but leaves the timecode to
    // the runtime.
    audioFrame.timecode = NDIlib_send_timecode_synthesize;
    audioFrame.reference_level = 0;
    audioFrame.p_data = nullptr;
    // No other thread knows the object yet; the lock keeps to the rule that setupVideoFrame() runs
    // with formatMutex held.
    std::lock_guard<std::mutex> guard(formatMutex);
    setupVideoFrame();
}

NDISender::~NDISender() {
    // Joins both workers, which use this object's members, before those members are destroyed.
    releaseSender();
}

// ---- Creation and release ----

bool NDISender::createSender(const char* senderName) {
    // A second call replaces the instance. The release also ends both workers and drops the
    // queues, so sending and audio have to be enabled again afterwards.
    if (sendInstance != nullptr) {
        releaseSender();
    }
    if (senderName != nullptr) {
        // Changed only after the old instance is gone, since createSettings still points into this
        // string. A null name keeps the current one.
        name = senderName;
    }
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        createSettings.p_ndi_name = name.c_str();
        createSettings.p_groups = nullptr;
        createSettings.clock_video = settings.clockVideo;
        // Audio is never paced by the runtime, whatever the constructor put here; blocks go out as
        // they are taken from the queue.
        createSettings.clock_audio = false;
    }
    {
        // Keeps getConnectedReceiversCount() from reading the handle while it is being replaced.
        std::lock_guard<std::mutex> guard(instanceMutex);
        sendInstance = NDIRuntime::api().NDIlib_send_create(&createSettings);
    }
    if (sendInstance == nullptr) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "Failed to create NDI sender '%s'",
                   senderName != nullptr ? senderName : name.c_str());
        return false;
    }
    // Connection metadata belongs to an instance, so it is announced anew for each one. Text given
    // to setMetadata() earlier is not carried over.
    setDefaultMetadata();
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        setupVideoFrame();
    }
    createVideoBuffer();
    return true;
}

bool NDISender::createSender(const char* senderName, const NDISenderSettings& newSettings,
                             const VideoDescription& description) {
    {
        // Stored first because createSender(name) reads the clock setting for the instance and
        // builds the video record from the description.
        std::lock_guard<std::mutex> guard(formatMutex);
        settings = newSettings;
        videoDescription = description;
    }
    return createSender(senderName);
}

bool NDISender::createSender(const char* senderName, unsigned int width, unsigned int height,
                             NDIFourCC fourCC) {
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        videoDescription.width = width;
        videoDescription.height = height;
        videoDescription.fourCC = fourCC;
    }
    return createSender(senderName);
}

void NDISender::releaseSender() {
    // The workers call the runtime with the instance, so both are joined before anything below
    // touches it.
    stopAudioThread();
    stopSendingThread();
    connectedReceivers = 0;
    if (sendInstance != nullptr) {
        // A frame sent from the caller's thread may still be held.
        flushSentBuffer();
        // Taken after the flush and held across the destroy and the reset, so a receiver query
        // sees either a live instance or null.
        std::lock_guard<std::mutex> guard(instanceMutex);
        NDIRuntime::api().NDIlib_send_destroy(sendInstance);
        sendInstance = nullptr;
    }
    // stopSendingThread() has already taken the queue, but a frame with a new format that was
    // still on its way may have made another through checkVideoSetup(). This drops that one.
    std::atomic_store(&videoQueue, std::shared_ptr<VideoQueue>());
    std::atomic_store(&audioQueue, std::shared_ptr<AudioQueue>());
}

void NDISender::setMetadata(const char* xml) const {
    replaceConnectionMetadata(xml);
}

void NDISender::setDefaultMetadata() {
    replaceConnectionMetadata(ProductMetadata);
}

// The runtime collects connection metadata, so the old entries are cleared before the new one is
// added; otherwise receivers would get both. Null only clears, and without an instance nothing
// happens.
void NDISender::replaceConnectionMetadata(const char* xml) const {
    if (sendInstance == nullptr) {
        return;
    }
    NDIRuntime::api().NDIlib_send_clear_connection_metadata(sendInstance);
    if (xml == nullptr) {
        return;
    }
    NDIlib_metadata_frame_t record;
    // Zero tells NDI that the text ends at its terminating null.
    record.length = 0;
    record.timecode = NDIlib_send_timecode_synthesize;
    // The runtime copies the text.
    record.p_data = const_cast<char*>(xml);
    NDIRuntime::api().NDIlib_send_add_connection_metadata(sendInstance, &record);
}

// ---- Format and queries ----

int NDISender::getId() const {
    return id;
}

const std::string& NDISender::getName() const {
    return name;
}

const NDISenderSettings& NDISender::getSettings() const {
    return settings;
}

void NDISender::setSettings(const NDISenderSettings& newSettings) {
    std::lock_guard<std::mutex> guard(formatMutex);
    // The values take effect at different times: async with the next frame, progressive when the
    // video record is next set up, clockVideo only when an instance is created. setProgressive()
    // changes the record at once.
    settings = newSettings;
}

const VideoDescription& NDISender::getVideoDescription() const {
    return videoDescription;
}

void NDISender::setVideoDescription(const VideoDescription& description) {
    std::lock_guard<std::mutex> guard(formatMutex);
    videoDescription = description;
    // Recomputes bytesPerPixel from the FourCC, so the value the caller put in the description is
    // not used.
    setupVideoFrame();
}

void NDISender::setFrameRate(float fps) {
    std::lock_guard<std::mutex> guard(formatMutex);
    videoDescription.frameRate = fps;
    // Only the rate is changed here; a full setupVideoFrame() would also clear the data pointer
    // and reset the stride.
    videoFrame.frame_rate_N = frameRateNumerator(fps);
    videoFrame.frame_rate_D = 1000;
}

float NDISender::getFrameRate() const {
    std::lock_guard<std::mutex> guard(formatMutex);
    return videoDescription.frameRate;
}

float NDISender::getAspectRatio() const {
    std::lock_guard<std::mutex> guard(formatMutex);
    return static_cast<float>(videoDescription.width) / static_cast<float>(videoDescription.height);
}

void NDISender::setProgressive(bool progressive) {
    std::lock_guard<std::mutex> guard(formatMutex);
    settings.progressive = progressive;
    videoFrame.frame_format_type =
        progressive ? NDIlib_frame_format_type_progressive : NDIlib_frame_format_type_interleaved;
}

bool NDISender::isProgressive() const {
    std::lock_guard<std::mutex> guard(formatMutex);
    return settings.progressive;
}

bool NDISender::isVideoClocked() const {
    std::lock_guard<std::mutex> guard(formatMutex);
    return settings.clockVideo;
}

bool NDISender::receiversConnected() {
    return getConnectedReceiversCount() > 0;
}

int NDISender::getConnectedReceiversCount() {
    // Holds off releaseSender(), so the instance cannot be destroyed during the query. The timeout
    // of 0 makes the query return at once, which keeps this lock short.
    std::lock_guard<std::mutex> guard(instanceMutex);
    connectedReceivers = 0;
    if (sendInstance == nullptr) {
        return 0;
    }
    const int count = NDIRuntime::api().NDIlib_send_get_no_connections(sendInstance, 0);
    connectedReceivers = count;
    return count;
}

// Called with formatMutex held.
void NDISender::setupVideoFrame() {
    videoDescription.bytesPerPixel = getBytesPerPixel(videoDescription.fourCC);
    videoFrame.xres = static_cast<int>(videoDescription.width);
    videoFrame.yres = static_cast<int>(videoDescription.height);
    videoFrame.FourCC = static_cast<NDIlib_FourCC_video_type_e>(videoDescription.fourCC);
    videoFrame.frame_rate_N = frameRateNumerator(videoDescription.frameRate);
    videoFrame.frame_rate_D = 1000;
    videoFrame.frame_format_type = settings.progressive ? NDIlib_frame_format_type_progressive
                                                        : NDIlib_frame_format_type_interleaved;
    videoFrame.timecode = NDIlib_send_timecode_synthesize;
    // The record describes only the format until sendFrame() fills in the pixels, so a record set
    // up anew never points at an earlier frame.
    videoFrame.p_data = nullptr;
    // Assumes rows without padding: 1920 pixels of 4 bytes give 7680. sendFrame() sets the stride
    // again for each frame, as a buffer's rows may be longer.
    videoFrame.line_stride_in_bytes =
        static_cast<int>(videoDescription.width * videoDescription.bytesPerPixel);
}

// Adapts the sender to the size and FourCC of the frame about to go out; true when something
// changed. It needs a live instance, which sendFrame() checks before calling.
bool NDISender::checkVideoSetup(unsigned int width, unsigned int height, NDIFourCC fourCC) {
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        if (width == videoDescription.width && height == videoDescription.height &&
            fourCC == videoDescription.fourCC) {
            return false;
        }
        KORVEL_LOG(korvel::logging::Verbose, Tag,
                   "Sender properties changed for '%s' %ux%u (%s) to %ux%u (%s)", name.c_str(),
                   videoDescription.width, videoDescription.height,
                   toString(videoDescription.fourCC), width, height, toString(fourCC));
        // The runtime may still be reading an asynchronous frame in the old format; a null frame
        // makes it finish before the record is changed.
        NDIRuntime::api().NDIlib_send_send_video_v2(sendInstance, nullptr);
        videoDescription.width = width;
        videoDescription.height = height;
        videoDescription.fourCC = fourCC;
        setupVideoFrame();
    }
    createVideoBuffer();
    return true;
}

void NDISender::createVideoBuffer() {
    // Two threads can both find no queue here. The exchange installs only the first one's queue
    // and the other is dropped, so producer and sending thread cannot end up with different
    // queues.
    if (!std::atomic_load(&videoQueue)) {
        std::shared_ptr<VideoQueue> created =
            std::make_shared<VideoQueue>(NDISenderVideoQueueCapacity);
        std::shared_ptr<VideoQueue> none;
        std::atomic_compare_exchange_strong(&videoQueue, &none, created);
    }
}

// ---- Video ----

void NDISender::enableSending(bool enable) {
    if (enable) {
        startSendingThread();
    } else {
        stopSendingThread();
    }
}

bool NDISender::isSendingEnabled() const {
    return sendingWorker.isRunning();
}

void NDISender::startSendingThread() {
    if (sendingWorker.isRunning()) {
        return;
    }
    // stopSendingThread() takes the queue away, so a restart needs a new one before the thread
    // first reads.
    createVideoBuffer();
    // A frame the caller's thread sent is held by that thread; the sending thread could
    // not release it.
    flushSentBuffer();
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Starting sending video for '%s' ...", name.c_str());
    sendingWorker.start([this] { sendingLoop(); });
}

void NDISender::stopSendingThread() {
    // The stop is requested before the queue is woken; otherwise the thread could wake up, find
    // itself still running and go back to reading.
    sendingWorker.requestStop();
    // Ended explicitly: a producer may hold the queue too, and the thread waiting in it
    // must wake up either way.
    if (std::shared_ptr<VideoQueue> queue =
            std::atomic_exchange(&videoQueue, std::shared_ptr<VideoQueue>())) {
        queue->stop();
    }
    if (sendingWorker.hasThread()) {
        KORVEL_LOG(korvel::logging::Verbose, Tag, "Stopping sending thread for '%s' ...",
                   name.c_str());
        // The thread uses the instance until it leaves its loop: join before the flush.
        sendingWorker.join();
        if (sendInstance != nullptr) {
            NDIRuntime::api().NDIlib_send_send_video_async_v2(sendInstance, nullptr);
        }
    }
}

void NDISender::sendingLoop() {
    uint32_t sent = 0;
    uint32_t notSent = 0;
    auto statisticsTime = std::chrono::steady_clock::now();
    while (sendingThreadRunning) {
        try {
            if (sendData()) {
                ++sent;
            } else {
                ++notSent;
            }
        } catch (const std::exception& exception) {
            const char* text = exception.what();
            KORVEL_LOG(korvel::logging::Error, Tag, "Failed to send frame for NDI sender %s: %s",
                       name.c_str(), text != nullptr ? text : "Unknown exception");
        }
        // The counts become rates per second: 150 frames in the interval are logged as 30.00. The
        // check follows each attempt, so a long wait for a buffer stretches the interval and makes
        // the rates approximate.
        if (secondsSince(statisticsTime) > StatisticsInterval) {
            KORVEL_LOG(korvel::logging::Debug, Tag,
                       "%s Video: Receivers: %u, Sending @ %1.2ffps): Sent: %1.2f, Not Sent: "
                       "%1.2f (Thread:%u)",
                       name.c_str(), static_cast<unsigned>(connectedReceivers.load()),
                       static_cast<double>(getFrameRate()), sent / 5.0, notSent / 5.0,
                       currentThreadNumber());
            sent = 0;
            notSent = 0;
            statisticsTime = std::chrono::steady_clock::now();
        }
    }
    // This thread took the lock of the buffer sent last, so it gives it back itself.
    flushSentBuffer();
}

// Takes the next queued buffer and sends it in the description's FourCC. Returns false when there
// was no buffer or it did not go out.
bool NDISender::sendData() {
    std::shared_ptr<VideoQueue> queue = std::atomic_load(&videoQueue);
    // The buffer is locked before its slot is given back, so the producer cannot refill
    // or re-create it from then until the runtime has let go of its pixels.
    auto take = [this](const std::shared_ptr<Buffer>& next) {
        // The lock is tried first because the wait in lock() may be long, and the producer could
        // itself be waiting for the buffer sent last.
        if (next && !next->tryLock()) {
            // Its producer still holds it: settle the frame before and let that buffer
            // go first, so this thread never waits while holding a buffer.
            flushSentBuffer();
            next->lock();
        }
    };
    std::shared_ptr<Buffer> buffer = queue ? queue->read(take) : std::shared_ptr<Buffer>();
    if (!buffer) {
        KORVEL_LOG(korvel::logging::Verbose, Tag, "No buffer ready for sending");
        // Without a next frame nothing else would settle the last one, and its producer would find
        // it locked for the whole pause.
        flushSentBuffer();
        return false;
    }
    // The callback has already locked the buffer; adopting that lock unlocks it on every way out,
    // also after an exception.
    std::unique_lock<Buffer> bufferLock(*buffer, std::adopt_lock);
    uint32_t bytesPerPixel;
    NDIFourCC fourCC;
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        bytesPerPixel = videoDescription.bytesPerPixel;
        fourCC = videoDescription.fourCC;
    }
    // A buffer's rows may be longer than its picture (a display's padded rows): they go as
    // they are, with the picture's width.
    const auto stride = static_cast<unsigned int>(buffer->getStride());
    auto width = static_cast<unsigned int>(buffer->getWidth());
    // A missing width, or one that does not fit in a row, is replaced by what the row holds: a
    // stride of 7680 at 4 bytes gives 1920. A width of 1900 needs 7600 bytes and stays, with the
    // remaining 80 as padding. The product is 64-bit so that a huge width cannot wrap and pass.
    if (width == 0 || static_cast<uint64_t>(width) * bytesPerPixel > stride) {
        width = stride / bytesPerPixel;
    }
    bool async = false;
    const bool sent =
        sendFrame(buffer->getBuffer(), width, static_cast<unsigned int>(buffer->getHeight()),
                  fourCC, stride, async);
    // After a synchronous send the runtime is done with the pixels, so the lock simply ends with
    // this function. sentBuffer is free to take the new buffer because sendFrame() has released
    // the one before.
    if (sent && async) {
        // Unlocked by the next send or flush.
        bufferLock.release();
        sentBuffer = std::move(buffer);
    }
    return sent;
}

bool NDISender::sendData(void* data, unsigned int width, unsigned int height, NDIFourCC fourCC) {
    bool async = false;
    // A stride of 0 stands for rows without padding. With asynchronous sending the caller's memory
    // must stay valid and unchanged until the next send or sync(), since no buffer lock protects
    // it.
    return sendFrame(data, width, height, fourCC, 0, async);
}

bool NDISender::sendFrame(void* data, unsigned int width, unsigned int height, NDIFourCC fourCC,
                          unsigned int lineStride, bool& async) {
    // Whenever no frame goes out, the frame before is settled as well, so a producer
    // waiting for the buffer sent last is never held up by a pause in sending.
    if (sendInstance == nullptr) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Cannot send data for '{%s}': NDI sender not set up", name.c_str());
        flushSentBuffer();
        return false;
    }
    // Asked for each frame, so that no frame is processed while nobody receives. The stored count
    // also serves the statistics line.
    connectedReceivers = NDIRuntime::api().NDIlib_send_get_no_connections(sendInstance, 0);
    if (connectedReceivers <= 0) {
        flushSentBuffer();
        return false;
    }
    if (data == nullptr || width == 0 || height == 0) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Cannot send image for '{%s}': Invalid data passed (data available:%s, "
                   "width:%u, height:%u)",
                   name.c_str(), toYesNo(data != nullptr), width, height);
        flushSentBuffer();
        return false;
    }
    // The runtime would read a frame of any other code in that code's own layout, past the
    // caller's memory.
    if (!isKnownFourCC(fourCC)) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Cannot send image for '{%s}': Unsupported FourCC %s (0x%08x)", name.c_str(),
                   toString(fourCC), static_cast<unsigned int>(fourCC));
        flushSentBuffer();
        return false;
    }
    // Must come before the data pointer is set: on a change of format setupVideoFrame() clears it.
    checkVideoSetup(width, height, fourCC);
    {
        std::lock_guard<std::mutex> guard(formatMutex);
        videoFrame.p_data = static_cast<uint8_t*>(data);
        videoFrame.line_stride_in_bytes =
            lineStride != 0
                ? static_cast<int>(lineStride)
                : static_cast<int>(videoDescription.width * videoDescription.bytesPerPixel);
        // Read under the lock and handed back, so the caller keeps or frees its buffer by the mode
        // really used, even if the settings change right after.
        async = settings.async;
        if (async) {
            NDIRuntime::api().NDIlib_send_send_video_async_v2(sendInstance, &videoFrame);
        } else {
            NDIRuntime::api().NDIlib_send_send_video_v2(sendInstance, &videoFrame);
        }
    }
    // Any send settles the frame before it: its buffer is free again.
    releaseSentBuffer();
    return true;
}

void NDISender::releaseSentBuffer() const {
    if (sentBuffer) {
        // Has to run on the thread that locked the buffer, and only once the runtime no longer
        // reads its pixels.
        sentBuffer->unlock();
        sentBuffer.reset();
    }
}

void NDISender::flushSentBuffer() const {
    if (!sentBuffer) {
        return;
    }
    if (sendInstance != nullptr) {
        // A null frame waits until the runtime has let go of the last asynchronous one; unlocking
        // earlier would let a producer overwrite pixels still being read.
        NDIRuntime::api().NDIlib_send_send_video_async_v2(sendInstance, nullptr);
    }
    releaseSentBuffer();
}

// For callers that send their own memory asynchronously: once this returns, the runtime has
// finished with the last frame and the memory can be reused.
void NDISender::sync() const {
    if (sendInstance == nullptr) {
        return;
    }
    NDIRuntime::api().NDIlib_send_send_video_async_v2(sendInstance, nullptr);
    // While the sending thread runs, the held buffer is that thread's to release.
    if (!sendingThreadRunning) {
        releaseSentBuffer();
    }
}

std::shared_ptr<Buffer> NDISender::getWriteBuffer() const {
    // The local copy keeps the queue alive during the call, even if stopSendingThread() takes it
    // away meanwhile. The result is null while there is no queue.
    std::shared_ptr<VideoQueue> queue = std::atomic_load(&videoQueue);
    return queue ? queue->getWriteBuffer() : std::shared_ptr<Buffer>();
}

int NDISender::getWriteBufferCount() const {
    std::shared_ptr<VideoQueue> queue = std::atomic_load(&videoQueue);
    // Without a queue the count is worked out from the capacity that createVideoBuffer() would
    // use, so the answer is the same before and after the queue is made.
    return ndiSenderWriteBufferCount(queue ? queue->getCapacity() : NDISenderVideoQueueCapacity);
}

void NDISender::commitWriteBuffer(std::shared_ptr<Buffer> buffer) {
    // A buffer committed after the queue was taken away is dropped without notice.
    if (std::shared_ptr<VideoQueue> queue = std::atomic_load(&videoQueue)) {
        queue->commit(std::move(buffer));
    }
}

const std::shared_ptr<Buffer> NDISender::getReadBuffer() {
    std::shared_ptr<VideoQueue> queue = std::atomic_load(&videoQueue);
    // No callback is passed, so unlike in sendData() nothing here locks the buffer for the caller.
    return queue ? queue->read() : std::shared_ptr<Buffer>();
}

const std::shared_ptr<NDISender::VideoQueue> NDISender::getBufferQueue() const {
    return std::atomic_load(&videoQueue);
}

// ---- Audio ----

void NDISender::enableAudio(bool enable) {
    if (enable) {
        startAudioThread();
    } else {
        stopAudioThread();
    }
}

bool NDISender::isAudioEnabled() const {
    return audioThreadRunning;
}

bool NDISender::isAudioThreadRunning() const {
    return audioThreadRunning;
}

void NDISender::startAudioThread() {
    if (audioWorker.isRunning()) {
        return;
    }
    // The audio queue is made only here, so getAudioWriteBuffer() returns null until audio has
    // been enabled.
    if (!std::atomic_load(&audioQueue)) {
        std::atomic_store(&audioQueue, std::make_shared<AudioQueue>(AudioQueueCapacity));
    }
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Starting sending audio for '%s' ...", name.c_str());
    audioWorker.start([this] { audioSendingLoop(); });
}

void NDISender::stopAudioThread() {
    // Same order as for video: request the stop, take and wake the queue, then join.
    audioWorker.requestStop();
    if (std::shared_ptr<AudioQueue> queue =
            std::atomic_exchange(&audioQueue, std::shared_ptr<AudioQueue>())) {
        queue->stop();
    }
    if (audioWorker.hasThread()) {
        KORVEL_LOG(korvel::logging::Verbose, Tag, "Stopping sending audio for '%s' ...",
                   name.c_str());
        if (sendInstance != nullptr) {
            NDIRuntime::api().NDIlib_util_send_send_audio_interleaved_16s(sendInstance, nullptr);
        }
        audioWorker.join();
    }
    // Only now: the thread that writes the file has ended.
    if (std::shared_ptr<AudioFileOutput> file = std::atomic_load(&audioFile)) {
        file->stop();
    }
}

void NDISender::audioSendingLoop() {
    uint32_t framesSent = 0;
    auto statisticsTime = std::chrono::steady_clock::now();
    // A producer that commits unsendable blocks commits them all: reported once per run.
    bool refusing = false;
    while (audioThreadRunning) {
        std::shared_ptr<AudioQueue> queue = std::atomic_load(&audioQueue);
        // Locked before its slot is given back and until it is sent: a producer filling
        // under the lock cannot overwrite samples being sent.
        std::shared_ptr<AudioBuffer> buffer =
            queue ? queue->read([](const std::shared_ptr<AudioBuffer>& next) {
                if (next) {
                    next->lock();
                }
            })
                  : std::shared_ptr<AudioBuffer>();
        if (!buffer) {
            KORVEL_LOG(korvel::logging::Verbose, Tag, "No audio buffer ready for sending");
            continue;
        }
        // Ends with each pass of the loop, also on the continue paths, so a block that is skipped
        // goes back to its producer unlocked.
        std::unique_lock<AudioBuffer> bufferLock(*buffer, std::adopt_lock);
        if (buffer->getBuffer() == nullptr) {
            KORVEL_LOG(korvel::logging::Verbose, Tag, "No audio buffer ready for sending");
            continue;
        }
        if (sendInstance == nullptr) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Cannot send data for '{%s}': NDI sender not set up", name.c_str());
            continue;
        }
        connectedReceivers = NDIRuntime::api().NDIlib_send_get_no_connections(sendInstance, 0);
        // Comes before the file output, so a block that arrives while nobody is connected is
        // neither recorded nor sent.
        if (connectedReceivers <= 0) {
            continue;
        }
        if (!isSendable(*buffer)) {
            if (!refusing) {
                KORVEL_LOG(korvel::logging::Error, Tag,
                           "Cannot send audio for '{%s}': Invalid block (bits per sample:%u, "
                           "channels:%u, samples:%u, bytes:%u)",
                           name.c_str(), buffer->getBitsPerSample(), buffer->getChannelCount(),
                           buffer->getSampleCount(), buffer->getBufferSize());
            }
            refusing = true;
            continue;
        }
        // A sendable block ends the run, so the next bad block is logged again.
        refusing = false;
        if (std::shared_ptr<AudioFileOutput> file = std::atomic_load(&audioFile)) {
            // A short write is logged by the output; the frame is sent either way.
            file->write(static_cast<const char*>(buffer->getBuffer()),
                        static_cast<long>(buffer->getDataSize()));
        }
        // Filled in from each block, so rate, channels and length may differ from one block to the
        // next. After the constructor only this thread touches the record, which is why it has no
        // lock.
        audioFrame.sample_rate = static_cast<int>(buffer->getSampleRate());
        audioFrame.no_channels = static_cast<int>(buffer->getChannelCount());
        audioFrame.no_samples = static_cast<int>(buffer->getSampleCount());
        audioFrame.reference_level = 0;
        audioFrame.p_data = static_cast<int16_t*>(buffer->getBuffer());
        NDIRuntime::api().NDIlib_util_send_send_audio_interleaved_16s(sendInstance, &audioFrame);
        ++framesSent;
        if (secondsSince(statisticsTime) > StatisticsInterval) {
            KORVEL_LOG(korvel::logging::Verbose, Tag, "%s Audio: Sent frames: %u (Thread: %u)",
                       name.c_str(), framesSent, currentThreadNumber());
            framesSent = 0;
            statisticsTime = std::chrono::steady_clock::now();
        }
    }
}

std::shared_ptr<AudioBuffer> NDISender::getAudioWriteBuffer() const {
    std::shared_ptr<AudioQueue> queue = std::atomic_load(&audioQueue);
    return queue ? queue->getWriteBuffer() : std::shared_ptr<AudioBuffer>();
}

void NDISender::commitAudioBuffer(std::shared_ptr<AudioBuffer> buffer) {
    if (std::shared_ptr<AudioQueue> queue = std::atomic_load(&audioQueue)) {
        queue->commit(std::move(buffer));
    }
}

// Starts recording the audio that the loop sends. The name is fixed and relative, so the file
// lands in the working directory and a new capture replaces the one before.
void NDISender::captureAudioToFile(WAVEFORMATEX* format) {
    std::shared_ptr<AudioFileOutput> file = std::atomic_load(&audioFile);
    if (!file) {
        file = std::make_shared<AudioFileOutput>();
        // The audio thread may see the output before start() has run. Its writes return 0 until
        // the file is open, and start() holds the output's mutex until the header is done, so no
        // samples land ahead of it.
        std::atomic_store(&audioFile, file);
    }
    wchar_t fileName[] = L"Pantoga_AudioCapture.wav";
    if (!file->start(fileName, format)) {
        // Dropping the output makes the audio thread go on without recording. If it is in the
        // middle of a write, its own pointer keeps the object alive until that ends.
        std::atomic_store(&audioFile, std::shared_ptr<AudioFileOutput>());
    }
}
