// The X11 backend against a private Xvfb: outputs from the screen's monitors, damage-paced
// frames in the source's shared-memory images, the pointer through XFixes, and a dying
// server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/DisplayBackend.h"
#include "platform/display/DisplayStatus.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "platform/display/x11/X11SharedImage.h"
#include "tests/platform/os/PageFaults.h"
#include "tests/support/XPointer.h"
#include "tests/support/XvfbServer.h"

using namespace korvel::display;
using korvel::test::XvfbServer;

namespace {

// A second client that draws on the root window, as an application would.
class Painter {
public:
    explicit Painter(const std::string& display) : display(display) {
        connection = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns an object even when it fails, so the error state has to be asked
        // for.
        if (xcb_connection_has_error(connection)) {
            throw std::runtime_error("painter cannot connect");
        }
        // The iterator starts at the first screen, whose root window is the one drawn on.
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(connection); }

    // Puts BGRX pixels (X = 0) at (x, y), in bands small enough for any request limit.
    void put(int x, int y, int width, int height, const std::vector<uint8_t>& pixels) {
        const int rowsPerRequest = 32;
        for (int row = 0; row < height; row += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, height - row);
            // With 320 pixels a row, a band is 32 * 320 * 4 = 40960 bytes. A height of 240 takes
            // seven full bands and a last one of 16 rows. Depth 24 in 32-bit pixels leaves the
            // fourth byte unused.
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                          static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, 24,
                          static_cast<uint32_t>(rows * width * 4),
                          pixels.data() + static_cast<size_t>(row) * width * 4);
        }
        // Returning only after the server has drawn lets a test open a session or acquire a frame
        // next and count on these pixels.
        sync();
    }

    void fill(int x, int y, int width, int height, uint32_t rgb) {
        // The colour is a raw pixel value: 0x123456 lies in memory as the bytes 56 34 12 00 on a
        // little-endian server.
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t rectangle{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(connection, screen->root, gc, 1, &rectangle);
        sync();
    }

    // Fills the rectangles one request each, `gap` apart, as an application draws one
    // picture in steps; returns when the server has drawn them all.
    void fillInSteps(const std::vector<xcb_rectangle_t>& rectangles, uint32_t rgb,
                     std::chrono::microseconds gap) {
        for (const xcb_rectangle_t& rectangle : rectangles) {
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
            xcb_poly_fill_rectangle(connection, screen->root, gc, 1, &rectangle);
            // Without the flush xcb would hold the requests back and send them together, and the
            // gap between the steps would be lost.
            xcb_flush(connection);
            // Alternates between the colour and its inverse, so neighbouring steps can be told
            // apart: 0x102030 is followed by 0xefdfcf, then by 0x102030 again.
            rgb ^= 0xffffff;
            std::this_thread::sleep_for(gap);
        }
        sync();
    }

    // `replace` is "screen" for the monitor the server starts with, or "none".
    void setMonitor(const std::string& name, int x, int y, int width, int height,
                    const char* replace) {
        // Width and height each carry a size in millimetres after the slash, so the right half of
        // a 3840x1080 screen becomes 1920/508x1080/286+1920+0. The millimetres are the same for
        // every monitor.
        const std::string geometry = std::to_string(width) + "/508x" + std::to_string(height) +
                                     "/286+" + std::to_string(x) + "+" + std::to_string(y);
        ASSERT_TRUE(korvel::test::XvfbServer::setMonitor(display, name, geometry, replace));
    }

    // What the server sends every client that watches the root window when the screen is
    // resized (Xvfb cannot resize its screen, so the test announces it itself).
    void announceScreenSize(int width, int height) {
        xcb_configure_notify_event_t event{};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = screen->root;
        event.window = screen->root;
        event.width = static_cast<uint16_t>(width);
        event.height = static_cast<uint16_t>(height);
        // Sent to the clients that selected structure events on the root window, without
        // propagation. The screen itself keeps its size.
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        sync();
    }

private:
    // A round trip: the server has done everything sent before.
    void sync() {
        // Any request with a reply would do: X handles a connection's requests in order, so the
        // reply means the earlier ones are done. The caller owns the reply and frees it.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // Kept for setMonitor, which is given the display by name and does not go through this
    // connection.
    std::string display;
    xcb_connection_t* connection;
    xcb_screen_t* screen;
    xcb_gcontext_t gc;
};

// A pattern in which every pixel of a 256-wide band differs from its neighbours.
std::vector<uint8_t> pattern(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // With x = 5, y = 2 and seed 77 the bytes are 82, 83 and 84, the last from (5 ^ 2) +
            // 77. The casts wrap at 256, so columns 0 and 256 of a row are equal.
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y * 3 + seed);
            p[2] = static_cast<uint8_t>((x ^ y) + seed);
            // Matches the unused byte that the capture is expected to return as 0, so whole
            // buffers can be compared.
            p[3] = 0;
        }
    }
    return pixels;
}

