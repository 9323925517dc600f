// The texture-update events as the host's render thread issues them, against a real
// sender of the in-process runtime.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "tests/ndi/receiving/HostDriver.h"
#include "tests/support/LogCapture.h"

namespace korvel::test {
namespace {

using ndi_runtime_test::receiverInfo;

// Parameter: the version of the event record (1: events 7 and 8, 2: events 9 and 10).
class TextureUpdateTest : public HostTest, public ::testing::WithParamInterface<int> {
protected:
    // A started receiver of `sender`, connected.
    int32_t startReceiver(RemoteSender& sender, NDIColorFormat colorFormat) {
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        settings.colorFormat = colorFormat;
        const int32_t id = createReceiver(sender, settings);
        EXPECT_GE(id, 0);
        const NDIReceiverData record = data(id);
        EXPECT_EQ(0, StartReceiving(&record));
        EXPECT_TRUE(sender.waitForConnection());
        instance = newestReceiver(sender.fullName()).instance;
        EXPECT_NE(nullptr, instance);
        return id;
    }

    void send(RemoteSender& sender, int width, int height, NDIlib_FourCC_video_type_e fourCC,
              uint32_t seed, int rateN = 60, int rateD = 1) {
        NDIlib_recv_queue_t queue;
        NDIlib_recv_get_queue(instance, &queue);
        sender.sendFrame(width, height, fourCC, seed, rateN, rateD);
        ASSERT_TRUE(waitForQueuedVideo(instance, queue.video_frames + 1));
    }

    NDIReceiverData receiverData(int32_t id) {
        NDIReceiverData record = data(id);
        EXPECT_EQ(0, GetReceiverData(&record));
        return record;
    }

    // Queues a frame of `pixels` on the receiver. The runtime copies exactly the bytes its
    // layout claims, so a read past them is caught under AddressSanitizer.
    void injectFrame(int width, int height, NDIlib_FourCC_video_type_e fourCC, int stride,
                     uint8_t* pixels) {
        NDIlib_video_frame_v2_t frame;
        frame.xres = width;
        frame.yres = height;
        frame.FourCC = fourCC;
        frame.frame_rate_N = 60;
        frame.frame_rate_D = 1;
        frame.p_data = pixels;
        frame.line_stride_in_bytes = stride;
        ASSERT_TRUE(ndi_runtime_test::injectVideoFrame(instance, frame));
    }

    ndi_runtime_test::FrameCounts videoCounts() const {
        return receiverInfo(instance).counters.video;
    }

    NDIlib_recv_instance_t instance = nullptr;
    TextureEvents events{GetParam(), GetTextureUpdateCallback()};
};

INSTANTIATE_TEST_SUITE_P(RecordVersions, TextureUpdateTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "V" + std::to_string(info.param);
                         });

TEST_P(TextureUpdateTest, FirstFrameRevealsTheFormatAndWaitsForTheTexture) {
    RemoteSender sender("cam");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);

    NDIReceiverData before = receiverData(id);
    EXPECT_EQ(0u, before.width);
    EXPECT_EQ(0u, before.height);
    EXPECT_EQ(TextureFormat::BGRA32, before.textureFormat);
    EXPECT_FALSE(before.receivingVideo);

