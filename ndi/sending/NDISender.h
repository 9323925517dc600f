#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ndi/buffers/AudioBuffer.h"
#include "ndi/buffers/Buffer.h"
#include "ndi/buffers/BufferQueue.h"
#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/NDIRecords.h"
#include "ndi/core/WorkerThread.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/WindowsTypes.h"

class AudioFileOutput;

// The video queue every sender makes, and how many buffers a producer of a queue of
// `queueCapacity` slots fills in turn (getWriteBufferCount): one for each slot and two more,
// since past getWriteBuffer at most all but one slot wait in the queue while the sender holds
// two (the one it sends, and the one sent before, whose pixels the runtime may still read).
constexpr int NDISenderVideoQueueCapacity = 3;
constexpr int ndiSenderWriteBufferCount(int queueCapacity) {
    return queueCapacity + 2;
}

// One published NDI source: its send instance, the format of the video it sends, the
// queues producers hand frames through, and the video and audio sending threads.
// Exported: korvel_Capture drives the queued path through these members, and keeps
// the object alive (shared_from_this) while its threads use it, so that the host
// destroying the sender or shutting NDI down cannot pull it from under them.
class KORVEL_NDI_API NDISender : public std::enable_shared_from_this<NDISender> {
public:
    using VideoQueue = BufferQueue<std::shared_ptr<Buffer>>;
    using AudioQueue = BufferQueue<std::shared_ptr<AudioBuffer>>;

    // The id of the next sender; ids are never reused within a process run.
    static int32_t SenderCount;

    NDISender();
    ~NDISender();
    NDISender(const NDISender&) = delete;
    NDISender& operator=(const NDISender&) = delete;

    // ---- Creation and release ----
    bool createSender(const char* name);
    bool createSender(const char* name, const NDISenderSettings& settings,
                      const VideoDescription& description);
    bool createSender(const char* name, unsigned int width, unsigned int height, NDIFourCC fourCC);
    void releaseSender();
    void setMetadata(const char* xml) const;

    // ---- Format and queries ----
    int getId() const;
    const std::string& getName() const;
    const NDISenderSettings& getSettings() const;
    void setSettings(const NDISenderSettings& settings);
    const VideoDescription& getVideoDescription() const;
    void setVideoDescription(const VideoDescription& description);
    void setFrameRate(float fps);
    float getFrameRate() const;
    float getAspectRatio() const;
    void setProgressive(bool progressive);
    bool isProgressive() const;
    bool isVideoClocked() const;
    bool receiversConnected();
    // Any thread: a producer asks while the host may release the sender.
    int getConnectedReceiversCount();

    // ---- Video ----
    void enableSending(bool enable);
    bool isSendingEnabled() const;
    // Takes the next committed buffer (waiting for one) and sends it.
    bool sendData();
    // Sends one frame from the caller's memory, which with asynchronous sending must stay
    // valid until the next send, sync() or the sender's release.
    bool sendData(void* data, unsigned int width, unsigned int height, NDIFourCC fourCC);
    void sync() const;
    std::shared_ptr<Buffer> getWriteBuffer() const;
    // How many buffers a producer of the video queue fills in turn so that filling one never
    // waits for a buffer this sender still holds (only for a full queue).
    int getWriteBufferCount() const;
    void commitWriteBuffer(std::shared_ptr<Buffer> buffer);
    const std::shared_ptr<Buffer> getReadBuffer();
    const std::shared_ptr<VideoQueue> getBufferQueue() const;

    // ---- Audio ----
    void enableAudio(bool enable);
    bool isAudioEnabled() const;
    std::shared_ptr<AudioBuffer> getAudioWriteBuffer() const;
    void commitAudioBuffer(std::shared_ptr<AudioBuffer> buffer);

    // Records the audio sent from now on into "Pantoga_AudioCapture.wav" in the current
    // directory; the next stop of the audio thread finishes the file.
    void captureAudioToFile(WAVEFORMATEX* format);

private:
    void setDefaultMetadata();
    void replaceConnectionMetadata(const char* xml) const;
    void setupVideoFrame();
    bool checkVideoSetup(unsigned int width, unsigned int height, NDIFourCC fourCC);
    void createVideoBuffer();

    // The send step of both ways of sending; `async` tells how the frame went out. Rows are
    // `lineStride` bytes apart (0: packed).
    bool sendFrame(void* data, unsigned int width, unsigned int height, NDIFourCC fourCC,
                   unsigned int lineStride, bool& async);
    void startSendingThread();
    void stopSendingThread();
    void sendingLoop();
    // Unlocks the buffer sent last once the runtime no longer reads its pixels.
    void releaseSentBuffer() const;
    // Flushes the runtime and then releases the buffer sent last.
    void flushSentBuffer() const;

    bool isAudioThreadRunning() const;
    void startAudioThread();
    void stopAudioThread();
    void audioSendingLoop();

    int32_t id;
    std::atomic<int32_t> connectedReceivers;
    std::string name;
    NDISenderSettings settings;
    VideoDescription videoDescription;
    NDIlib_send_create_t createSettings;
    NDIlib_send_instance_t sendInstance;
    NDIlib_video_frame_v2_t videoFrame;
    std::shared_ptr<VideoQueue> videoQueue;
    NDIlib_audio_frame_interleaved_16s_t audioFrame;
    std::shared_ptr<AudioFileOutput> audioFile;
    std::atomic<bool> sendingThreadRunning;
    std::shared_ptr<std::thread> sendingThread;
    std::shared_ptr<AudioQueue> audioQueue;
    std::atomic<bool> audioThreadRunning;
    std::shared_ptr<std::thread> audioThread;
    // Start, stop and join the two threads beside their flags.
    WorkerThread sendingWorker{sendingThreadRunning, sendingThread};
    WorkerThread audioWorker{audioThreadRunning, audioThread};

    // Guards settings, videoDescription and videoFrame: the host may change the frame
    // rate while the sending thread sends.
    mutable std::mutex formatMutex;
    // Guards sendInstance between its release and getConnectedReceiversCount on another
    // thread (the capture asks whether receivers joined).
    mutable std::mutex instanceMutex;
    // The buffer whose pixels the runtime may still read (asynchronous sending), locked
    // by the thread that sent it until the next send or flush.
    mutable std::shared_ptr<Buffer> sentBuffer;
};