std::vector<OutputInfo> outputsOf(const std::string& display) {
    X11DisplayBackend backend(display);
    std::vector<OutputInfo> outputs;
    EXPECT_TRUE(backend.listOutputs(outputs).ok());
    return outputs;
}

const OutputInfo* named(const std::vector<OutputInfo>& outputs, const std::string& name) {
    for (const OutputInfo& output : outputs) {
        if (output.name == name) {
            return &output;
        }
    }
    return nullptr;
}

// The source of the output called `name` (the first output for an empty name).
std::unique_ptr<IDisplaySource> openOutput(const std::string& display,
                                           const std::string& name = std::string(),
                                           uint32_t framesHeld = 2, bool composites = true) {
    const std::vector<OutputInfo> outputs = outputsOf(display);
    const OutputInfo* output =
        name.empty() ? (outputs.empty() ? nullptr : &outputs[0]) : named(outputs, name);
    EXPECT_NE(output, nullptr) << name;
    std::unique_ptr<IDisplaySource> source;
    if (output) {
        X11DisplayBackend backend(display, composites);
        EXPECT_TRUE(backend.open(*output, framesHeld, source).ok());
    }
    return source;
}

// An acquired frame's image, copied out, and its memory given back.
struct Grabbed {
    DisplayStatus status;
    Frame frame;
    std::vector<uint8_t> bytes;
};

Grabbed grab(IDisplaySource& source, uint32_t timeoutMs) {
    Grabbed grabbed;
    grabbed.status = source.acquireNextFrame(timeoutMs, grabbed.frame);
    if (grabbed.status.ok()) {
        if (grabbed.frame.pixels) {
            grabbed.bytes.assign(
                grabbed.frame.pixels,
                grabbed.frame.pixels +
                    static_cast<size_t>(grabbed.frame.rowPitch) * grabbed.frame.height);
        }
        source.releaseFrame(grabbed.frame);
    }
    return grabbed;
}

// The next frame with a new image, skipping pointer-only ones.
Grabbed grabImage(IDisplaySource& source, uint32_t timeoutMs) {
    for (;;) {
        Grabbed grabbed = grab(source, timeoutMs);
        if (!grabbed.status.ok() || grabbed.frame.imageChanged) {
            return grabbed;
        }
    }
}

}  // namespace

TEST(DisplayBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<X11DisplayBackend>(DisplayBackend::createDefault()));
}

TEST(X11DisplayBackend, MonitorsAreOutputsWithDistinctHandlesAndNames) {
    XvfbServer server(3840, 1080);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 1920, 1080, "screen");
    painter.setMonitor("RIGHT", 1920, 0, 1920, 1080, "none");

    const std::vector<OutputInfo> outputs = outputsOf(server.display());
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(outputs[0].monitor, nullptr);
    EXPECT_NE(outputs[1].monitor, nullptr);
    EXPECT_NE(outputs[0].monitor, outputs[1].monitor);
    // The server's order is not left to right; find each by name.
    const OutputInfo* left = named(outputs, "LEFT");
    const OutputInfo* right = named(outputs, "RIGHT");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->desktop.left, 1920);
    EXPECT_EQ(right->desktop.right, 3840);
    EXPECT_EQ(right->desktop.bottom, 1080);
    EXPECT_EQ(right->rotation, Rotation::None);
    EXPECT_EQ(left->adapter, 0u);

    // The same monitor keeps its handle in a new listing.
    EXPECT_EQ(outputsOf(server.display()).at(0).monitor, outputs[0].monitor);
}

