/*
 * Supplies both ends of the video tests: a sender that publishes frames with a computable byte
 * pattern, and begin/end texture events fired at a callback as a render thread would. One seed
 * determines every pattern byte, so a test can check received pixels without keeping the sent
 * ones. The polling helpers let a test wait until a frame is queued before it issues the events
 * that fetch it.
 */
#include "tests/ndi/receiving/RemoteSource.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/WaitUntil.h"

namespace korvel::test {

namespace {

// Every row of the pattern is the base row 7c shifted by an offset: 256 rows cover all.
const std::vector<uint8_t>& patternRow(uint32_t offset) {
    // Rows up to 7680 bytes come from this table; callers compute longer ones byte by byte. The
    // static is initialised once even when a sending thread and the test thread arrive together.
    constexpr size_t MaxRowBytes = 1920 * 4;
    static const std::vector<std::vector<uint8_t>> rows = [] {
        std::vector<std::vector<uint8_t>> all(256, std::vector<uint8_t>(MaxRowBytes));
        for (uint32_t o = 0; o < 256; ++o) {
            for (size_t c = 0; c < MaxRowBytes; ++c) {
                all[o][c] = static_cast<uint8_t>(c * 7u + o);
            }
        }
        return all;
    }();
    return rows[offset & 0xffu];
}

uint32_t rowOffset(uint32_t seed, uint32_t row) {
    // Unsigned wrap-around is harmless, since only the low byte counts. Seed 2, row 3 gives 39 +
    // 62 = 101, so column 1 holds 108.
    return row * 13u + seed * 31u;
}

}  // namespace

uint8_t patternByte(uint32_t seed, uint32_t row, uint32_t column) {
    return static_cast<uint8_t>(column * 7u + rowOffset(seed, row));
}

// Writes only rowBytes of each stride, so padding between rows keeps what the caller put there.
void fillPattern(uint8_t* pixels, int rowBytes, int rows, int stride, uint32_t seed) {
    for (int row = 0; row < rows; ++row) {
        uint8_t* line = pixels + static_cast<size_t>(row) * stride;
        if (static_cast<size_t>(rowBytes) <= patternRow(0).size()) {
            std::memcpy(line, patternRow(rowOffset(seed, row)).data(), rowBytes);
            continue;
        }
        for (int column = 0; column < rowBytes; ++column) {
            line[column] = patternByte(seed, row, column);
        }
    }
}

// Counts rows, not bytes: a row with one wrong byte and a row wrong throughout each add 1.
int patternMismatches(const uint8_t* pixels, int rowBytes, int rows, int stride, uint32_t seed) {
    int mismatches = 0;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* line = pixels + static_cast<size_t>(row) * stride;
        bool same = true;
        if (static_cast<size_t>(rowBytes) <= patternRow(0).size()) {
            same = std::memcmp(line, patternRow(rowOffset(seed, row)).data(), rowBytes) == 0;
        } else {
            for (int column = 0; column < rowBytes && same; ++column) {
                same = line[column] == patternByte(seed, row, column);
            }
        }
        mismatches += same ? 0 : 1;
    }
    return mismatches;
}

uint32_t patternSeed(const uint8_t* pixels) {
    // 223 is the inverse of 31 modulo 256.
    return (pixels[0] * 223u) & 0xffu;
}

RemoteSender::RemoteSender(const std::string& name) {
    NDIlib_send_create_t create;
    create.p_ndi_name = name.c_str();
    // Without clocking, sends are not paced to the frame rate; a test that needs real-time spacing
    // sleeps between frames itself.
    create.clock_video = false;
    create.clock_audio = false;
    sendInstance = NDIlib_send_create(&create);
    if (sendInstance == nullptr) {
        // A constructor cannot use the fatal ASSERT macros, so the failure is recorded and the
        // object stays with a null instance and empty names.
        ADD_FAILURE() << "the runtime refused the sender " << name;
        return;
    }
    const NDIlib_source_t* source = NDIlib_send_get_source_name(sendInstance);
    publishedName = source->p_ndi_name;
    urlAddress = source->p_url_address != nullptr ? source->p_url_address : "";
}

RemoteSender::~RemoteSender() {
    if (sendInstance != nullptr) {
        NDIlib_send_destroy(sendInstance);
    }
}

NDISourceInfo RemoteSender::sourceInfo() const {
    NDISourceInfo info;
    info.name = publishedName.c_str();
    info.urlAddress = urlAddress.c_str();
    return info;
}

ndi_runtime_test::SenderInfo RemoteSender::info() const {
    return ndi_runtime_test::senderInfo(sendInstance);
}

bool RemoteSender::waitForConnection(int timeoutMs) const {
    // The timeout becomes unsigned, so a negative value would turn into a very long wait.
    return NDIlib_send_get_no_connections(sendInstance, static_cast<uint32_t>(timeoutMs)) > 0;
}

int bytesPerPixelOf(NDIlib_FourCC_video_type_e fourCC) {
    // For UYVA this is the UYVY plane alone; sendFrame adds the alpha plane separately. Every
    // other code falls through to 4.
    return fourCC == NDIlib_FourCC_video_type_UYVY || fourCC == NDIlib_FourCC_video_type_UYVA ? 2
                                                                                              : 4;
}

