// DesktopCapture on the Direct3D 11 backend under Wine, with a scripted duplication in the
// place of the one Wine lacks: Wine's device, staging textures and Map run for real, and the
// frames reach a real sender upright, opaque, with the pointer, padded rows as they are; a
// lost duplication is made again by itself; pointer-only frames send nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/DesktopCapture.h"
#include "platform/display/win/D3D11DisplayBackend.h"
#include "tests/capture/display/CaptureTestSender.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/win/ScriptedDuplication.h"
#include "tests/support/win/WinePlatform.h"

using korvel::display::D3D11DisplayBackend;
using korvel::logging::Error;
using korvel::logging::Info;
using korvel::test::ScriptedDuplication;
using Step = ScriptedDuplication::Step;
using namespace std::chrono_literals;

namespace {

// Blue follows the column and green the row, both cut to a byte, so a shifted, swapped or sheared
// copy shows up. With seed 1 the pixel (300, 2) gets blue 301 - 256 = 45, green 3 and red 1.
// Columns 256 apart look the same.
Step image(uint32_t width, uint32_t height, uint8_t seed) {
    Step step;
    step.width = width;
    step.height = height;
    step.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &step.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y + seed);
            p[2] = seed;
            p[3] = 0;  // desktop images leave it 0 or undefined
        }
    }
    return step;
}

// Walks rows by the frame's own stride, not by width * 4, so padded rows read correctly: with a
// stride of 464 the pixel (99, 39) starts at byte 39 * 464 + 396 = 18492. The caller must keep x
// and y inside the frame.
uint32_t valueAt(const Buffer& frame, int x, int y) {
    uint32_t value;
    std::memcpy(&value,
                static_cast<const uint8_t*>(frame.getBuffer()) +
                    static_cast<size_t>(y) * frame.getStride() + static_cast<size_t>(x) * 4,
                4);
    return value;
}

// The pixel (x, y) of `step`'s image as it is sent: opaque.
uint32_t sent(const Step& step, uint32_t x, uint32_t y) {
    // The step's pixels have no row padding, unlike the frame read by valueAt. On a little-endian
    // machine the top byte of the value is the fourth byte of the pixel: image(100, 40, 3) at (0,
    // 20) holds 3, 23, 3, 0 and is expected as 0xFF031703.
    uint32_t value;
    std::memcpy(&value, &step.pixels[(static_cast<size_t>(y) * step.width + x) * 4], 4);
    return value | 0xFF000000u;
}

// Hands out the duplications in turn, one per opening of the output.
class Duplications {
public:
    // Takes ownership. The vector may move its pointers when it grows, but the objects stay where
    // they are, so references from operator[] remain valid while more are added.
    void add(std::unique_ptr<ScriptedDuplication> duplication) {
        std::lock_guard<std::mutex> guard(lock);
        made.push_back(std::move(duplication));
    }
    // The lock covers the lookup alone; the caller uses the returned object after it is released.
    // An index past the end throws std::out_of_range.
    ScriptedDuplication& operator[](size_t index) {
        std::lock_guard<std::mutex> guard(lock);
        return *made.at(index);
    }
    // Counts only the openings that were given a duplication; a refused one leaves the number as
    // it was.
    int openings() const { return opened; }

    // The opener keeps a pointer to this object, so the object has to outlive the backend. In the
    // tests it does: it belongs to the fixture, while the capture that holds the backend is local
    // to the test body.
    std::shared_ptr<D3D11DisplayBackend> backend() {
        return std::make_shared<D3D11DisplayBackend>(
            [this](IDXGIOutput1&, ID3D11Device& device, IDXGIOutputDuplication** duplication) {
                std::lock_guard<std::mutex> guard(lock);
                // Once the prepared duplications are used up, a further opening fails the way it
                // does on plain Wine, so an unexpected extra opening cannot pass as a success.
                if (static_cast<size_t>(opened) >= made.size()) {
                    return static_cast<HRESULT>(E_NOTIMPL);
                }
                ScriptedDuplication& next = *made[opened++];
                next.attach(&device);
                // By COM's rule the pointer handed out carries a reference that the receiver
                // releases. The vector keeps its own, so a count back at 1 means that the capture
                // has let go.
                next.AddRef();
                *duplication = &next;
                return S_OK;
            });
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<ScriptedDuplication>> made;
    std::atomic<int> opened{0};
};

class DesktopCaptureD3D11 : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so without a display the tests
    // stop here with a clear message.
    void SetUp() override {
        ASSERT_TRUE(korvel::test::hasDisplay())
            << "needs a display: run through scripts/wine-run.sh --xvfb";
    }