TEST(X11DisplayBackend, OpensByHandleAndElseByName) {
    XvfbServer server(640, 240);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 320, 240, "screen");
    painter.setMonitor("RIGHT", 320, 0, 320, 240, "none");
    const std::vector<OutputInfo> outputs = outputsOf(server.display());
    const OutputInfo* right = named(outputs, "RIGHT");
    ASSERT_NE(right, nullptr);
    X11DisplayBackend backend(server.display());

    std::unique_ptr<IDisplaySource> source;
    ASSERT_TRUE(backend.open(*right, 1, source).ok());
    EXPECT_EQ(source->output().name, "RIGHT");
    // A handle the server no longer knows (it was restarted, say): the name decides.
    OutputInfo renamed = *right;
    renamed.monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x7fffff));
    source.reset();
    ASSERT_TRUE(backend.open(renamed, 1, source).ok());
    EXPECT_EQ(source->output().monitor, right->monitor);
    renamed.name = "NOWHERE";
    source.reset();
    const DisplayStatus missing = backend.open(renamed, 1, source);
    EXPECT_EQ(missing.error, DisplayError::MonitorNotFound);
    EXPECT_EQ(source, nullptr);
}

// Where the server composites into shared-memory pixmaps, its one copy makes the frame
// opaque too, and the frame is sent from where it lies; elsewhere (ShmGetImage) the fourth
// bytes are the server's 0. Either way the caller may write the pixels in place.
TEST(X11DisplayBackend, CapturesThePixelsOfTheOpenedMonitorOnly) {
    XvfbServer server(640, 240);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 320, 240, "screen");
    painter.setMonitor("RIGHT", 320, 0, 320, 240, "none");
    korvel::test::XPointer pointer(server.display());
    ASSERT_TRUE(pointer.hide());
    const std::vector<uint8_t> leftPixels = pattern(320, 240, 0);
    const std::vector<uint8_t> rightPixels = pattern(320, 240, 77);
    painter.put(0, 0, 320, 240, leftPixels);
    painter.put(320, 0, 320, 240, rightPixels);

    for (const bool composites : {true, false}) {
        SCOPED_TRACE(composites ? "composited" : "ShmGetImage");
        std::unique_ptr<IDisplaySource> source =
            openOutput(server.display(), "RIGHT", 2, composites);
        ASSERT_NE(source, nullptr);

        // The first frame is the whole monitor as it is now, upright.
        Grabbed frame = grabImage(*source, 1000);
        ASSERT_TRUE(frame.status.ok());
        ASSERT_EQ(frame.frame.width, 320u);
        ASSERT_EQ(frame.frame.height, 240u);
        ASSERT_EQ(frame.frame.rowPitch, 320u * 4);
        EXPECT_EQ(frame.frame.rotation, Rotation::None);
        EXPECT_EQ(frame.frame.writablePixels, frame.frame.pixels);
        EXPECT_NE(source->keepFrameMemory(frame.frame.slot), nullptr);
        EXPECT_EQ(frame.frame.format, composites ? PixelFormat::Bgra : PixelFormat::Bgrx);
        EXPECT_EQ(frame.frame.opaque, composites);
        std::vector<uint8_t> expected = rightPixels;
        for (size_t i = 3; composites && i < expected.size(); i += 4) {
            expected[i] = 0xff;
        }
        EXPECT_TRUE(frame.bytes == expected) << "the RIGHT monitor's pixels";
    }
}

TEST(X11DisplayBackend, AFrameMemoryIsInPlaceBeforeItsFirstFrame) {
    if (!korvel::test::populateSupported()) {
        GTEST_SKIP() << "this kernel cannot put pages in place ahead";
    }
    XvfbServer server(1920, 1080);
    std::unique_ptr<IDisplaySource> source = openOutput(server.display());
    ASSERT_NE(source, nullptr);
    Frame frame;
    ASSERT_TRUE(source->acquireNextFrame(1000, frame).ok());
    ASSERT_NE(frame.pixels, nullptr);
    // A page that faults in on the first frame's copy costs the capture a fault each: 2,025
    // for this screen, and a 3840x2160 frame held up for about 20 ms.
    EXPECT_LE(korvel::test::faultsWriting(const_cast<uint8_t*>(frame.pixels),
                                          static_cast<size_t>(frame.rowPitch) * frame.height),
              korvel::test::SharedEdgePages);
    source->releaseFrame(frame);
}

