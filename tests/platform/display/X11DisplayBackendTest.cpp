// The X11 backend against a private Xvfb: outputs from the screen's monitors,
// damage-paced frames, pixels through the staging copy, and a dying server.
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
#include "platform/display/DisplayResult.h"
#include "platform/display/IDisplayAdapter.h"
#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDisplayOutput1.h"
#include "platform/display/IDxgiDevice.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "tests/platform/os/PageFaults.h"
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

// What a capture holds on to after setup. The device makes textures and duplications, the context
// copies and maps them, and the outputs are in the order the adapter lists them.
struct Session {
    std::shared_ptr<IDisplayDevice> device;
    std::shared_ptr<IDisplayDeviceContext> context;
    std::vector<std::shared_ptr<IDisplayOutput>> outputs;
};

Session open(const std::string& display) {
    Session session;
    // The backend is destroyed when this function returns, so the session's objects have to work
    // without it.
    X11DisplayBackend backend(display);
    const FeatureLevel level = FeatureLevel::Level_11_0;
    FeatureLevel achieved;
    EXPECT_EQ(backend.createDevice(DriverType::Hardware, &level, 1, &session.device, &achieved,
                                   &session.context),
              S_OK);
    // Outputs are not reached from the device directly: the path is device, DXGI device, adapter,
    // output.
    std::shared_ptr<IDxgiDevice> dxgi;
    EXPECT_EQ(session.device->queryDxgiDevice(&dxgi), S_OK);
    std::shared_ptr<IDisplayAdapter> adapter;
    EXPECT_EQ(dxgi->getAdapter(&adapter), S_OK);
    for (uint32_t i = 0;; ++i) {
        std::shared_ptr<IDisplayOutput> output;
        const HRESULT result = adapter->enumOutputs(i, &output);
        // Running past the last index is how the list ends, so this code is expected once and is
        // not a failure.
        if (result == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        EXPECT_EQ(result, S_OK);
        session.outputs.push_back(output);
    }
    return session;
}

std::shared_ptr<IOutputDuplication> duplicate(const Session& session, size_t index) {
    std::shared_ptr<IDisplayOutput1> output1;
    // at() throws on an index that has no output, which ends the test instead of reading past the
    // list.
    EXPECT_EQ(session.outputs.at(index)->queryOutput1(&output1), S_OK);
    std::shared_ptr<IOutputDuplication> duplication;
    EXPECT_EQ(output1->duplicateOutput(session.device, &duplication), S_OK);
    return duplication;
}

// Acquires a frame and reads it through a staging texture, as the capture does.
struct Grabbed {
    // Stays a failure unless acquiring, copying and mapping succeed; a timeout or a lost screen
    // replaces it with its own code.
    HRESULT result = E_FAIL;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowPitch = 0;
    std::vector<uint8_t> bytes;
};

// A staging texture of the acquired frame's size with the frame copied into it, as the
// capture makes one; null if it cannot be made.
std::shared_ptr<IDisplayTexture> copyToStaging(const Session& session, IDesktopResource& resource,
                                               TextureDesc& desc) {
    std::shared_ptr<IDisplayTexture> texture;
    EXPECT_EQ(resource.queryTexture(&texture), S_OK);
    if (!texture) {
        return nullptr;
    }
    // Starts from the frame's own description, so size and format match, as copyResource needs.
    // Only usage and access change: a staging texture has no bind flags and must be readable by
    // the CPU.
    texture->getDesc(&desc);
    desc.usage = Usage::Staging;
    desc.bindFlags = 0;
    desc.cpuAccessFlags = CpuAccessRead;
    std::shared_ptr<IDisplayTexture> staging;
    EXPECT_EQ(session.device->createTexture2D(desc, &staging), S_OK);
    if (staging) {
        // The copy has to be made while the frame is still acquired, so callers release it after
        // this returns.
        session.context->copyResource(staging.get(), texture.get());
    }
    return staging;
}

Grabbed grab(const Session& session, IOutputDuplication& duplication, uint32_t timeoutMs) {
    Grabbed grabbed;
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    grabbed.result = duplication.acquireNextFrame(timeoutMs, &info, &resource);
    // Nothing was acquired, so there is no frame to release, and the caller sees the code
    // unchanged.
    if (grabbed.result != S_OK) {
        return grabbed;
    }
    TextureDesc desc;
    std::shared_ptr<IDisplayTexture> staging = copyToStaging(session, *resource, desc);
    if (!staging) {
        grabbed.result = E_FAIL;
        // The frame must be given back on this path too, or the next acquisition would start with
        // one still held.
        EXPECT_EQ(duplication.releaseFrame(), S_OK);
        return grabbed;
    }
    MappedSubresource mapped;
    grabbed.result = session.context->map(staging.get(), 0, MapType::Read, 0, &mapped);
    if (grabbed.result == S_OK) {
        grabbed.width = desc.width;
        grabbed.height = desc.height;
        grabbed.rowPitch = mapped.rowPitch;
        const auto* data = static_cast<const uint8_t*>(mapped.data);
        // Copies whole rows with any padding, so a pixel is found at y * rowPitch + x * 4. It is
        // done before unmap, after which the pointer is no longer valid.
        grabbed.bytes.assign(data, data + static_cast<size_t>(mapped.rowPitch) * desc.height);
        session.context->unmap(staging.get(), 0);
    }
    // Released after the bytes have been taken, which leaves the duplication ready for another
    // grab.
    EXPECT_EQ(duplication.releaseFrame(), S_OK);
    return grabbed;
}

std::wstring nameOf(const OutputDesc& desc) {
    return std::wstring(desc.deviceName);
}

}  // namespace