    LogCapture capture;
    send(sender, 1920, 1080, NDIlib_FourCC_video_type_BGRA, 1);
    EXPECT_EQ(nullptr, events.update(id, 1920, 1080));
    EXPECT_EQ(1u, capture.count("Video format changed for receiver '" + sender.fullName() +
                                "' (1920x1080, BGRA)"));
    NDIReceiverData revealed = receiverData(id);
    EXPECT_EQ(1920u, revealed.width);
    EXPECT_EQ(1080u, revealed.height);
    EXPECT_EQ(TextureFormat::BGRA32, revealed.textureFormat);
    EXPECT_TRUE(revealed.receivingVideo);
    EXPECT_FALSE(revealed.firstFrameCaptured);
    // Kept for the texture made from the description: a source that sends one frame and
    // then stands still still fills it. Kept as a copy: the runtime has the frame back, so a
    // sender that lent it its memory is not held up while the host makes its texture.
    EXPECT_EQ(0, videoCounts().outstanding());
    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, 1920, 1080, [&](const uint8_t* pixels) {
        mismatches = patternMismatches(pixels, 1920 * 4, 1080, 1920 * 4, 1);
    }));
    EXPECT_EQ(0, mismatches);
    EXPECT_TRUE(receiverData(id).firstFrameCaptured);

    send(sender, 1920, 1080, NDIlib_FourCC_video_type_BGRA, 2);
    mismatches = -1;
    void* pixels = events.begin(id, 1920, 1080);
    ASSERT_NE(nullptr, pixels);
    // Held by the host until the end event.
    EXPECT_EQ(1, videoCounts().outstanding());
    mismatches = patternMismatches(static_cast<uint8_t*>(pixels), 1920 * 4, 1080, 1920 * 4, 2);
    events.end(id, pixels);
    EXPECT_EQ(0, mismatches);
    EXPECT_TRUE(receiverData(id).firstFrameCaptured);
    EXPECT_EQ(1u, capture.count("Video format changed"));

    const auto counts = videoCounts();
    EXPECT_EQ(2, counts.captured);
    EXPECT_EQ(2, counts.freed);
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);

    // A stop clears both flags; so does a new instance.
    const NDIReceiverData record = data(id);
    ASSERT_EQ(0, StopReceiving(&record));
    NDIReceiverData stopped = receiverData(id);
    EXPECT_FALSE(stopped.receivingVideo);
    EXPECT_FALSE(stopped.firstFrameCaptured);
    EXPECT_EQ(1920u, stopped.width);
    ASSERT_EQ(0, StartReceiving(&record));
    ASSERT_TRUE(sender.waitForConnection());
    send(sender, 1920, 1080, NDIlib_FourCC_video_type_BGRA, 3);
    ASSERT_NE(nullptr, events.update(id, 1920, 1080));
    ASSERT_TRUE(receiverData(id).firstFrameCaptured);
    ASSERT_EQ(0, SetBandwidth(&record, NDIBandwidth::Lowest));
    NDIReceiverData recreated = receiverData(id);
    EXPECT_FALSE(recreated.receivingVideo);
    EXPECT_FALSE(recreated.firstFrameCaptured);
}

// A host that waits for a size before it makes a texture and issues updates: the receiver's
// data tells the size of the frame that has arrived, and that very frame fills the texture.
TEST_P(TextureUpdateTest, SizeIsKnownBeforeAnyTextureUpdate) {
    RemoteSender sender("size first");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    send(sender, 320, 180, NDIlib_FourCC_video_type_BGRA, 5);
    const NDIReceiverData learned = receiverData(id);
    EXPECT_EQ(320u, learned.width);
    EXPECT_EQ(180u, learned.height);
    EXPECT_EQ(TextureFormat::BGRA32, learned.textureFormat);
    EXPECT_TRUE(learned.receivingVideo);
    EXPECT_FALSE(learned.firstFrameCaptured);

    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, 320, 180, [&](const uint8_t* pixels) {
        mismatches = patternMismatches(pixels, 320 * 4, 180, 320 * 4, 5);
    }));
    EXPECT_EQ(0, mismatches);
    EXPECT_TRUE(receiverData(id).firstFrameCaptured);
    // The source stands still: nothing more to hand out, the texture keeps its picture.
    EXPECT_EQ(nullptr, events.update(id, 320, 180));
    const auto counts = videoCounts();
    EXPECT_EQ(1, counts.captured);
    EXPECT_EQ(1, counts.freed);
}