    // Fixture members are destroyed after the locals of the test body, so the duplications and the
    // log outlast the capture that uses them.
    Duplications duplications;
    korvel::test::LogCapture log;
};

}  // namespace

TEST_F(DesktopCaptureD3D11, TheDesktopImageIsSentOpaqueWithThePointerDrawnIn) {
    duplications.add(std::make_unique<ScriptedDuplication>(1366, 768));
    CaptureTestSender target;
    DesktopCapture capture(duplications.backend());
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);

    Step first = image(1366, 768, 1);
    first.pointerMoved = true;
    // The pointer is two pixels wide and one high: opaque white at (100, 50) and four zero bytes,
    // alpha 0, at (101, 50), where the desktop must show through.
    first.position = POINT{100, 50};
    first.shapeInfo.Type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    first.shapeInfo.Width = 2;
    first.shapeInfo.Height = 1;
    first.shapeInfo.Pitch = 8;
    first.shape = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    duplications[0].push(first);
    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->getWidth(), 1366);
    ASSERT_EQ(frame->getHeight(), 768);
    // The driver chooses the row pitch of a staging texture, so the stride may exceed the 5464
    // bytes of pixels but cannot be smaller.
    EXPECT_GE(frame->getStride(), 1366 * 4);
    size_t wrong = 0;
    // Samples 110 rows by 274 columns and counts the mismatches, so a broken copy gives one number
    // instead of thousands of failures.
    for (uint32_t y = 0; y < 768; y += 7) {
        for (uint32_t x = 0; x < 1366; x += 5) {
            if (!(x == 100 && y == 50) && valueAt(*frame, x, y) != sent(first, x, y)) {
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "the image, copied through Wine's staging texture";
    EXPECT_EQ(valueAt(*frame, 100, 50), 0xFFFFFFFFu) << "the pointer";
    EXPECT_EQ(valueAt(*frame, 101, 50), sent(first, 101, 50)) << "its transparent pixel";
    capture.stop();
}

// Images in system memory with rows padded past their pixels: read with MapDesktopSurface and
// sent with the display's width and the padded pitch as the line stride.
TEST_F(DesktopCaptureD3D11, ASystemMemoryImageWithPaddedRowsIsSentWithItsWidth) {
    duplications.add(
        std::make_unique<ScriptedDuplication>(100, 40, DXGI_MODE_ROTATION_IDENTITY, true));
    CaptureTestSender target;
    DesktopCapture capture(duplications.backend());
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    Step step = image(100, 40, 3);
    // Each row takes 464 bytes, of which 400 are pixels.
    step.systemPitch = 100 * 4 + 64;
    duplications[0].push(step);
    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getWidth(), 100);
    EXPECT_EQ(frame->getHeight(), 40);
    EXPECT_EQ(frame->getStride(), 100 * 4 + 64);
    EXPECT_EQ(valueAt(*frame, 99, 39), sent(step, 99, 39));
    EXPECT_EQ(valueAt(*frame, 0, 20), sent(step, 0, 20));
    capture.stop();
    EXPECT_EQ(duplications[0].counts().surfaceMaps, 1);
    EXPECT_EQ(duplications[0].counts().misuses, 0);
}

// A portrait monitor: the duplication's image is the unturned scan-out; it is sent upright
// with the turned size.
TEST_F(DesktopCaptureD3D11, ARotatedOutputIsSentUpright) {
    duplications.add(std::make_unique<ScriptedDuplication>(8, 4, DXGI_MODE_ROTATION_ROTATE90));
    CaptureTestSender target;
    DesktopCapture capture(duplications.backend());
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    const Step step = image(8, 4, 5);
    duplications[0].push(step);
    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->getWidth(), 4);
    ASSERT_EQ(frame->getHeight(), 8);
    // Turned clockwise: the image's bottom-left pixel is the top-left, its top-left the
    // top-right, its bottom-right the bottom-left.
    EXPECT_EQ(valueAt(*frame, 0, 0), sent(step, 0, 3));
    // The pixel (x, y) of the sent frame comes from (y, 3 - x) of the image. Four corners together
    // tell this turn from the opposite one and from a mirror image.
    EXPECT_EQ(valueAt(*frame, 3, 0), sent(step, 0, 0));
    EXPECT_EQ(valueAt(*frame, 0, 7), sent(step, 7, 3));
    EXPECT_EQ(valueAt(*frame, 3, 7), sent(step, 7, 0));
    capture.stop();
}