TEST(DisplayBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<X11DisplayBackend>(DisplayBackend::createDefault()));
}

TEST(X11DisplayBackend, MonitorsAreOutputsWithDistinctHandlesAndNames) {
    XvfbServer server(3840, 1080);
    Painter painter(server.display());
    // The first monitor replaces the one that covers the whole screen; the second is added beside
    // it. Otherwise the full-screen monitor would be listed as a third output.
    painter.setMonitor("LEFT", 0, 0, 1920, 1080, "screen");
    painter.setMonitor("RIGHT", 1920, 0, 1920, 1080, "none");

    Session session = open(server.display());
    ASSERT_EQ(session.outputs.size(), 2u);
    OutputDesc first;
    OutputDesc second;
    ASSERT_EQ(session.outputs[0]->getDesc(&first), S_OK);
    ASSERT_EQ(session.outputs[1]->getDesc(&second), S_OK);
    EXPECT_NE(first.monitor, nullptr);
    EXPECT_NE(second.monitor, nullptr);
    // Handles identify a monitor to the capture, so two monitors must not share one.
    EXPECT_NE(first.monitor, second.monitor);
    // The server's order is not left to right; find each by name.
    const OutputDesc& right = nameOf(first) == L"RIGHT" ? first : second;
    const OutputDesc& left = nameOf(first) == L"RIGHT" ? second : first;
    EXPECT_EQ(nameOf(left), L"LEFT");
    EXPECT_EQ(nameOf(right), L"RIGHT");
    // Coordinates are those of the whole desktop, with right and bottom exclusive: 1920 + 1920 =
    // 3840.
    EXPECT_EQ(right.desktopCoordinates.left, 1920);
    EXPECT_EQ(right.desktopCoordinates.right, 3840);
    EXPECT_EQ(right.desktopCoordinates.bottom, 1080);

    // The same monitor keeps its handle in a new listing.
    Session again = open(server.display());
    OutputDesc firstAgain;
    again.outputs.at(0)->getDesc(&firstAgain);
    // Compares index 0 of both listings, so this also needs the order to stay the same between two
    // connections.
    EXPECT_EQ(firstAgain.monitor, first.monitor);
}