TEST_P(TextureUpdateTest, UyvyMapsOnlyIntoAHalfWidthTexture) {
    RemoteSender sender("uyvy");
    const int32_t id = startReceiver(sender, NDIColorFormat::UYVY_BGRA);

    send(sender, 1920, 1080, NDIlib_FourCC_video_type_UYVY, 1);
    EXPECT_EQ(nullptr, events.update(id, 960, 1080));
    NDIReceiverData revealed = receiverData(id);
    EXPECT_EQ(1920u, revealed.width);
    EXPECT_EQ(1080u, revealed.height);
    EXPECT_EQ(TextureFormat::RGBA32, revealed.textureFormat);

    // A full-width texture never fits; the newest frame waits for one that does, and
    // replaces the one that waited before.
    for (uint32_t seed = 2; seed < 4; ++seed) {
        send(sender, 1920, 1080, NDIlib_FourCC_video_type_UYVY, seed);
        void* pixels = events.begin(id, 1920, 1080);
        EXPECT_EQ(nullptr, pixels);
        EXPECT_EQ(0, videoCounts().outstanding()) << "waiting as a copy";
        events.end(id, pixels);
    }
    EXPECT_EQ(3, videoCounts().freed);

    send(sender, 1920, 1080, NDIlib_FourCC_video_type_UYVY, 4);
    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, 960, 1080, [&](const uint8_t* pixels) {
        // 960 four-byte texels per row: 1920 pixels of two bytes.
        mismatches = patternMismatches(pixels, 960 * 4, 1080, 1920 * 2, 4);
    }));
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(0, videoCounts().outstanding());
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
}

TEST_P(TextureUpdateTest, UyvaMapsItsUyvyPlaneWithAnErrorLine) {
    RemoteSender sender("uyva");
    const int32_t id = startReceiver(sender, NDIColorFormat::Fastest);
    LogCapture capture;
    send(sender, 320, 180, NDIlib_FourCC_video_type_UYVA, 1);
    EXPECT_EQ(nullptr, events.update(id, 160, 180));
    EXPECT_TRUE(capture.contains(korvel::logging::Error, "UYVA not implemented yet"));
    EXPECT_EQ(TextureFormat::RGBA32, receiverData(id).textureFormat);

    send(sender, 320, 180, NDIlib_FourCC_video_type_UYVA, 2);
    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, 160, 180, [&](const uint8_t* pixels) {
        mismatches = patternMismatches(pixels, 160 * 4, 180, 320 * 2, 2);
    }));
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(1u, capture.count("UYVA not implemented yet"));
}

TEST_P(TextureUpdateTest, SwitchFromUyvyToBgraIsAFormatChange) {
    RemoteSender sender("switch");
    const int32_t id = startReceiver(sender, NDIColorFormat::Fastest);

    send(sender, 1280, 720, NDIlib_FourCC_video_type_UYVY, 1);
    EXPECT_EQ(nullptr, events.update(id, 640, 720));
    send(sender, 1280, 720, NDIlib_FourCC_video_type_UYVY, 2);
    EXPECT_NE(nullptr, events.update(id, 640, 720));
    EXPECT_EQ(TextureFormat::RGBA32, receiverData(id).textureFormat);

    // Same size, other FourCC: the switching frame is not handed out.
    send(sender, 1280, 720, NDIlib_FourCC_video_type_BGRA, 3);
    EXPECT_EQ(nullptr, events.update(id, 1280, 720));
    EXPECT_EQ(TextureFormat::BGRA32, receiverData(id).textureFormat);

    // Four bytes per pixel now: the half-width texture no longer fits, the full one does.
    send(sender, 1280, 720, NDIlib_FourCC_video_type_BGRA, 4);
    EXPECT_EQ(nullptr, events.update(id, 640, 720));
    send(sender, 1280, 720, NDIlib_FourCC_video_type_BGRA, 5);
    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, 1280, 720, [&](const uint8_t* pixels) {
        mismatches = patternMismatches(pixels, 1280 * 4, 720, 1280 * 4, 5);
    }));
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(0, videoCounts().outstanding());
}