void RemoteSender::sendFrame(int width, int height, NDIlib_FourCC_video_type_e fourCC,
                             uint32_t seed, int frameRateN, int frameRateD) {
    const int stride = width * bytesPerPixelOf(fourCC);
    // UYVA carries a plane of alpha after the UYVY plane.
    const size_t alpha =
        fourCC == NDIlib_FourCC_video_type_UYVA ? static_cast<size_t>(width) * height : 0;
    // The pattern overwrites only the first plane, so alpha stays 0xff. A 320x180 UYVA frame takes
    // 640 * 180 + 57600 = 172800 bytes.
    framePixels.assign(static_cast<size_t>(stride) * height + alpha, 0xff);
    fillPattern(framePixels.data(), stride, height, stride, seed);
    NDIlib_video_frame_v2_t frame;
    frame.xres = width;
    frame.yres = height;
    frame.FourCC = fourCC;
    frame.frame_rate_N = frameRateN;
    frame.frame_rate_D = frameRateD;
    frame.p_data = framePixels.data();
    frame.line_stride_in_bytes = stride;
    // This is the synchronous send, so the next call may reuse framePixels.
    NDIlib_send_send_video_v2(sendInstance, &frame);
}

void RemoteSender::sendAudio(int sampleRate, int channels, int samples) {
    frameSamples.assign(static_cast<size_t>(channels) * samples, 0.0f);
    NDIlib_audio_frame_v2_t frame;
    frame.sample_rate = sampleRate;
    frame.no_channels = channels;
    frame.no_samples = samples;
    frame.p_data = frameSamples.data();
    // Channels lie one after another, so the stride is one channel's length: 480 samples give 1920
    // bytes.
    frame.channel_stride_in_bytes = samples * static_cast<int>(sizeof(float));
    NDIlib_send_send_audio_v2(sendInstance, &frame);
}

TextureEvents::TextureEvents(int version, TextureUpdateCallback callback)
    : recordVersion(version), callback(callback) {}

// Returns whatever the callback leaves in texData; if it leaves the field alone, the caller gets
// `initial` back. The receiver id travels in userData, and any version other than 1 uses the
// version 2 record.
void* TextureEvents::begin(int32_t id, uint32_t width, uint32_t height, void* initial,
                           uint32_t bitsPerPixel) {
    if (recordVersion == 1) {
        TextureUpdateParamsV1 record{};
        record.texData = initial;
        record.userData = static_cast<uint32_t>(id);
        record.width = width;
        record.height = height;
        record.bpp = bitsPerPixel;
        callback(TextureUpdateBeginV1, &record);
        return record.texData;
    }
    TextureUpdateParamsV2 record{};
    record.texData = initial;
    record.userData = static_cast<uint32_t>(id);
    record.width = width;
    record.height = height;
    record.bpp = bitsPerPixel;
    callback(TextureUpdateBeginV2, &record);
    return record.texData;
}

// Builds a fresh record with size and depth zero, so only the id and the texData passed in link it
// to its begin.
void TextureEvents::end(int32_t id, void* texData) {
    if (recordVersion == 1) {
        TextureUpdateParamsV1 record{};
        record.texData = texData;
        record.userData = static_cast<uint32_t>(id);
        callback(TextureUpdateEndV1, &record);
        return;
    }
    TextureUpdateParamsV2 record{};
    record.texData = texData;
    record.userData = static_cast<uint32_t>(id);
    callback(TextureUpdateEndV2, &record);
}

void* TextureEvents::update(int32_t id, uint32_t width, uint32_t height,
                            const std::function<void(const uint8_t*)>& copy) {
    void* texData = begin(id, width, height);
    if (texData != nullptr && copy) {
        copy(static_cast<const uint8_t*>(texData));
    }
    // The end event follows even a null begin, keeping events paired. Since it ends the host's
    // hold on the pixels, the returned pointer serves only to tell whether a frame was handed out.
    end(id, texData);
    return texData;
}

ndi_runtime_test::ReceiverInfo newestReceiver(const std::string& name) {
    ndi_runtime_test::ReceiverInfo newest;
    for (const auto& info : ndi_runtime_test::receivers()) {
        if (info.name == name && info.alive) {
            // No break: the last live match wins, which relies on receivers() listing older
            // instances first. Without a match the default record is returned.
            newest = info;
        }
    }
    return newest;
}

bool waitForQueuedVideo(NDIlib_recv_instance_t instance, int count, int timeoutMs) {
    return waitUntil(
        [&] {
            NDIlib_recv_queue_t queue;
            NDIlib_recv_get_queue(instance, &queue);
            // Polling only reads the queue depth and captures nothing. To wait for one new frame,
            // read the depth before sending and pass that plus one.
            return queue.video_frames >= count;
        },
        std::chrono::milliseconds(timeoutMs));
}

int countJournal(const std::string& function) {
    return static_cast<int>(ndi_runtime_test::journal(function).size());
}

}  // namespace korvel::test