// The server maps a segment at its first write into it, which held a 3840x2160 frame up for
// tens of milliseconds: every frame memory has been written by the server once the source is
// open, before its first frame.
TEST(X11DisplayBackend, TheServerHasWrittenEveryFrameMemoryWhenTheSourceOpens) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    korvel::test::XPointer pointer(server.display());
    ASSERT_TRUE(pointer.hide());
    painter.fill(0, 0, 320, 200, 0x123456);
    for (const bool composites : {true, false}) {
        SCOPED_TRACE(composites ? "composited" : "ShmGetImage");
        std::unique_ptr<IDisplaySource> source = openOutput(server.display(), "", 3, composites);
        ASSERT_NE(source, nullptr);
        for (uint32_t slot = 0; slot < 3; ++slot) {
            auto image = std::static_pointer_cast<X11SharedImage>(source->keepFrameMemory(slot));
            ASSERT_NE(image, nullptr) << slot;
            const uint8_t* first = image->pixels();
            const uint8_t* last = first + static_cast<size_t>(199) * image->rowPitch() + 319 * 4;
            for (const uint8_t* pixel : {first, last}) {
                EXPECT_EQ(pixel[0], 0x56) << slot;
                EXPECT_EQ(pixel[1], 0x34) << slot;
                EXPECT_EQ(pixel[2], 0x12) << slot;
            }
        }
    }
}

// The capture holds its last frame while it acquires the next: each goes into a memory of its
// own, and a source whose memories are all held refuses at once instead of overwriting one.
TEST(X11DisplayBackend, FramesHeldAtOnceHaveMemoriesOfTheirOwn) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    std::unique_ptr<IDisplaySource> source = openOutput(server.display(), "", 2);
    ASSERT_NE(source, nullptr);
    Frame first;
    ASSERT_TRUE(source->acquireNextFrame(1000, first).ok());
    ASSERT_TRUE(first.imageChanged);
    const uint8_t before = first.pixels[15 * first.rowPitch + 15 * 4];

    painter.fill(10, 10, 20, 20, 0x123456);
    Frame second;
    do {
        ASSERT_TRUE(source->acquireNextFrame(1000, second).ok());
    } while (!second.imageChanged && (source->releaseFrame(second), true));
    EXPECT_NE(second.pixels, first.pixels);
    EXPECT_EQ(second.pixels[15 * second.rowPitch + 15 * 4], 0x56);
    EXPECT_EQ(first.pixels[15 * first.rowPitch + 15 * 4], before) << "the held frame is kept";

    painter.fill(10, 10, 20, 20, 0x654321);
    Frame third;
    const auto started = std::chrono::steady_clock::now();
    const DisplayStatus refused = source->acquireNextFrame(1000, third);
    EXPECT_EQ(refused.error, DisplayError::AcquireFailed);
    EXPECT_EQ(refused.code, DXGI_ERROR_INVALID_CALL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

    source->releaseFrame(first);
    Grabbed next = grabImage(*source, 1000);
    ASSERT_TRUE(next.status.ok());
    EXPECT_EQ(next.frame.pixels, first.pixels) << "the memory given back serves again";
    EXPECT_EQ(next.bytes[15 * next.frame.rowPitch + 15 * 4], 0x21);
    source->releaseFrame(second);
}

TEST(X11DisplayBackend, StillScreenTimesOutAndAChangeMakesAFrame) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    std::unique_ptr<IDisplaySource> source = openOutput(server.display());
    ASSERT_NE(source, nullptr);

    ASSERT_TRUE(grabImage(*source, 1000).status.ok());  // the initial full damage
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(grab(*source, 200).status.error, DisplayError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(190));

    painter.fill(10, 10, 20, 20, 0x123456);
    Grabbed changed = grab(*source, 1000);
    ASSERT_TRUE(changed.status.ok());
    ASSERT_TRUE(changed.frame.imageChanged);
    const uint8_t* pixel =
        &changed.bytes[static_cast<size_t>(15) * changed.frame.rowPitch + 15 * 4];
    EXPECT_EQ(pixel[0], 0x56);
    EXPECT_EQ(pixel[1], 0x34);
    EXPECT_EQ(pixel[2], 0x12);
    EXPECT_EQ(pixel[3], 0xff);
    EXPECT_EQ(grab(*source, 100).status.error, DisplayError::Timeout);
}