// A sender that lends receivers its memory (an asynchronous frame) waits, at its next send,
// until every receiver has given the frame back: a frame that waits for the host's texture
// (made only once the host has read the new size) is given back at once, as a copy, so the
// sender goes on meanwhile and the newest frame fills the texture once it fits.
TEST_P(TextureUpdateTest, AFrameWaitingForTheHostsTextureDoesNotHoldItsSender) {
    RemoteSender sender("lending");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    constexpr int Width = 64;
    constexpr int Height = 36;
    std::vector<std::vector<uint8_t>> memories(3, std::vector<uint8_t>(Width * 4 * Height));
    auto lend = [&](uint32_t seed) {
        std::vector<uint8_t>& pixels = memories[seed % memories.size()];
        fillPattern(pixels.data(), Width * 4, Height, Width * 4, seed);
        NDIlib_video_frame_v2_t frame;
        frame.xres = Width;
        frame.yres = Height;
        frame.FourCC = NDIlib_FourCC_video_type_BGRA;
        frame.frame_rate_N = 60;
        frame.frame_rate_D = 1;
        frame.p_data = pixels.data();
        frame.line_stride_in_bytes = Width * 4;
        const auto start = std::chrono::steady_clock::now();
        NDIlib_send_send_video_async_v2(sender.instance(), &frame);
        return std::chrono::steady_clock::now() - start;
    };
    lend(1);
    ASSERT_TRUE(waitForQueuedVideo(instance, 1));
    // No texture yet: the frame reveals its format and waits.
    EXPECT_EQ(nullptr, events.update(id, 0, 0));
    EXPECT_EQ(static_cast<uint32_t>(Width), receiverData(id).width);
    EXPECT_LT(lend(2), std::chrono::milliseconds(500)) << "not held by the waiting frame";
    ASSERT_TRUE(waitForQueuedVideo(instance, 1));
    // Of a known format, it waits for a texture that fits as well.
    EXPECT_EQ(nullptr, events.update(id, 0, 0));
    EXPECT_LT(lend(3), std::chrono::milliseconds(500));
    ASSERT_TRUE(waitForQueuedVideo(instance, 1));
    EXPECT_EQ(nullptr, events.update(id, Width / 2, Height));

    // The texture fits: the newest frame fills it, as the sender sent it.
    int mismatches = -1;
    EXPECT_NE(nullptr, events.update(id, Width, Height, [&](const uint8_t* pixels) {
        mismatches = patternMismatches(pixels, Width * 4, Height, Width * 4, 3);
    }));
    EXPECT_EQ(0, mismatches);
    NDIlib_send_send_video_async_v2(sender.instance(), nullptr);
    const auto counts = videoCounts();
    EXPECT_EQ(counts.captured, counts.freed);
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
}

