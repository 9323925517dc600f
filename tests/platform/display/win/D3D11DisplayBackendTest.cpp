// The display layer's Windows backend (Direct3D 11, DXGI) under Wine, on the run's X display:
// the outputs of every adapter, the opening as far as Wine goes, and with a scripted
// duplication in the place of the one Wine lacks, the source itself: desktop images copied
// through real staging textures and mapped, images in system memory, rotation, the pointer,
// pointer-only frames and lost duplications.
#include "platform/display/win/D3D11DisplayBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/win/ScriptedDuplication.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::display {
namespace {

using korvel::test::ScriptedDuplication;
using Step = ScriptedDuplication::Step;

std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 3 + seed);
            p[1] = static_cast<uint8_t>(y * 5 + seed);
            p[2] = static_cast<uint8_t>((x ^ y) + seed);
            p[3] = static_cast<uint8_t>(seed);
        }
    }
    return pixels;
}

Step image(uint32_t width, uint32_t height, uint8_t seed) {
    Step step;
    step.width = width;
    step.height = height;
    step.pixels = pattern(width, height, seed);
    return step;
}

// Rows of the frame that differ from `pixels` (rows of width * 4 bytes).
size_t wrongRows(const Frame& frame, const std::vector<uint8_t>& pixels) {
    size_t wrong = 0;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (std::memcmp(frame.pixels + static_cast<size_t>(y) * frame.rowPitch,
                        pixels.data() + y * rowBytes, rowBytes) != 0) {
            ++wrong;
        }
    }
    return wrong;
}

class D3D11Display : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel::test::hasDisplay())
            << "needs a display: run through scripts/wine-run.sh --xvfb";
        ASSERT_TRUE(D3D11DisplayBackend().listOutputs(outputs).ok());
        ASSERT_FALSE(outputs.empty());
    }

    // The first output opened with `duplication` in the place of the system's.
    std::unique_ptr<IDisplaySource> open(ScriptedDuplication& duplication,
                                         uint32_t framesHeld = 2) {
        D3D11DisplayBackend backend(
            [&duplication](IDXGIOutput1&, ID3D11Device& device, IDXGIOutputDuplication** made) {
                duplication.attach(&device);
                duplication.AddRef();
                *made = &duplication;
                return S_OK;
            });
        std::unique_ptr<IDisplaySource> source;
        const DisplayStatus status = backend.open(outputs[0], framesHeld, source);
        EXPECT_TRUE(status.ok()) << std::hex << status.code;
        return source;
    }

    std::vector<OutputInfo> outputs;
};

TEST_F(D3D11Display, ListsTheOutputsOfEveryAdapterWithTheSystemsMonitorHandles) {
    const OutputInfo& first = outputs[0];
    EXPECT_EQ(first.name.rfind("\\\\.\\DISPLAY", 0), 0u) << first.name;
    EXPECT_GT(first.desktop.right, first.desktop.left);
    EXPECT_GT(first.desktop.bottom, first.desktop.top);
    EXPECT_EQ(first.adapter, 0u);
    EXPECT_EQ(first.rotation, Rotation::None);
    // The handle is the system's monitor handle: what a host passes to choose the output.
    ASSERT_NE(first.monitor, nullptr);
    const POINT corner{first.desktop.left, first.desktop.top};
    EXPECT_EQ(::MonitorFromPoint(corner, MONITOR_DEFAULTTONULL), first.monitor);
    for (size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_GE(outputs[i].adapter, outputs[i - 1].adapter) << "adapter by adapter";
    }
}