// The root window's image has no pointer in it: the source reads the server's cursor image
// and where it is, with every frame, and reports a pointer that moved over a still screen
// as a change of the pointer alone.
TEST(X11DisplayBackend, ThePointerComesWithEveryFrameAndAMoveAloneIsAPointerChange) {
    XvfbServer server(320, 200);
    korvel::test::XPointer user(server.display());
    ASSERT_TRUE(user.moveTo(100, 80));
    std::unique_ptr<IDisplaySource> source = openOutput(server.display());
    ASSERT_NE(source, nullptr);
    Grabbed first = grabImage(*source, 1000);
    ASSERT_TRUE(first.status.ok());
    const Pointer& pointer = first.frame.pointer;
    ASSERT_TRUE(pointer.visible);
    ASSERT_NE(pointer.shape.pixels, nullptr);
    EXPECT_GT(pointer.shape.width, 0u);
    EXPECT_EQ(pointer.shape.pitch, pointer.shape.width * 4);
    EXPECT_EQ(pointer.shape.blend, PointerBlend::Alpha);
    // The shape lies around the hot spot.
    EXPECT_LE(pointer.left, 100);
    EXPECT_GT(pointer.left + static_cast<int32_t>(pointer.shape.width), 100);
    EXPECT_LE(pointer.top, 80);
    EXPECT_GT(pointer.top + static_cast<int32_t>(pointer.shape.height), 80);
    bool somethingOpaque = false;
    for (uint32_t i = 0; i < pointer.shape.width * pointer.shape.height; ++i) {
        somethingOpaque = somethingOpaque || pointer.shape.pixels[i * 4 + 3] != 0;
    }
    EXPECT_TRUE(somethingOpaque);
    const int32_t left = pointer.left;
    const int32_t top = pointer.top;
    const uint32_t serial = pointer.shape.serial;

    ASSERT_TRUE(user.moveTo(130, 90));
    Grabbed moved = grab(*source, 300);
    ASSERT_TRUE(moved.status.ok()) << "the move is reported when the wait ends";
    EXPECT_FALSE(moved.frame.imageChanged);
    EXPECT_EQ(moved.frame.pixels, nullptr);
    EXPECT_EQ(moved.frame.pointer.left, left + 30);
    EXPECT_EQ(moved.frame.pointer.top, top + 10);
    EXPECT_EQ(moved.frame.pointer.shape.serial, serial) << "the same picture";
    EXPECT_EQ(grab(*source, 200).status.error, DisplayError::Timeout);

    ASSERT_TRUE(user.hide());
    Grabbed hidden = grab(*source, 300);
    ASSERT_TRUE(hidden.status.ok()) << static_cast<int>(hidden.status.error);
    EXPECT_NE(hidden.frame.pointer.shape.serial, serial) << "another picture";
    EXPECT_EQ(hidden.frame.pointer.shape.width, 1u);
    EXPECT_EQ(hidden.frame.pointer.shape.pixels[3], 0) << "transparent";
}

// The first damage of a picture drawn in steps arrives while the rest is still being
// drawn: the frame waits for the drawing to settle, so it shows the finished picture and
// the steps make one frame, not a half-drawn one and then the rest.
TEST(X11DisplayBackend, APictureDrawnInStepsIsOneFrameOfTheFinishedPicture) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    std::unique_ptr<IDisplaySource> source = openOutput(server.display());
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(grabImage(*source, 1000).status.ok());

    // Background, then a mark 0.3 ms later.
    std::thread drawing([&painter] {
        painter.fillInSteps({{0, 0, 320, 200}, {10, 10, 20, 20}}, 0x102030,
                            std::chrono::microseconds(300));
    });
    Grabbed frame = grab(*source, 1000);
    drawing.join();
    ASSERT_TRUE(frame.status.ok());
    ASSERT_TRUE(frame.frame.imageChanged);
    const uint32_t pitch = frame.frame.rowPitch;
    EXPECT_EQ(frame.bytes[15 * pitch + 15 * 4 + 2], 0xef);  // the mark: 0x102030 ^ 0xffffff
    EXPECT_EQ(frame.bytes[100 * pitch + 100 * 4 + 2], 0x10);
    EXPECT_EQ(grab(*source, 100).status.error, DisplayError::Timeout);
}

