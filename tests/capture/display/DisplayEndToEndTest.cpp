// The screen of a private Xvfb published by the capture plug-in's exports and
// received in the same process the way the host receives any source: through
// korvel_NDI's receiver exports and the texture-update events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureExports.h"
#include "host/ScreenPainter.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/capture/display/TestPicture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XPointer.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;

namespace {

constexpr int Width = 320;
constexpr int Height = 240;

// One begin/end pair of version 2 events; the frame's bytes, or nothing when no frame is mapped.
std::vector<uint8_t> textureUpdate(int32_t id) {
    TextureUpdateCallback callback = GetTextureUpdateCallback();
    TextureUpdateParamsV2 record{};
    record.userData = static_cast<uint32_t>(id);
    record.width = Width;
    record.height = Height;
    record.bpp = 4;
    callback(TextureUpdateBeginV2, &record);
    std::vector<uint8_t> bytes;
    if (record.texData) {
        const auto* pixels = static_cast<const uint8_t*>(record.texData);
        bytes.assign(pixels, pixels + static_cast<size_t>(Width) * Height * 4);
    }
    TextureUpdateParamsV2 end{};
    end.userData = static_cast<uint32_t>(id);
    end.texData = record.texData;
    callback(TextureUpdateEndV2, &end);
    return bytes;
}

}  // namespace

TEST(DisplayEndToEnd, TheReceiverGetsThePixelsDrawnOnTheScreen) {
    korvel::test::LogCapture log;
    korvel::test::XvfbServer server(Width, Height);
    setenv("DISPLAY", server.display().c_str(), 1);
    korvel::test::XPointer pointer(server.display());
    ASSERT_TRUE(pointer.hide());
    host::ScreenPainter painter;
    std::string error;
    ASSERT_TRUE(painter.open(server.display(), error)) << error;
    const std::vector<uint8_t> picture = testPicture(Width, Height, 9);
    ASSERT_TRUE(painter.draw(Width, Height, picture));
    // Sent opaque: the X server leaves the fourth byte 0, which blending receivers read as
    // alpha.
    std::vector<uint8_t> opaque = picture;
    for (size_t i = 3; i < opaque.size(); i += 4) {
        opaque[i] = 0xFF;
    }

    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(EnableCapture("display end to end", nullptr, 60), 0);
    ndi_runtime_test::SenderInfo info;
    ASSERT_TRUE(ndi_runtime_test::findSender("display end to end", &info));

    NDISourceInfo source;
    source.name = info.fullName.c_str();
    source.urlAddress = info.urlAddress.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    settings.colorFormat = NDIColorFormat::BGRX_BGRA;
    NDIReceiverData data;
    ASSERT_EQ(GetOrCreateReceiver(&source, &settings, &data), 0);
    ASSERT_EQ(StartReceiving(&data), 0);

    // Frames sent before the receiver connected were dropped, and a still screen sends
    // none: draw again until the picture comes through.
    bool received = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!received && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(painter.draw(Width, Height, picture));
        std::this_thread::sleep_for(50ms);
        received = textureUpdate(data.id) == opaque;
    }
    EXPECT_TRUE(received) << "the screen's pixels, opaque, at " << Width << "x" << Height;
    // The frame carries the screen's geometry, not the sender's initial 1920x1200.
    ASSERT_EQ(GetReceiverData(&data), 0);
    EXPECT_EQ(data.width, static_cast<uint32_t>(Width));
    EXPECT_EQ(data.height, static_cast<uint32_t>(Height));

    EXPECT_EQ(DestroyReceiver(&data), 0);
    EXPECT_EQ(DisableCapture(), 0);
    EXPECT_EQ(Shutdown(), 0);
}