// A texture that does not hold exactly what the frame holds (its size, or its bits per
// pixel) gets nothing: the host copies what its texture holds, which would read past the
// frame or misread it (the injected frames hold exactly their bytes, so a read past one ends
// the test under AddressSanitizer). The frame waits for a begin whose texture fits, until a
// newer one replaces it.
TEST_P(TextureUpdateTest, TexturesThatDoNotFitGetNothingAndTheFrameWaits) {
    RemoteSender sender("sizes");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    constexpr int Width = 64;
    constexpr int Height = 36;
    auto inject = [&](uint32_t seed) {
        std::vector<uint8_t> pixels(Width * 4 * Height);
        fillPattern(pixels.data(), Width * 4, Height, Width * 4, seed);
        injectFrame(Width, Height, NDIlib_FourCC_video_type_BGRA, Width * 4, pixels.data());
    };
    inject(1);
    ASSERT_EQ(nullptr, events.update(id, Width, Height));

    const struct {
        uint32_t width;
        uint32_t height;
        uint32_t bitsPerPixel;
    } textures[] = {{64, 35, 32}, {64, 37, 32},  {63, 36, 32},  {32, 36, 32}, {128, 36, 32},
                    {0, 0, 32},   {64, 36, 0},   {64, 36, 8},   {64, 36, 16}, {64, 36, 24},
                    {64, 36, 64}, {64, 36, 128}, {16, 36, 128}, {64, 36, 33}};
    uint32_t seed = 2;
    std::vector<uint8_t> texture;
    for (const auto& t : textures) {
        SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + ", " +
                     std::to_string(t.bitsPerPixel) + " bpp");
        inject(seed++);
        void* pixels = events.begin(id, t.width, t.height, nullptr, t.bitsPerPixel);
        if (pixels != nullptr) {
            // What the host would copy.
            texture.resize(static_cast<size_t>(t.width) * t.height * t.bitsPerPixel / 8);
            std::memcpy(texture.data(), pixels, texture.size());
        }
        EXPECT_EQ(nullptr, pixels);
        EXPECT_EQ(0, videoCounts().outstanding()) << "waiting as a copy";
        EXPECT_FALSE(receiverData(id).firstFrameCaptured);
        events.end(id, pixels);
    }

    // No new frame: the one that waited fills the texture that fits, its texels counted in
    // bits or in bytes.
    const uint32_t waiting = seed - 1;
    int mismatches = -1;
    void* pixels = events.begin(id, Width, Height, nullptr, 4);
    ASSERT_NE(nullptr, pixels);
    mismatches =
        patternMismatches(static_cast<uint8_t*>(pixels), Width * 4, Height, Width * 4, waiting);
    events.end(id, pixels);
    EXPECT_EQ(0, mismatches);
    EXPECT_TRUE(receiverData(id).firstFrameCaptured);
    inject(seed);
    EXPECT_NE(nullptr, events.update(id, Width, Height, [&](const uint8_t* frame) {
        mismatches = patternMismatches(frame, Width * 4, Height, Width * 4, seed);
    }));
    EXPECT_EQ(0, mismatches);

    const auto counts = videoCounts();
    EXPECT_EQ(counts.captured, counts.freed);
    EXPECT_EQ(static_cast<int64_t>(std::size(textures)) + 2, counts.captured);
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
}

// No copy: the pointer handed out is the runtime's own buffer of the captured frame. The
// runtime accepts a free of the frame by that pointer; the plug-in's own free at the end
// event then finds nothing left and is refused.
TEST_P(TextureUpdateTest, HandedOutPixelsAreTheRuntimesFrameBuffer) {
    RemoteSender sender("zero copy");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    send(sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 1);
    ASSERT_EQ(nullptr, events.update(id, 64, 32));
    send(sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 2);
    void* pixels = events.begin(id, 64, 32);
    ASSERT_NE(nullptr, pixels);

    NDIlib_video_frame_v2_t byPointer;
    byPointer.p_data = static_cast<uint8_t*>(pixels);
    NDIlib_recv_free_video_v2(instance, &byPointer);
    EXPECT_EQ(2, videoCounts().freed);
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);

    events.end(id, pixels);
    EXPECT_EQ(1, receiverInfo(instance).counters.badFrees);
}

TEST_P(TextureUpdateTest, FrameRateChangeAloneStillMaps) {
    RemoteSender sender("rate");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    send(sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 1, 30000, 1001);
    ASSERT_EQ(nullptr, events.update(id, 64, 32));
    send(sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 2, 25, 1);
    EXPECT_NE(nullptr, events.update(id, 64, 32));
}

TEST_P(TextureUpdateTest, NothingWaitingAndUnknownReceiversLeaveTheTextureAlone) {
    RemoteSender sender("idle");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    int sentinel = 0;

    // No frame waiting: null, nothing captured, nothing to free.
    EXPECT_EQ(nullptr, events.begin(id, 64, 32, &sentinel));
    events.end(id, nullptr);
    EXPECT_EQ(0, videoCounts().captured);

    // Unknown receiver: the host's value stays; the end event then has nothing to free.
    EXPECT_EQ(&sentinel, events.begin(id + 100, 64, 32, &sentinel));
    events.end(id + 100, &sentinel);
    EXPECT_EQ(0, videoCounts().freed);
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
    EXPECT_EQ(0, ndi_runtime_test::strayFrees());
}

