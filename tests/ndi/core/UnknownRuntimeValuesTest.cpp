// Values a newer NDI runtime returns that this plug-in does not declare (a frame type such as
// 101 "source change", a pixel layout it cannot size) are no frames: nothing is handed out,
// every captured frame is freed once, and nothing is logged per call.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"

namespace rt = ndi_runtime_test;

namespace {

constexpr int Width = 64;
constexpr int Height = 32;

class UnknownRuntimeValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        ASSERT_TRUE(NDIlib_initialize());
        ASSERT_EQ(InitializeNDI(), 0);
        NDIlib_send_create_t create;
        create.p_ndi_name = "unknown values";
        sender = NDIlib_send_create(&create);
        ASSERT_NE(sender, nullptr);
        const NDIlib_source_t* source = NDIlib_send_get_source_name(sender);
        name = source->p_ndi_name;
        NDISourceInfo info{source->p_ndi_name, source->p_url_address};
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        ASSERT_EQ(GetOrCreateReceiver(&info, &settings, &data), 0);
        ASSERT_EQ(StartReceiving(&data), 0);
        for (const auto& record : rt::receivers()) {
            if (record.alive && record.name == name) {
                instance = record.instance;
            }
        }
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override {
        ShutdownNDI();
        NDIlib_send_destroy(sender);
        NDIlib_destroy();
        rt::reset();
    }

    // One texture update as the render thread makes it; whether pixels were handed out.
    bool update() {
        TextureUpdateParamsV2 params{};
        params.userData = static_cast<uint32_t>(data.id);
        params.width = Width;
        params.height = Height;
        params.bpp = 32;
        callback(TextureUpdateBeginV2, &params);
        const bool handedOut = params.texData != nullptr;
        callback(TextureUpdateEndV2, &params);
        return handedOut;
    }

    // The code is stored as the integer it is, whatever the enumeration declares.
    void injectFrame(uint32_t fourCC) {
        NDIlib_video_frame_v2_t frame;
        frame.xres = Width;
        frame.yres = Height;
        std::memcpy(&frame.FourCC, &fourCC, sizeof(fourCC));
        frame.frame_rate_N = 60;
        frame.frame_rate_D = 1;
        frame.line_stride_in_bytes = Width * 4;
        frame.p_data = pixels.data();
        ASSERT_TRUE(rt::injectVideoFrame(instance, frame));
    }

    rt::ReceiverCounters counters() const { return rt::receiverInfo(instance).counters; }

    NDIlib_send_instance_t sender = nullptr;
    std::string name;
    NDIReceiverData data;
    NDIlib_recv_instance_t instance = nullptr;
    // Room for the largest layout injected: planar ones take more than one plane.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(Width * Height * 4 * 2, 0x40);
    TextureUpdateCallback callback = GetTextureUpdateCallback();
};

}  // namespace

TEST_F(UnknownRuntimeValuesTest, UnknownFrameTypesHandNothingOut) {
    korvel::test::LogCapture capture;
    for (const int type : {101, 7777, 0x7ffffffe, -5}) {
        SCOPED_TRACE(type);
        // Each capture of the plug-in gets the type once: the texture update's and the
        // metadata query's.
        ASSERT_TRUE(rt::injectFrameType(instance, static_cast<NDIlib_frame_type_e>(type)));
        EXPECT_FALSE(update());
        ASSERT_TRUE(rt::injectFrameType(instance, static_cast<NDIlib_frame_type_e>(type)));
        bool remoteControl = true;
        EXPECT_EQ(ReceiveMetadata(&data, &remoteControl), 0);
        EXPECT_FALSE(remoteControl);
    }
    ASSERT_EQ(GetReceiverData(&data), 0);
    EXPECT_FALSE(data.receivingVideo);
    EXPECT_FALSE(data.firstFrameCaptured);
    const auto after = counters();
    EXPECT_EQ(after.video.captured + after.metadata.captured, 0);
    EXPECT_EQ(after.badFrees, 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front().text;
}

TEST_F(UnknownRuntimeValuesTest, FramesOfUnknownPixelLayoutsAreFreedAndNeverHandedOut) {
    korvel::test::LogCapture capture;
    // Codes are integers to the plug-in: one with the top bit set lies outside the range of
    // the enumeration's values, and reading it as one is undefined (UBSan aborts).
    const uint32_t unknown = NDI_LIB_FOURCC('Z', 'Z', '1', '6');
    const uint32_t topBitSet = NDI_LIB_FOURCC('Z', 'Z', '1', 0xE6);
    const uint32_t nv12 = NDIlib_FourCC_video_type_NV12;
    // Twice each: a second frame of the same layout is no format change either.
    for (const uint32_t fourCC : {unknown, unknown, nv12, nv12, topBitSet, topBitSet}) {
        injectFrame(fourCC);
        EXPECT_FALSE(update());
    }
    auto now = counters();
    EXPECT_EQ(now.video.captured, 6);
    EXPECT_EQ(now.video.freed, 6);
    EXPECT_EQ(now.badFrees, 0);
    // One line per layout, not one per frame.
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_NE(capture.lines()[2].text.find("FourCC 0xE6315A5A"), std::string::npos)
        << capture.lines()[2].text;
    for (const auto& line : capture.lines()) {
        EXPECT_NE(line.text.find("cannot be handed out"), std::string::npos) << line.text;
    }
    ASSERT_EQ(GetReceiverData(&data), 0);
    EXPECT_FALSE(data.receivingVideo);
    EXPECT_EQ(data.width, 0u);

    // A known layout after them is received as ever: the first frame tells its format, the
    // next one maps.
    injectFrame(NDIlib_FourCC_video_type_BGRA);
    EXPECT_FALSE(update());
    injectFrame(NDIlib_FourCC_video_type_BGRA);
    EXPECT_TRUE(update());
    now = counters();
    EXPECT_EQ(now.video.outstanding(), 0);
    EXPECT_EQ(now.badFrees, 0);
}

// A source whose frames alternate between a layout that can be handed out and one that
// cannot gets one line for that layout, not one per change (357 in 1.5 s before).
TEST_F(UnknownRuntimeValuesTest, LayoutsThatAlternateWithReadableOnesAreLoggedOnce) {
    korvel::test::LogCapture capture;
    for (int i = 0; i < 100; ++i) {
        injectFrame(NDIlib_FourCC_video_type_NV12);
        EXPECT_FALSE(update());
        // Each one tells its format again: the host was told there is no video meanwhile.
        injectFrame(NDIlib_FourCC_video_type_BGRA);
        EXPECT_FALSE(update());
    }
    EXPECT_EQ(capture.count("cannot be handed out"), 1u);
    const auto now = counters();
    EXPECT_EQ(now.video.captured, 200);
    // The newest frame waits for a begin whose texture fits it; every other one went back.
    EXPECT_LE(now.video.outstanding(), 1);
    EXPECT_EQ(now.badFrees, 0);
}
