#include "tests/ndi/receiving/RemoteSource.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/WaitUntil.h"

namespace korvel::test {

namespace {

// Every row of the pattern is the base row 7c shifted by an offset: 256 rows cover all.
const std::vector<uint8_t>& patternRow(uint32_t offset) {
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
    return row * 13u + seed * 31u;
}

}  // namespace

uint8_t patternByte(uint32_t seed, uint32_t row, uint32_t column) {
    return static_cast<uint8_t>(column * 7u + rowOffset(seed, row));
}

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
    create.clock_video = false;
    create.clock_audio = false;
    instance_ = NDIlib_send_create(&create);
    if (instance_ == nullptr) {
        ADD_FAILURE() << "the runtime refused the sender " << name;
        return;
    }
    const NDIlib_source_t* source = NDIlib_send_get_source_name(instance_);
    fullName_ = source->p_ndi_name;
    urlAddress_ = source->p_url_address != nullptr ? source->p_url_address : "";
}

RemoteSender::~RemoteSender() {
    if (instance_ != nullptr) {
        NDIlib_send_destroy(instance_);
    }
}

NDISourceInfo RemoteSender::sourceInfo() const {
    NDISourceInfo info;
    info.name = fullName_.c_str();
    info.urlAddress = urlAddress_.c_str();
    return info;
}

ndi_runtime_test::SenderInfo RemoteSender::info() const {
    return ndi_runtime_test::senderInfo(instance_);
}

bool RemoteSender::waitForConnection(int timeoutMs) const {
    return NDIlib_send_get_no_connections(instance_, static_cast<uint32_t>(timeoutMs)) > 0;
}

int bytesPerPixelOf(NDIlib_FourCC_video_type_e fourCC) {
    return fourCC == NDIlib_FourCC_video_type_UYVY || fourCC == NDIlib_FourCC_video_type_UYVA ? 2
                                                                                              : 4;
}

void RemoteSender::sendFrame(int width, int height, NDIlib_FourCC_video_type_e fourCC,
                             uint32_t seed, int frameRateN, int frameRateD) {
    const int stride = width * bytesPerPixelOf(fourCC);
    // UYVA carries a plane of alpha after the UYVY plane.
    const size_t alpha =
        fourCC == NDIlib_FourCC_video_type_UYVA ? static_cast<size_t>(width) * height : 0;
    pixels_.assign(static_cast<size_t>(stride) * height + alpha, 0xff);
    fillPattern(pixels_.data(), stride, height, stride, seed);
    NDIlib_video_frame_v2_t frame;
    frame.xres = width;
    frame.yres = height;
    frame.FourCC = fourCC;
    frame.frame_rate_N = frameRateN;
    frame.frame_rate_D = frameRateD;
    frame.p_data = pixels_.data();
    frame.line_stride_in_bytes = stride;
    NDIlib_send_send_video_v2(instance_, &frame);
}

void RemoteSender::sendAudio(int sampleRate, int channels, int samples) {
    samples_.assign(static_cast<size_t>(channels) * samples, 0.0f);
    NDIlib_audio_frame_v2_t frame;
    frame.sample_rate = sampleRate;
    frame.no_channels = channels;
    frame.no_samples = samples;
    frame.p_data = samples_.data();
    frame.channel_stride_in_bytes = samples * static_cast<int>(sizeof(float));
    NDIlib_send_send_audio_v2(instance_, &frame);
}

TextureEvents::TextureEvents(int version, TextureUpdateCallback callback)
    : version_(version), callback_(callback) {}

void* TextureEvents::begin(int32_t id, uint32_t width, uint32_t height, void* initial) {
    if (version_ == 1) {
        TextureUpdateParamsV1 record{};
        record.texData = initial;
        record.userData = static_cast<uint32_t>(id);
        record.width = width;
        record.height = height;
        record.bpp = 32;
        callback_(TextureUpdateBeginV1, &record);
        return record.texData;
    }
    TextureUpdateParamsV2 record{};
    record.texData = initial;
    record.userData = static_cast<uint32_t>(id);
    record.width = width;
    record.height = height;
    record.bpp = 32;
    callback_(TextureUpdateBeginV2, &record);
    return record.texData;
}

void TextureEvents::end(int32_t id, void* texData) {
    if (version_ == 1) {
        TextureUpdateParamsV1 record{};
        record.texData = texData;
        record.userData = static_cast<uint32_t>(id);
        callback_(TextureUpdateEndV1, &record);
        return;
    }
    TextureUpdateParamsV2 record{};
    record.texData = texData;
    record.userData = static_cast<uint32_t>(id);
    callback_(TextureUpdateEndV2, &record);
}

void* TextureEvents::update(int32_t id, uint32_t width, uint32_t height,
                            const std::function<void(const uint8_t*)>& copy) {
    void* texData = begin(id, width, height);
    if (texData != nullptr && copy) {
        copy(static_cast<const uint8_t*>(texData));
    }
    end(id, texData);
    return texData;
}

ndi_runtime_test::ReceiverInfo newestReceiver(const std::string& name) {
    ndi_runtime_test::ReceiverInfo newest;
    for (const auto& info : ndi_runtime_test::receivers()) {
        if (info.name == name && info.alive) {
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
            return queue.video_frames >= count;
        },
        std::chrono::milliseconds(timeoutMs));
}

int countJournal(const std::string& function) {
    return static_cast<int>(ndi_runtime_test::journal(function).size());
}

}  // namespace korvel::test