// Frames whose FourCC is none of the six the plug-in maps, or whose rows are shorter than
// the texture row the host reads, are never handed out, whatever texture the host offers:
// the one it had, or the one the description tells it to make. The host copies what it
// was told to (a read past the frame ends the test under AddressSanitizer). The
// description then reads 0 x 0, and each layout is logged once, however many frames of it
// come. Padded rows are longer than the read and are handed out (packed, see
// PaddedRowsReachTheHostPacked).
TEST_P(TextureUpdateTest, FramesTheHostCannotReadAreNeverHandedOut) {
    RemoteSender sender("layouts");
    const int32_t id = startReceiver(sender, NDIColorFormat::Fastest);
    constexpr int Width = 64;
    constexpr int Height = 36;
    const auto code = [](char a, char b, char c, char d) {
        return static_cast<NDIlib_FourCC_video_type_e>(NDI_LIB_FOURCC(a, b, c, d));
    };
    const struct {
        const char* what;
        NDIlib_FourCC_video_type_e fourCC;
        int stride;
        bool handedOut;
    } layouts[] = {
        {"NV12", NDIlib_FourCC_video_type_NV12, Width, false},
        {"I420", NDIlib_FourCC_video_type_I420, Width, false},
        {"YV12", NDIlib_FourCC_video_type_YV12, Width, false},
        {"P216", NDIlib_FourCC_video_type_P216, Width * 2, false},
        {"PA16", NDIlib_FourCC_video_type_PA16, Width * 2, false},
        {"unknown code", code('A', 'B', 'C', 'D'), Width, false},
        {"BGRA, 64-byte rows", NDIlib_FourCC_video_type_BGRA, Width, false},
        {"BGRX, one pixel short", NDIlib_FourCC_video_type_BGRX, Width * 4 - 4, false},
        {"UYVY, one pixel short", NDIlib_FourCC_video_type_UYVY, Width * 2 - 2, false},
        {"BGRA, padded rows", NDIlib_FourCC_video_type_BGRA, Width * 4 + 32, true},
        {"UYVY, padded rows", NDIlib_FourCC_video_type_UYVY, Width * 2 + 32, true},
    };
    auto inject = [&](NDIlib_FourCC_video_type_e fourCC, int stride, uint32_t seed) {
        // Exactly the bytes the frame's layout claims (the runtime copies as many), so any
        // read beyond them is caught: the planes after the first, as the FourCC has them.
        size_t bytes = static_cast<size_t>(stride) * Height;
        switch (fourCC) {
            case NDIlib_FourCC_video_type_NV12:
            case NDIlib_FourCC_video_type_I420:
            case NDIlib_FourCC_video_type_YV12:
                bytes += bytes / 2;
                break;
            case NDIlib_FourCC_video_type_P216:
                bytes *= 2;
                break;
            case NDIlib_FourCC_video_type_PA16:
                bytes *= 3;
                break;
            default:
                break;
        }
        std::vector<uint8_t> pixels(bytes);
        fillPattern(pixels.data(), stride, Height, stride, seed);
        injectFrame(Width, Height, fourCC, stride, pixels.data());
    };
    // One frame per texture the host might offer: the full width, and the half width of
    // the two-byte formats. It copies what the texture holds; the result is how many
    // begins handed a frame out.
    auto offerTextures = [&](NDIlib_FourCC_video_type_e fourCC, int stride, uint32_t seed) {
        int handedOut = 0;
        std::vector<uint8_t> texture;
        for (const uint32_t width : {static_cast<uint32_t>(Width), Width / 2u}) {
            inject(fourCC, stride, seed);
            void* pixels = events.begin(id, width, Height);
            if (pixels != nullptr) {
                texture.resize(static_cast<size_t>(width) * 4 * Height);
                std::memcpy(texture.data(), pixels, texture.size());
                ++handedOut;
            }
            events.end(id, pixels);
        }
        return handedOut;
    };

    LogCapture capture;
    uint32_t seed = 1;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // Good frames first: the host has a texture of the size, in the old format.
        offerTextures(NDIlib_FourCC_video_type_BGRA, Width * 4, seed++);
        ASSERT_EQ(1, offerTextures(NDIlib_FourCC_video_type_BGRA, Width * 4, seed++));
        const size_t refusalsBefore = capture.count("cannot be handed out");

        int handedOut = 0;
        for (int round = 0; round < 3; ++round) {
            handedOut += offerTextures(layout.fourCC, layout.stride, seed++);
        }
        const NDIReceiverData after = receiverData(id);
        if (layout.handedOut) {
            EXPECT_EQ(3, handedOut);
            EXPECT_EQ(static_cast<uint32_t>(Width), after.width);
            EXPECT_EQ(refusalsBefore, capture.count("cannot be handed out"));
        } else {
            EXPECT_EQ(0, handedOut);
            EXPECT_EQ(0u, after.width);
            EXPECT_EQ(0u, after.height);
            EXPECT_EQ(refusalsBefore + 1, capture.count("cannot be handed out"));
        }
        // At most the frame offered to a texture it did not fit waits; a frame that cannot
        // be handed out takes the one that waited with it.
        if (layout.handedOut) {
            EXPECT_LE(videoCounts().outstanding(), 1);
        } else {
            EXPECT_EQ(0, videoCounts().outstanding());
        }
    }
    EXPECT_TRUE(capture.contains(korvel::logging::Warning,
                                 "Video of receiver '" + sender.fullName() +
                                     "' cannot be handed out (64x36, FourCC NV12, line stride "
                                     "64 bytes)"));
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
}