TEST_F(D3D11Display, OpeningMakesADeviceOnTheOutputsAdapterAndAsksForItsDuplication) {
    std::unique_ptr<IDisplaySource> source;
    const DisplayStatus status = D3D11DisplayBackend().open(outputs[0], 2, source);
    if (korvel::test::runningUnderWine()) {
        // Wine does not implement desktop duplication: the opening's last step fails.
        EXPECT_EQ(status.error, DisplayError::DuplicationRefused);
        EXPECT_EQ(status.code, E_NOTIMPL);
        EXPECT_TRUE(status.deviceWasMade());
        EXPECT_EQ(source, nullptr);
    } else {
        EXPECT_TRUE(status.ok());
    }

    // A handle that no longer exists: the name finds the output; neither: not found.
    ScriptedDuplication duplication(64, 32);
    D3D11DisplayBackend backend(
        [&duplication](IDXGIOutput1&, ID3D11Device& device, IDXGIOutputDuplication** made) {
            duplication.attach(&device);
            duplication.AddRef();
            *made = &duplication;
            return S_OK;
        });
    OutputInfo renamed = outputs[0];
    renamed.monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x7ff0));
    ASSERT_TRUE(backend.open(renamed, 2, source).ok());
    EXPECT_EQ(source->output().monitor, outputs[0].monitor);
    source.reset();
    renamed.name = "\\\\.\\NOWHERE";
    EXPECT_EQ(backend.open(renamed, 2, source).error, DisplayError::MonitorNotFound);
    EXPECT_EQ(duplication.references(), 1u) << "every reference given back";
}

// The desktop image goes through a staging texture of the frame memory and is mapped; the
// duplication's frame is given back at once, so a frame the caller holds never holds up the
// next acquisition. The row pitch is Map's (Wine pads odd widths).
TEST_F(D3D11Display, DesktopImagesAreCopiedThroughStagingTexturesAndMapped) {
    ScriptedDuplication duplication(1366, 768);
    {
        std::unique_ptr<IDisplaySource> source = open(duplication);
        ASSERT_NE(source, nullptr);
        const Step firstImage = image(1366, 768, 1);
        const Step secondImage = image(1366, 768, 2);
        duplication.push(firstImage);
        duplication.push(secondImage);
        duplication.push(image(1366, 768, 3));

        Frame first;
        ASSERT_TRUE(source->acquireNextFrame(500, first).ok());
        ASSERT_TRUE(first.imageChanged);
        EXPECT_EQ(first.width, 1366u);
        EXPECT_EQ(first.height, 768u);
        EXPECT_GE(first.rowPitch, 1366u * 4);
        EXPECT_EQ(first.format, PixelFormat::Bgra);
        EXPECT_EQ(first.rotation, Rotation::None);
        EXPECT_EQ(wrongRows(first, firstImage.pixels), 0u);
        EXPECT_EQ(duplication.counts().released, 1) << "given back before the caller's release";

        Frame second;
        ASSERT_TRUE(source->acquireNextFrame(500, second).ok());
        EXPECT_NE(second.pixels, first.pixels);
        EXPECT_EQ(wrongRows(second, secondImage.pixels), 0u);
        EXPECT_EQ(wrongRows(first, firstImage.pixels), 0u) << "the held frame is kept";

        Frame third;
        const DisplayStatus refused = source->acquireNextFrame(500, third);
        EXPECT_EQ(refused.error, DisplayError::AcquireFailed);
        EXPECT_EQ(refused.code, DXGI_ERROR_INVALID_CALL);
        EXPECT_EQ(duplication.counts().acquired, 2) << "the duplication was not asked";
        source->releaseFrame(first);
        ASSERT_TRUE(source->acquireNextFrame(500, third).ok());
        source->releaseFrame(second);
        source->releaseFrame(third);
    }
    const ScriptedDuplication::Counts counts = duplication.counts();
    EXPECT_EQ(counts.acquired, 3);
    EXPECT_EQ(counts.released, 3);
    EXPECT_EQ(counts.resourceQueries, 3);
    EXPECT_EQ(counts.misuses, 0);
    EXPECT_EQ(duplication.references(), 1u);
}