TEST(X11DisplayBackend, CapturesThePixelsOfTheDuplicatedMonitorOnly) {
    XvfbServer server(640, 240);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 320, 240, "screen");
    painter.setMonitor("RIGHT", 320, 0, 320, 240, "none");
    const std::vector<uint8_t> leftPixels = pattern(320, 240, 0);
    // The seed moves each colour byte by 77, so at any position this pattern differs from the left
    // one.
    const std::vector<uint8_t> rightPixels = pattern(320, 240, 77);
    // Both halves are painted before the session opens, so the first frame has to show what was
    // already there rather than a later change.
    painter.put(0, 0, 320, 240, leftPixels);
    painter.put(320, 0, 320, 240, rightPixels);

    Session session = open(server.display());
    ASSERT_EQ(session.outputs.size(), 2u);
    OutputDesc desc;
    session.outputs[0]->getDesc(&desc);
    // The listing order is not fixed, so the index is found by name; with two outputs, if the
    // first is not RIGHT the second is.
    const size_t right = nameOf(desc) == L"RIGHT" ? 0 : 1;
    auto duplication = duplicate(session, right);
    ASSERT_NE(duplication, nullptr);
    DuplicationDesc duplicationDesc;
    duplication->getDesc(&duplicationDesc);
    EXPECT_FALSE(duplicationDesc.desktopImageInSystemMemory);
    // The mode is that of the monitor, 320 wide, and not of the 640 wide screen.
    EXPECT_EQ(duplicationDesc.modeDesc.width, 320u);

    // The first frame is the whole monitor as it is now.
    Grabbed frame = grab(session, *duplication, 1000);
    ASSERT_EQ(frame.result, S_OK);
    ASSERT_EQ(frame.width, 320u);
    ASSERT_EQ(frame.height, 240u);
    // Rows without padding, 1280 bytes each, are what allow the direct comparison with the pattern
    // below.
    ASSERT_EQ(frame.rowPitch, 320u * 4);
    // All 320 * 240 * 4 = 307200 bytes have to match. A capture that started at the screen's
    // origin would return the left pattern and fail.
    EXPECT_TRUE(frame.bytes == rightPixels) << "the RIGHT monitor's BGRX pixels, X byte 0";
}

TEST(X11DisplayBackend, AStagingTexturesMemoryIsInPlaceBeforeItsFirstFrame) {
    if (!korvel::test::populateSupported()) {
        GTEST_SKIP() << "this kernel cannot put pages in place ahead";
    }
    XvfbServer server(1920, 1080);
    Session session = open(server.display());
    ASSERT_FALSE(session.outputs.empty());
    auto duplication = duplicate(session, 0);
    ASSERT_NE(duplication, nullptr);
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    // Acquired by hand instead of through grab(), because the staging texture must still be there
    // for its pages to be examined.
    ASSERT_EQ(duplication->acquireNextFrame(1000, &info, &resource), S_OK);
    TextureDesc desc;
    std::shared_ptr<IDisplayTexture> staging = copyToStaging(session, *resource, desc);
    ASSERT_NE(staging, nullptr);
    MappedSubresource mapped;
    // The mapped address is valid until unmap, so the faults are counted in between.
    ASSERT_EQ(session.context->map(staging.get(), 0, MapType::Read, 0, &mapped), S_OK);
    // A page that faults in on the first frame's copy costs the capture a fault each: 2,025
    // for this screen, and a 3840x2160 frame held up for about 20 ms.
    EXPECT_LE(korvel::test::faultsWriting(mapped.data,
                                          static_cast<size_t>(mapped.rowPitch) * desc.height),
              korvel::test::SharedEdgePages);
    session.context->unmap(staging.get(), 0);
    EXPECT_EQ(duplication->releaseFrame(), S_OK);
}

TEST(X11DisplayBackend, StillScreenTimesOutAndAChangeMakesAFrame) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    Session session = open(server.display());
    ASSERT_EQ(session.outputs.size(), 1u);
    auto duplication = duplicate(session, 0);
    ASSERT_NE(duplication, nullptr);

    ASSERT_EQ(grab(session, *duplication, 1000).result, S_OK);  // the initial full damage
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(grab(session, *duplication, 200).result, DXGI_ERROR_WAIT_TIMEOUT);
    // 10 ms less than the timeout allows for rounding, yet still catches a call that returns at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(190));

    painter.fill(10, 10, 20, 20, 0x123456);
    Grabbed changed = grab(session, *duplication, 1000);
    ASSERT_EQ(changed.result, S_OK);
    // Pixel (15, 15) lies inside the rectangle, which covers 10 to 29 in both directions. Its
    // offset is 15 * 1280 + 15 * 4 = 19260.
    const uint8_t* pixel = &changed.bytes[static_cast<size_t>(15) * changed.rowPitch + 15 * 4];
    EXPECT_EQ(pixel[0], 0x56);
    EXPECT_EQ(pixel[1], 0x34);
    EXPECT_EQ(pixel[2], 0x12);
    EXPECT_EQ(pixel[3], 0x00);
    // One fill makes one frame: its damage was used up by the grab above.
    EXPECT_EQ(grab(session, *duplication, 100).result, DXGI_ERROR_WAIT_TIMEOUT);
}