// Rows padded past what the host reads reach it packed: the host reads its texture's rows
// back to back, and a padded frame handed out as it is would show it sheared. Only such
// frames are copied (an unpadded one is the runtime's own buffer, see
// HandedOutPixelsAreTheRuntimesFrameBuffer).
TEST_P(TextureUpdateTest, PaddedRowsReachTheHostPacked) {
    RemoteSender sender("padded");
    const int32_t id = startReceiver(sender, NDIColorFormat::Fastest);
    constexpr int Width = 64;
    constexpr int Height = 36;
    const struct {
        const char* what;
        NDIlib_FourCC_video_type_e fourCC;
        int bytesPerPixel;
        int padding;
    } layouts[] = {
        {"BGRA", NDIlib_FourCC_video_type_BGRA, 4, 32},
        {"BGRX", NDIlib_FourCC_video_type_BGRX, 4, 4},
        {"RGBA", NDIlib_FourCC_video_type_RGBA, 4, 12},
        {"UYVY", NDIlib_FourCC_video_type_UYVY, 2, 32},
        {"UYVA", NDIlib_FourCC_video_type_UYVA, 2, 2},
    };
    uint32_t seed = 1;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const int row = Width * layout.bytesPerPixel;
        const int stride = row + layout.padding;
        const uint32_t textureWidth = layout.bytesPerPixel == 2 ? Width / 2 : Width;
        // The padding bytes differ from every pattern row: a sheared read shows.
        std::vector<uint8_t> pixels(
            static_cast<size_t>(stride) * Height + (layout.fourCC == NDIlib_FourCC_video_type_UYVA
                                                        ? static_cast<size_t>(Width) * Height
                                                        : 0),
            0xEE);
        fillPattern(pixels.data(), row, Height, stride, seed);
        // The first frame of a layout reveals it and waits for the next begin; a second one
        // maps at once.
        injectFrame(Width, Height, layout.fourCC, stride, pixels.data());
        EXPECT_EQ(nullptr, events.update(id, textureWidth, Height));
        for (int copy = 0; copy < 2; ++copy) {
            if (copy > 0) {
                injectFrame(Width, Height, layout.fourCC, stride, pixels.data());
            }
            int mismatches = -1;
            EXPECT_NE(nullptr, events.update(id, textureWidth, Height, [&](const uint8_t* texels) {
                mismatches = patternMismatches(texels, row, Height, row, seed);
            }));
            EXPECT_EQ(0, mismatches);
        }
        ++seed;
    }
    EXPECT_EQ(0, videoCounts().outstanding());
    EXPECT_EQ(0, receiverInfo(instance).counters.badFrees);
}