// The basic display driver and some virtual machines keep the desktop image in system
// memory: it is read with MapDesktopSurface, with the surface's own pitch.
TEST_F(D3D11Display, ImagesInSystemMemoryAreReadWithMapDesktopSurface) {
    ScriptedDuplication duplication(100, 50, DXGI_MODE_ROTATION_IDENTITY, true);
    {
        std::unique_ptr<IDisplaySource> source = open(duplication);
        ASSERT_NE(source, nullptr);
        Step step = image(100, 50, 9);
        step.systemPitch = 100 * 4 + 48;
        duplication.push(step);
        Frame frame;
        ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
        EXPECT_EQ(frame.width, 100u);
        EXPECT_EQ(frame.height, 50u);
        EXPECT_EQ(frame.rowPitch, 100u * 4 + 48);
        EXPECT_EQ(wrongRows(frame, step.pixels), 0u);
        EXPECT_EQ(frame.pixels[100 * 4], 0xEE) << "the padding as the surface has it";
        source->releaseFrame(frame);
    }
    const ScriptedDuplication::Counts counts = duplication.counts();
    EXPECT_EQ(counts.surfaceMaps, 1);
    EXPECT_EQ(counts.surfaceUnmaps, 1);
    EXPECT_EQ(counts.resourceQueries, 0) << "no texture";
    EXPECT_EQ(counts.misuses, 0);
}

TEST_F(D3D11Display, FramesOfARotatedOutputSayHowToTurnThemUpright) {
    const struct {
        DXGI_MODE_ROTATION native;
        Rotation rotation;
    } cases[] = {{DXGI_MODE_ROTATION_ROTATE90, Rotation::Clockwise90},
                 {DXGI_MODE_ROTATION_ROTATE180, Rotation::Clockwise180},
                 {DXGI_MODE_ROTATION_ROTATE270, Rotation::Clockwise270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.native));
        ScriptedDuplication duplication(64, 32, c.native);
        std::unique_ptr<IDisplaySource> source = open(duplication);
        ASSERT_NE(source, nullptr);
        // The image comes as the system scans it out, unturned.
        duplication.push(image(64, 32, 4));
        Frame frame;
        ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
        EXPECT_EQ(frame.rotation, c.rotation);
        EXPECT_EQ(frame.width, 64u);
        EXPECT_EQ(frame.height, 32u);
        source->releaseFrame(frame);
    }
}

// A frame in which only the pointer moved (no present since the last one) copies nothing:
// the desktop image is not even looked at. The pointer's position and visibility stay
// known across frames that do not report them.
TEST_F(D3D11Display, PointerOnlyFramesCopyNothingAndThePointerIsKeptAcrossFrames) {
    ScriptedDuplication duplication(64, 32);
    std::unique_ptr<IDisplaySource> source = open(duplication);
    ASSERT_NE(source, nullptr);
    Step moved;
    moved.kind = Step::PointerOnly;
    moved.pointerMoved = true;
    moved.position = POINT{12, 7};
    duplication.push(moved);
    Frame frame;
    ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
    EXPECT_FALSE(frame.imageChanged);
    EXPECT_EQ(frame.pixels, nullptr);
    EXPECT_TRUE(frame.pointer.visible);
    EXPECT_EQ(frame.pointer.left, 12);
    EXPECT_EQ(frame.pointer.top, 7);
    source->releaseFrame(frame);
    EXPECT_EQ(duplication.counts().resourceQueries, 0);
    EXPECT_EQ(duplication.counts().released, 1);

    duplication.push(image(64, 32, 5));
    ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
    EXPECT_TRUE(frame.imageChanged);
    EXPECT_EQ(frame.pointer.left, 12) << "as last reported";
    EXPECT_TRUE(frame.pointer.visible);
    source->releaseFrame(frame);

    moved.visible = false;
    duplication.push(moved);
    ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
    EXPECT_FALSE(frame.pointer.visible);
    source->releaseFrame(frame);
    EXPECT_EQ(duplication.counts().misuses, 0);
}