TEST_F(DesktopCaptureD3D11, ALostDuplicationIsMadeAgainAndFramesFlowByThemselves) {
    duplications.add(std::make_unique<ScriptedDuplication>(64, 32));
    duplications.add(std::make_unique<ScriptedDuplication>(64, 32));
    CaptureTestSender target;
    DesktopCapture capture(duplications.backend());
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    duplications[0].push(image(64, 32, 1));
    ASSERT_NE(target.nextFrame(5s), nullptr);

    // A UAC prompt, Win+L, a mode change: the duplication is lost.
    Step lost;
    lost.kind = Step::Failure;
    lost.failure = DXGI_ERROR_ACCESS_LOST;
    duplications[0].push(lost);
    const Step after = image(64, 32, 2);
    // Queued before the second duplication is opened, so the image is waiting when the capture
    // gets there. The test itself asks for no new set-up.
    duplications[1].push(after);
    std::shared_ptr<Buffer> frame = target.nextFrame(5s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(valueAt(*frame, 10, 10), sent(after, 10, 10));
    EXPECT_EQ(duplications.openings(), 2);
    EXPECT_EQ(duplications[0].references(), 1u) << "the lost one was released";
    EXPECT_EQ(log.count("Desktop Duplication failed with DXGI_ERROR_ACCESS_LOST"), 1u);
    EXPECT_TRUE(log.contains(Info, "Desktop Duplication set up again for \\\\.\\DISPLAY"));
    capture.stop();
    // The reference count is compared after this call because stopping alone need not give up the
    // duplication.
    capture.releaseDevice();
    EXPECT_EQ(duplications[1].references(), 1u);
    EXPECT_EQ(duplications[1].counts().misuses, 0);
}

TEST_F(DesktopCaptureD3D11, PointerOnlyFramesCopyAndSendNothing) {
    duplications.add(std::make_unique<ScriptedDuplication>(64, 32));
    CaptureTestSender target;
    DesktopCapture capture(duplications.backend());
    ASSERT_TRUE(capture.setupDuplication(nullptr));
    target.start(capture);
    duplications[0].push(image(64, 32, 1));
    ASSERT_NE(target.nextFrame(5s), nullptr);
    // The first image has been read by now, so this count is the baseline that the ten pointer
    // steps must not raise.
    const int queried = duplications[0].counts().resourceQueries;
    for (int i = 0; i < 10; ++i) {
        Step moved;
        moved.kind = Step::PointerOnly;
        moved.pointerMoved = true;
        moved.position = POINT{i, i};
        duplications[0].push(moved);
    }
    ASSERT_TRUE(korvel::test::waitUntil([&] { return duplications[0].stepsLeft() == 0; }, 5s));
    // Taking the last step off the script does not prove that its handling is over; the pause
    // gives a wrongly sent frame time to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(target.committed(), 0);
    EXPECT_EQ(duplications[0].counts().resourceQueries, queried) << "no copy";
    capture.stop();
    EXPECT_EQ(duplications[0].counts().misuses, 0);
}