// The flag tells whether video comes, not what the last frame was: once the source has
// gone, it is cleared.
TEST_P(TextureUpdateTest, ReceivingVideoEndsWhenTheSourceGoes) {
    auto sender = std::make_unique<RemoteSender>("vanishing");
    const int32_t id = startReceiver(*sender, NDIColorFormat::BGRX_BGRA);
    send(*sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 1);
    ASSERT_EQ(nullptr, events.update(id, 64, 32));
    send(*sender, 64, 32, NDIlib_FourCC_video_type_BGRA, 2);
    ASSERT_NE(nullptr, events.update(id, 64, 32));
    EXPECT_TRUE(receiverData(id).receivingVideo);

    sender.reset();
    ASSERT_FALSE(receiverInfo(instance).connected);
    EXPECT_EQ(nullptr, events.update(id, 64, 32));
    EXPECT_FALSE(receiverData(id).receivingVideo);
}

TEST(TextureUpdateCallbackTest, OtherEventsAndNullRecordsDoNothing) {
    const TextureUpdateCallback callback = GetTextureUpdateCallback();
    ASSERT_NE(nullptr, callback);
    EXPECT_EQ(callback, GetTextureUpdateCallback());
    ndi_runtime_test::reset();

    int sentinel = 0;
    for (int eventId : {-1, 0, 1, 6, 11, 12, 1000}) {
        TextureUpdateParamsV2 record{};
        record.texData = &sentinel;
        record.userData = 0;
        record.width = 64;
        record.height = 32;
        callback(eventId, &record);
        EXPECT_EQ(&sentinel, record.texData) << eventId;
    }
    for (int eventId : {7, 8, 9, 10}) {
        callback(eventId, nullptr);
    }
    EXPECT_EQ(0, countJournal("NDIlib_recv_capture_v3"));
}

TEST_P(TextureUpdateTest, MovingPatternAt60FpsArrivesExact) {
    RemoteSender sender("pattern");
    const int32_t id = startReceiver(sender, NDIColorFormat::BGRX_BGRA);
    constexpr int Frames = 90;

    std::atomic<bool> sending{true};
    std::thread source([&] {
        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; frame < Frames; ++frame) {
            sender.sendFrame(1920, 1080, NDIlib_FourCC_video_type_BGRA, frame);
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        sending = false;
    });

    int mapped = 0;
    int wrongFrames = 0;
    int outOfOrder = 0;
    int lastSeed = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((sending || mapped < Frames) && std::chrono::steady_clock::now() < deadline) {
        void* pixels = events.update(id, 1920, 1080, [&](const uint8_t* frame) {
            const uint32_t seed = patternSeed(frame);
            wrongFrames += patternMismatches(frame, 1920 * 4, 1080, 1920 * 4, seed) ? 1 : 0;
            outOfOrder += static_cast<int>(seed) <= lastSeed ? 1 : 0;
            lastSeed = static_cast<int>(seed);
        });
        if (pixels != nullptr) {
            ++mapped;
        } else if (!sending) {
            // Drained: a sanitizer build may have lost frames to the bounded queue.
            NDIlib_recv_queue_t queue;
            NDIlib_recv_get_queue(instance, &queue);
            if (queue.video_frames == 0) {
                break;
            }
        }
    }
    source.join();

    EXPECT_EQ(0, wrongFrames);
    EXPECT_EQ(0, outOfOrder);
    // The first frame reveals the format and maps at the begin after, unless the second one
    // came first and took its place; the render thread keeps up with the rest (the runtime's
    // queue drops only when it falls more than a queue's length behind).
    NDIlib_recv_performance_t total, dropped;
    NDIlib_recv_get_performance(instance, &total, &dropped);
    EXPECT_EQ(Frames, total.video_frames);
    EXPECT_LE(mapped, Frames - dropped.video_frames);
    EXPECT_GE(mapped, Frames - 1 - dropped.video_frames);
    EXPECT_GT(mapped, Frames / 2);
    EXPECT_EQ(0, videoCounts().outstanding());
}

}  // namespace
}  // namespace korvel::test