// The first damage of a picture drawn in steps arrives while the rest is still being
// drawn: the frame waits for the drawing to settle, so it shows the finished picture and
// the steps make one frame, not a half-drawn one and then the rest.
TEST(X11DisplayBackend, APictureDrawnInStepsIsOneFrameOfTheFinishedPicture) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    Session session = open(server.display());
    auto duplication = duplicate(session, 0);
    ASSERT_NE(duplication, nullptr);
    // Takes the initial full frame out of the way, so the next acquisition can only be answered by
    // the drawing.
    ASSERT_EQ(grab(session, *duplication, 1000).result, S_OK);
    // Made beforehand, so that the copy follows the acquisition at once.
    TextureDesc desc;
    desc.width = 320;
    desc.height = 200;
    desc.format = PixelFormat::B8G8R8A8_UNORM;
    desc.usage = Usage::Staging;
    desc.cpuAccessFlags = CpuAccessRead;
    std::shared_ptr<IDisplayTexture> staging;
    ASSERT_EQ(session.device->createTexture2D(desc, &staging), S_OK);

    // Background, then a mark 0.3 ms later.
    std::thread drawing([&painter] {
        // The mark is the second rectangle, so it gets the inverted colour. Drawing from another
        // thread lets the acquisition overlap with the steps.
        painter.fillInSteps({{0, 0, 320, 200}, {10, 10, 20, 20}}, 0x102030,
                            std::chrono::microseconds(300));
    });
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    const HRESULT acquired = duplication->acquireNextFrame(1000, &info, &resource);
    std::shared_ptr<IDisplayTexture> texture;
    // No ASSERT before the join: returning with a joinable thread would end the whole program
    // through std::terminate. The result is kept and checked afterwards.
    if (acquired == S_OK) {
        resource->queryTexture(&texture);
        session.context->copyResource(staging.get(), texture.get());
    }
    drawing.join();
    ASSERT_EQ(acquired, S_OK);
    MappedSubresource mapped;
    ASSERT_EQ(session.context->map(staging.get(), 0, MapType::Read, 0, &mapped), S_OK);
    const auto* pixels = static_cast<const uint8_t*>(mapped.data);
    // Byte 2 is red. The point (15, 15) is inside the mark, so its 0x10 has become 0x10 ^ 0xff =
    // 0xef; a frame taken after the first step would still show 0x10.
    EXPECT_EQ(pixels[15 * mapped.rowPitch + 15 * 4 + 2], 0xef);  // the mark: 0x102030 ^ 0xffffff
    // The point (100, 100) is outside the mark and keeps the red of the background.
    EXPECT_EQ(pixels[100 * mapped.rowPitch + 100 * 4 + 2], 0x10);
    session.context->unmap(staging.get(), 0);
    EXPECT_EQ(duplication->releaseFrame(), S_OK);
    // A further frame here would mean the two steps had been reported separately.
    EXPECT_EQ(grab(session, *duplication, 100).result, DXGI_ERROR_WAIT_TIMEOUT);
}