// The three kinds of pointer shape, in the layer's form: colour premultiplied, masked colour
// as it is, monochrome AND/XOR masks as masked pixels (black, white, transparent, inverting).
TEST_F(D3D11Display, PointerShapesComeInTheLayersForm) {
    ScriptedDuplication duplication(64, 32);
    std::unique_ptr<IDisplaySource> source = open(duplication);
    ASSERT_NE(source, nullptr);
    auto shapeStep = [](UINT type, UINT width, UINT height, UINT pitch,
                        std::vector<uint8_t> bytes) {
        Step step;
        step.kind = Step::PointerOnly;
        step.shape = std::move(bytes);
        step.shapeInfo.Type = type;
        step.shapeInfo.Width = width;
        step.shapeInfo.Height = height;
        step.shapeInfo.Pitch = pitch;
        return step;
    };
    struct Case {
        const char* what;
        Step step;
        PointerBlend blend;
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> pixels;
    };
    const Case cases[] = {
        {"colour",
         shapeStep(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 1, 8,
                   {0xFF, 0x80, 0x00, 0x80, 0x10, 0x20, 0x30, 0xFF}),
         PointerBlend::Alpha,
         2,
         1,
         {0x80, 0x40, 0x00, 0x80, 0x10, 0x20, 0x30, 0xFF}},
        {"masked colour",
         shapeStep(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 2, 1, 8,
                   {0x11, 0x22, 0x33, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}),
         PointerBlend::Masked,
         2,
         1,
         {0x11, 0x22, 0x33, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 4 x 1: AND 0011, XOR 0101 (one byte per mask row, the pitch).
        {"monochrome",
         shapeStep(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 4, 2, 1, {0x30, 0x50}),
         PointerBlend::Masked,
         4,
         1,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    uint32_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        duplication.push(c.step);
        Frame frame;
        ASSERT_TRUE(source->acquireNextFrame(500, frame).ok());
        const PointerShape& shape = frame.pointer.shape;
        EXPECT_NE(shape.serial, serial) << "a new shape";
        serial = shape.serial;
        EXPECT_EQ(shape.blend, c.blend);
        ASSERT_EQ(shape.width, c.width);
        ASSERT_EQ(shape.height, c.height);
        ASSERT_NE(shape.pixels, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(shape.pixels, shape.pixels + c.pixels.size()), c.pixels);
        source->releaseFrame(frame);
    }
    EXPECT_EQ(duplication.counts().misuses, 0);
}

TEST_F(D3D11Display, LostAndFailedAcquisitionsAndImagesWithoutATexture) {
    ScriptedDuplication duplication(64, 32);
    std::unique_ptr<IDisplaySource> source = open(duplication);
    ASSERT_NE(source, nullptr);
    Frame frame;
    EXPECT_EQ(source->acquireNextFrame(50, frame).error, DisplayError::Timeout);

    Step failed;
    failed.kind = Step::Failure;
    failed.failure = E_FAIL;
    duplication.push(failed);
    DisplayStatus status = source->acquireNextFrame(500, frame);
    EXPECT_EQ(status.error, DisplayError::AcquireFailed);
    EXPECT_EQ(status.code, E_FAIL);
    failed.failure = DXGI_ERROR_DEVICE_REMOVED;
    duplication.push(failed);
    EXPECT_EQ(source->acquireNextFrame(500, frame).error, DisplayError::Lost);

    // A desktop resource that is no texture: that frame is skipped, and given back.
    duplication.attach(nullptr);
    duplication.push(image(64, 32, 6));
    status = source->acquireNextFrame(500, frame);
    EXPECT_EQ(status.error, DisplayError::NoDesktopImage);
    EXPECT_TRUE(status.frameSkipped());
    EXPECT_EQ(duplication.counts().released, duplication.counts().acquired);

    failed.failure = DXGI_ERROR_ACCESS_LOST;
    duplication.push(failed);
    status = source->acquireNextFrame(500, frame);
    EXPECT_EQ(status.error, DisplayError::Lost);
    EXPECT_EQ(status.code, DXGI_ERROR_ACCESS_LOST);
    EXPECT_TRUE(status.sourceEnded());
    EXPECT_EQ(source->acquireNextFrame(50, frame).error, DisplayError::Lost) << "for good";
    source.reset();
    EXPECT_EQ(duplication.references(), 1u);
    EXPECT_EQ(duplication.counts().misuses, 0);
}

}  // namespace
}  // namespace korvel::display
