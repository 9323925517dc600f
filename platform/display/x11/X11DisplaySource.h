#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/IDisplaySource.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Cursor.h"
#include "platform/display/x11/X11SharedImage.h"
#include "platform/display/x11/X11Wire.h"

namespace korvel::display {

// One monitor of an X screen: a damage object on the root window tells when the monitor's
// area changed (a still screen only times out), the server writes the area into one of the
// source's shared-memory images, and XFixes gives the pointer. The server draws the root
// window upright, so frames are never turned. A dead server or a screen of another size is
// Lost.
//
// Where the server draws into shared-memory pixmaps with RENDER, it composites the area into
// a 32-bit pixmap on each image: its one copy makes the pixels opaque as well (a picture
// without alpha reads as opaque), and the frame can be sent as it is. Elsewhere it writes
// the area with ShmGetImage (the fourth bytes 0). Either way the frames' pixels are writable
// and lent (keepFrameMemory).
//
// The connection is the source's own. Once set up it is spoken to over an X11Wire: a frame
// makes no heap allocation (libxcb would hand out each reply and event in memory of its
// own).
class X11DisplaySource : public IDisplaySource, private X11Wire::EventSink {
public:
    // `output` as the connection lists it now. `serverComposites` false: the grab with
    // ShmGetImage even where the server could composite (tests of that path).
    static DisplayStatus open(std::shared_ptr<X11Connection> connection, const OutputInfo& output,
                              uint32_t framesHeld, bool serverComposites,
                              std::unique_ptr<IDisplaySource>& source);

    ~X11DisplaySource() override;
    X11DisplaySource(const X11DisplaySource&) = delete;
    X11DisplaySource& operator=(const X11DisplaySource&) = delete;

    const OutputInfo& output() const override { return info; }
    DisplayStatus acquireNextFrame(uint32_t timeoutMs, Frame& frame) override;
    void releaseFrame(const Frame& frame) override;
    std::shared_ptr<void> keepFrameMemory(uint32_t slot) override;

private:
    struct Slot {
        std::shared_ptr<X11SharedImage> image;
        // The 32-bit pixmap on the image, and its picture (composite only).
        uint32_t picture = 0;
        bool held = false;
    };

    X11DisplaySource(std::shared_ptr<X11Connection> connection, const OutputInfo& output);
    // Sets up, through XCB, what the source needs on the server, then hands the connection to
    // the wire.
    DisplayStatus setUp(uint32_t framesHeld, bool serverComposites);
    bool makeCompositeTargets();
    void event(const uint8_t* packet) override;
    // Takes every event that has arrived; true when the monitor's area was damaged.
    bool drainEvents();
    void subtractDamage();
    // Drawing comes as a burst of requests, and the first damage arrives while the rest
    // are still being drawn. The frame is taken once the monitor has been still for
    // SettleQuiet (at most SettleLimit after the first damage): it shows the finished
    // picture, and one burst makes one frame instead of a half-drawn one and the rest.
    // False when the limit ended the wait: the drawing did not stop.
    bool waitForDrawingToSettle();
    // Asks the server to write the monitor's area into the memory of `slot`; its sequence.
    uint64_t requestImage(uint32_t slot);
    // Has the server write into `slot` and waits for it; false when it refused.
    bool writeOnce(uint32_t slot);
    DisplayStatus grab(uint32_t slot, Frame& frame);
    bool failed() const;
    DisplayStatus lostNow();

    static constexpr std::chrono::microseconds SettleQuiet{1000};
    static constexpr std::chrono::microseconds SettleLimit{2000};
    // A server that answers no request for this long counts as gone.
    static constexpr int ReplyTimeoutMs = 2000;
    static constexpr uint32_t NoSlot = ~0u;

    std::shared_ptr<X11Connection> connection;
    std::unique_ptr<X11Wire> wire;
    OutputInfo info;
    uint32_t width;
    uint32_t height;
    uint32_t damage = 0;
    bool composite = false;
    uint32_t rootPicture = 0;
    std::vector<Slot> slots;
    X11Cursor cursor;
    bool lost = false;
    bool damagedSinceDrain = false;
    uint32_t pendingDamage = 0;
    // The last wait for the drawing to settle found no end.
    bool drawnWithoutPause = false;
};

}  // namespace korvel::display
