#pragma once

#include <xcb/damage.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/IDisplaySource.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Cursor.h"
#include "platform/display/x11/X11SharedImage.h"

namespace korvel::display {

// One monitor of an X screen: a damage object on the root window tells when the monitor's
// area changed (a still screen only times out), the server writes the area into one of the
// source's shared-memory images, and XFixes gives the pointer. The server draws the root
// window upright, so frames are never turned. A dead server or a screen of another size is
// Lost.
class X11DisplaySource : public IDisplaySource {
public:
    // `output` as the connection lists it now.
    static DisplayStatus open(std::shared_ptr<X11Connection> connection, const OutputInfo& output,
                              uint32_t framesHeld, std::unique_ptr<IDisplaySource>& source);

    ~X11DisplaySource() override;
    X11DisplaySource(const X11DisplaySource&) = delete;
    X11DisplaySource& operator=(const X11DisplaySource&) = delete;

    const OutputInfo& output() const override { return info; }
    DisplayStatus acquireNextFrame(uint32_t timeoutMs, Frame& frame) override;
    void releaseFrame(const Frame& frame) override;

private:
    X11DisplaySource(std::shared_ptr<X11Connection> connection, const OutputInfo& output);
    // Takes every event that has arrived; true when the monitor's area was damaged.
    bool drainEvents();
    // Drawing comes as a burst of requests, and the first damage arrives while the rest
    // are still being drawn. The frame is taken once the monitor has been still for
    // SettleQuiet (at most SettleLimit after the first damage): it shows the finished
    // picture, and one burst makes one frame instead of a half-drawn one and the rest.
    // False when the limit ended the wait: the drawing did not stop.
    bool waitForDrawingToSettle();
    DisplayStatus grab(uint32_t slot, Frame& frame);
    DisplayStatus lostNow();

    static constexpr std::chrono::microseconds SettleQuiet{1000};
    static constexpr std::chrono::microseconds SettleLimit{2000};
    static constexpr uint32_t NoSlot = ~0u;

    std::shared_ptr<X11Connection> connection;
    OutputInfo info;
    uint32_t width;
    uint32_t height;
    xcb_damage_damage_t damage = 0;
    std::vector<std::unique_ptr<X11SharedImage>> images;
    std::vector<uint8_t> held;
    X11Cursor cursor;
    bool lost = false;
    uint32_t pendingDamage = 0;
    // The last wait for the drawing to settle found no end.
    bool drawnWithoutPause = false;
};

}  // namespace korvel::display