TEST(X11DisplayBackend, DamageOnAnotherMonitorMakesNoFrame) {
    XvfbServer server(640, 200);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 320, 200, "screen");
    painter.setMonitor("RIGHT", 320, 0, 320, 200, "none");
    std::unique_ptr<IDisplaySource> source = openOutput(server.display(), "LEFT");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(grabImage(*source, 1000).status.ok());

    painter.fill(400, 10, 50, 50, 0xff0000);
    EXPECT_EQ(grab(*source, 200).status.error, DisplayError::Timeout);
    painter.fill(10, 10, 50, 50, 0x00ff00);
    EXPECT_TRUE(grab(*source, 1000).frame.imageChanged);
}

TEST(X11DisplayBackend, AMonitorThatDoesNotFitOnItsScreenIsRefused) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    painter.setMonitor("WIDE", 0, 0, 640, 200, "screen");
    const std::vector<OutputInfo> outputs = outputsOf(server.display());
    const OutputInfo* wide = named(outputs, "WIDE");
    ASSERT_NE(wide, nullptr);
    std::unique_ptr<IDisplaySource> source;
    const DisplayStatus refused = X11DisplayBackend(server.display()).open(*wide, 2, source);
    EXPECT_EQ(refused.error, DisplayError::DuplicationRefused);
    EXPECT_EQ(refused.code, DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(source, nullptr);
}

TEST(X11DisplayBackend, ResizedScreenIsLost) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    std::unique_ptr<IDisplaySource> source = openOutput(server.display());
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(grabImage(*source, 1000).status.ok());

    painter.announceScreenSize(320, 200);  // the same size: nothing changes
    EXPECT_EQ(grab(*source, 100).status.error, DisplayError::Timeout);
    painter.announceScreenSize(640, 480);
    const DisplayStatus lost = grab(*source, 500).status;
    EXPECT_EQ(lost.error, DisplayError::Lost);
    EXPECT_EQ(lost.code, DXGI_ERROR_ACCESS_LOST);
    painter.fill(0, 0, 10, 10, 0xffffff);
    EXPECT_EQ(grab(*source, 500).status.error, DisplayError::Lost);
}

TEST(X11DisplayBackend, DeadServerIsLostWithoutHanging) {
    auto server = std::make_unique<XvfbServer>(320, 200);
    std::unique_ptr<IDisplaySource> source = openOutput(server->display());
    ASSERT_NE(source, nullptr);
    Frame held;
    ASSERT_TRUE(source->acquireNextFrame(1000, held).ok());

    server->kill();
    const auto before = std::chrono::steady_clock::now();
    Frame frame;
    EXPECT_EQ(source->acquireNextFrame(500, frame).error, DisplayError::Lost);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    // Still lost, and the source goes without touching the dead connection, its held frame
    // given back first.
    EXPECT_EQ(source->acquireNextFrame(500, frame).error, DisplayError::Lost);
    source->releaseFrame(held);
    source.reset();
}

TEST(X11DisplayBackend, NoServerMeansNoDisplay) {
    // Far above the numbers that servers pick for themselves.
    X11DisplayBackend backend(":9987");
    std::vector<OutputInfo> outputs(1);
    EXPECT_EQ(backend.listOutputs(outputs).error, DisplayError::NoDisplay);
    EXPECT_TRUE(outputs.empty());
    std::unique_ptr<IDisplaySource> source;
    EXPECT_EQ(backend.open(OutputInfo(), 2, source).error, DisplayError::NoDisplay);
    EXPECT_EQ(source, nullptr);
}