TEST(X11DisplayBackend, DamageOnAnotherMonitorMakesNoFrame) {
    XvfbServer server(640, 200);
    Painter painter(server.display());
    painter.setMonitor("LEFT", 0, 0, 320, 200, "screen");
    painter.setMonitor("RIGHT", 320, 0, 320, 200, "none");
    Session session = open(server.display());
    ASSERT_EQ(session.outputs.size(), 2u);
    OutputDesc desc;
    session.outputs[0]->getDesc(&desc);
    const size_t left = nameOf(desc) == L"LEFT" ? 0 : 1;
    auto duplication = duplicate(session, left);
    ASSERT_EQ(grab(session, *duplication, 1000).result, S_OK);

    // Columns 400 to 449 belong to RIGHT, which begins at 320, so LEFT has no changed pixel.
    painter.fill(400, 10, 50, 50, 0xff0000);
    EXPECT_EQ(grab(session, *duplication, 200).result, DXGI_ERROR_WAIT_TIMEOUT);
    // The same duplication must still answer to its own monitor, so the timeout above was not a
    // capture that had stopped working.
    painter.fill(10, 10, 50, 50, 0x00ff00);
    EXPECT_EQ(grab(session, *duplication, 1000).result, S_OK);
}

TEST(X11DisplayBackend, ResizedScreenIsAccessLost) {
    XvfbServer server(320, 200);
    Painter painter(server.display());
    Session session = open(server.display());
    auto duplication = duplicate(session, 0);
    ASSERT_EQ(grab(session, *duplication, 1000).result, S_OK);

    painter.announceScreenSize(320, 200);  // the same size: nothing changes
    EXPECT_EQ(grab(session, *duplication, 100).result, DXGI_ERROR_WAIT_TIMEOUT);
    painter.announceScreenSize(640, 480);
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    // The announced size differs from the size at duplication, which ends the duplication although
    // the real screen has not changed.
    EXPECT_EQ(duplication->acquireNextFrame(500, &info, &resource), DXGI_ERROR_ACCESS_LOST);
    // New damage must not bring a lost duplication back: the loss is permanent, and a new
    // duplication is needed.
    painter.fill(0, 0, 10, 10, 0xffffff);
    EXPECT_EQ(duplication->acquireNextFrame(500, &info, &resource), DXGI_ERROR_ACCESS_LOST);
}

TEST(X11DisplayBackend, DeadServerIsAccessLostWithoutHanging) {
    auto server = std::make_unique<XvfbServer>(320, 200);
    Session session = open(server->display());
    auto duplication = duplicate(session, 0);
    ASSERT_EQ(grab(session, *duplication, 1000).result, S_OK);

    // Kills the process while the server object stays, so the session finds its connection broken
    // in the middle of use.
    server->kill();
    const auto before = std::chrono::steady_clock::now();
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    EXPECT_EQ(duplication->acquireNextFrame(500, &info, &resource), DXGI_ERROR_ACCESS_LOST);
    // Twice the timeout is the limit, so a call that blocks on the dead connection is caught.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    // Still lost, and the objects go without touching the dead connection.
    EXPECT_EQ(duplication->acquireNextFrame(500, &info, &resource), DXGI_ERROR_ACCESS_LOST);
    TextureDesc desc;
    desc.width = 320;
    desc.height = 200;
    desc.format = PixelFormat::B8G8R8A8_UNORM;
    desc.usage = Usage::Staging;
    desc.cpuAccessFlags = CpuAccessRead;
    std::shared_ptr<IDisplayTexture> staging;
    // The loss belongs to the connection, so the device reports it as well, with its own code, and
    // not just the duplication.
    EXPECT_EQ(session.device->createTexture2D(desc, &staging), DXGI_ERROR_DEVICE_REMOVED);
    // Destroyed here while the session still holds the device and context, so cleanup runs against
    // the dead server in that order.
    duplication.reset();
}

TEST(X11DisplayBackend, NoServerMeansNoDevice) {
    // Far above the numbers that servers pick for themselves.
    X11DisplayBackend backend(":9987");
    std::shared_ptr<IDisplayDevice> device;
    std::shared_ptr<IDisplayDeviceContext> context;
    for (DriverType type : {DriverType::Hardware, DriverType::Warp, DriverType::Reference}) {
        // The feature levels and the achieved level are optional and passed as null. Every driver
        // type has to fail, since a caller that falls back from one to the next must not get a
        // device without a server.
        EXPECT_TRUE(FAILED(backend.createDevice(type, nullptr, 0, &device, nullptr, &context)));
        // Failure must leave both outputs empty, so a caller cannot pick up half a device.
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(context, nullptr);
    }
}
