#pragma once

#include <xcb/damage.h>

#include <chrono>
#include <memory>

#include "platform/display/IOutputDuplication.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Monitor.h"

namespace korvel::display {

// Duplication of one monitor: a damage object on the root window tells when the
// monitor's area changed, so a still screen only times out.
class X11Duplication : public IOutputDuplication {
public:
    static HRESULT create(std::shared_ptr<X11Connection> connection, const X11Monitor& monitor,
                          std::shared_ptr<IOutputDuplication>* duplication);

    ~X11Duplication() override;
    X11Duplication(const X11Duplication&) = delete;
    X11Duplication& operator=(const X11Duplication&) = delete;

    void getDesc(DuplicationDesc* desc) const override;
    HRESULT acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                             std::shared_ptr<IDesktopResource>* resource) override;
    HRESULT releaseFrame() override;

private:
    X11Duplication(std::shared_ptr<X11Connection> connection, const X11Monitor& monitor);
    // Takes every event that has arrived; true when the monitor's area was damaged.
    bool drainEvents();
    // Drawing comes as a burst of requests, and the first damage arrives while the rest
    // are still being drawn. The frame is taken once the monitor has been still for
    // SettleQuiet (at most SettleLimit after the first damage): it shows the finished
    // picture, and one burst makes one frame instead of a half-drawn one and the rest.
    // False when the limit ended the wait: the drawing did not stop.
    bool waitForDrawingToSettle();

    static constexpr std::chrono::microseconds SettleQuiet{1000};
    static constexpr std::chrono::microseconds SettleLimit{2000};

    std::shared_ptr<X11Connection> connection;
    X11Monitor monitor;
    xcb_damage_damage_t damage = 0;
    bool frameHeld = false;
    bool lost = false;
    uint32_t pendingDamage = 0;
    // The last wait for the drawing to settle found no end.
    bool drawnWithoutPause = false;
};

}  // namespace korvel::display
