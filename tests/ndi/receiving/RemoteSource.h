#pragma once

// The remote side and the host's render thread, for tests of received video: real senders
// of the in-process runtime published with its own NDIlib_send_* calls, the pattern their
// frames carry, and the texture-update events issued through a callback address.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace korvel::test {

// A published sender standing for the remote source.
class RemoteSender {
public:
    explicit RemoteSender(const std::string& name);
    ~RemoteSender();
    RemoteSender(const RemoteSender&) = delete;
    RemoteSender& operator=(const RemoteSender&) = delete;

    NDISourceInfo sourceInfo() const;
    const std::string& fullName() const { return publishedName; }
    NDIlib_send_instance_t instance() const { return sendInstance; }
    ndi_runtime_test::SenderInfo info() const;
    bool waitForConnection(int timeoutMs = 2000) const;

    // Sends one frame whose bytes are patternByte(seed, row, byte in row).
    void sendFrame(int width, int height, NDIlib_FourCC_video_type_e fourCC, uint32_t seed,
                   int frameRateN = 60, int frameRateD = 1);

    // Sends one frame of planar float silence.
    void sendAudio(int sampleRate, int channels, int samples);

private:
    NDIlib_send_instance_t sendInstance = nullptr;
    std::string publishedName;
    std::string urlAddress;
    std::vector<uint8_t> framePixels;
    std::vector<float> frameSamples;
};

// The pattern of a test frame: byte c of row r is 7c + 13r + 31 seed (mod 256), so the
// seed moves it from frame to frame and can be read back from the first byte.
uint8_t patternByte(uint32_t seed, uint32_t row, uint32_t column);
void fillPattern(uint8_t* pixels, int rowBytes, int rows, int stride, uint32_t seed);
// Rows that differ from the pattern (0: the frame is exact).
int patternMismatches(const uint8_t* pixels, int rowBytes, int rows, int stride, uint32_t seed);
uint32_t patternSeed(const uint8_t* pixels);
int bytesPerPixelOf(NDIlib_FourCC_video_type_e fourCC);

// The host's texture-update events, with a version 1 or version 2 record.
class TextureEvents {
public:
    TextureEvents(int version, TextureUpdateCallback callback);
    // The record's texture data field after the begin event; it starts as `initial`.
    void* begin(int32_t id, uint32_t width, uint32_t height, void* initial = nullptr,
                uint32_t bitsPerPixel = 32);
    void end(int32_t id, void* texData);
    // One begin/end pair; `copy` sees the pixels between the two, as the host copies.
    void* update(int32_t id, uint32_t width, uint32_t height,
                 const std::function<void(const uint8_t*)>& copy = {});
    int version() const { return recordVersion; }

private:
    int recordVersion;
    TextureUpdateCallback callback;
};

// The newest runtime receiver instance created for a source name.
ndi_runtime_test::ReceiverInfo newestReceiver(const std::string& name);
// Waits until the instance has `count` video frames queued.
bool waitForQueuedVideo(NDIlib_recv_instance_t instance, int count, int timeoutMs = 2000);
int countJournal(const std::string& function);

}  // namespace korvel::test
