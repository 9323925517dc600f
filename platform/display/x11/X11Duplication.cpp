/*
 * Turns damage reports from the X server into a sequence of desktop frames for one monitor. After
 * create has set up the damage object, the caller alternates acquireNextFrame and releaseFrame.
 * Acquiring drains the connection's events, repairs the damage, lets the drawing settle and hands
 * out a frame. Both waiting loops go through drainEvents, which updates pendingDamage and lost.
 * Once lost is set it stays set, and a new duplication is needed.
 */
#include "platform/display/x11/X11Duplication.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/display/x11/X11DesktopFrame.h"

namespace korvel::display {

HRESULT X11Duplication::create(std::shared_ptr<X11Connection> connection, const X11Monitor& monitor,
                               std::shared_ptr<IOutputDuplication>* duplication) {
    // Checked against the screen as it is now, not as it was when the device was made.
    if (!connection->refreshScreen()) {
        return DXGI_ERROR_DEVICE_REMOVED;
    }
    // The copy path reads 32-bit pixels through shared memory; damage paces it.
    if (!connection->hasShm() || !connection->hasDamage() || connection->bitsPerPixel() != 32 ||
        connection->rootDepth() < 24) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    // Negative origins are refused first because the sums below mix signed and unsigned values. A
    // monitor ending exactly at the screen edge passes: x 1920 plus width 1920 fits a 3840-wide
    // screen.
    if (monitor.x < 0 || monitor.y < 0 || monitor.x + monitor.width > connection->screenWidth() ||
        monitor.y + monitor.height > connection->screenHeight()) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    std::shared_ptr<X11Duplication> result(new X11Duplication(connection, monitor));
    xcb_connection_t* c = connection->get();
    result->damage = xcb_generate_id(c);
    xcb_void_cookie_t created = xcb_damage_create_checked(c, result->damage, connection->root(),
                                                          XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    // A resized screen invalidates the monitor's geometry: we need to hear of it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // This selection replaces any event mask the same client had set on the root window before.
    xcb_change_window_attributes(c, connection->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(c, created);
    if (error || connection->failed()) {
        std::free(error);
        // Zero tells the destructor that the server holds no damage object to destroy.
        result->damage = 0;
        return connection->failed() ? DXGI_ERROR_DEVICE_REMOVED : DXGI_ERROR_UNSUPPORTED;
    }
    *duplication = result;
    return S_OK;
}

X11Duplication::X11Duplication(std::shared_ptr<X11Connection> connection, const X11Monitor& monitor)
    : connection(std::move(connection)), monitor(monitor) {}

X11Duplication::~X11Duplication() {
    // On a failed connection no request can reach the server, and it frees a client's resources
    // itself when the connection closes.
    if (damage != 0 && !connection->failed()) {
        xcb_damage_destroy(connection->get(), damage);
        xcb_flush(connection->get());
    }
}

void X11Duplication::getDesc(DuplicationDesc* desc) const {
    if (!desc) {
        return;
    }
    *desc = DuplicationDesc();
    desc->modeDesc.width = monitor.width;
    desc->modeDesc.height = monitor.height;
    desc->modeDesc.format = PixelFormat::B8G8R8A8_UNORM;
    // The image lives in the server and is read through a staging copy.
    desc->desktopImageInSystemMemory = false;
}

// Empties the event queue without blocking. Events that concern neither this damage object nor the
// root's size are freed and dropped.
bool X11Duplication::drainEvents() {
    bool damaged = false;
    const uint8_t damageNotify = connection->damageEventBase() + XCB_DAMAGE_NOTIFY;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection->get())) {
        // The top bit only marks events sent by another client with SendEvent; it is masked off so
        // the type compares equal.
        const uint8_t type = event->response_type & 0x7f;
        if (type == damageNotify) {
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            if (notify->damage == damage) {
                const xcb_rectangle_t& area = notify->area;
                // Edges that merely touch do not overlap: for a monitor at x 1920, an area at x
                // 1900 of width 20 ends at 1920 and is ignored. The casts keep the sums signed;
                // otherwise a negative area.x would be compared as a huge unsigned number.
                const bool overlaps = area.x < monitor.x + static_cast<int32_t>(monitor.width) &&
                                      area.x + area.width > monitor.x &&
                                      area.y < monitor.y + static_cast<int32_t>(monitor.height) &&
                                      area.y + area.height > monitor.y;
                if (overlaps) {
                    damaged = true;
                    ++pendingDamage;
                }
            }
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            // Only a size that differs from the connection's stored one counts, so a notify
            // repeating the current size is harmless.
            if (configure->window == connection->root() &&
                (configure->width != connection->screenWidth() ||
                 configure->height != connection->screenHeight())) {
                lost = true;
            }
        }
        std::free(event);
    }
    return damaged;
}

HRESULT X11Duplication::acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                                         std::shared_ptr<IDesktopResource>* resource) {
    if (!info || !resource) {
        return E_INVALIDARG;
    }
    resource->reset();
    // One frame may be out at a time. The resource has already been cleared by now, so a refused
    // call still returns a null one.
    if (frameHeld) {
        return DXGI_ERROR_INVALID_CALL;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so wake-ups caused by other monitors or unrelated events do not
    // extend the caller's timeout. A timeout of 0 still looks at the queue once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    xcb_connection_t* c = connection->get();
    // Whether the screen was still when this call began (it had to wait for damage).
    bool waited = false;
    for (;;) {
        const bool damaged = drainEvents();
        if (lost || connection->failed()) {
            lost = true;
            return DXGI_ERROR_ACCESS_LOST;
        }
        if (damaged || pendingDamage > 0) {
            // Repair before the image is read: damage after this point makes the next frame.
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            // The repair would otherwise sit in xcb's output buffer. Until the server has emptied
            // the damage region, drawing inside the bounding box already reported raises no new
            // event.
            xcb_flush(c);
            // A screen drawn without a pause never settles: once a wait found no end, the
            // frames are taken at once until the screen has been still again.
            if (!drawnWithoutPause || waited) {
                drawnWithoutPause = !waitForDrawingToSettle();
            }
            if (lost || connection->failed()) {
                lost = true;
                return DXGI_ERROR_ACCESS_LOST;
            }
            info->lastPresentTime = Clock::now().time_since_epoch().count();
            // Counts overlapping damage reports since the last frame, including those that came in
            // while settling; it is not a count of screen refreshes.
            info->accumulatedFrames = pendingDamage;
            pendingDamage = 0;
            // The resource carries the monitor's geometry, not pixels. Those are read when the
            // frame is copied to a staging texture, so they can be newer than lastPresentTime.
            frameHeld = true;
            *resource = std::make_shared<X11DesktopFrame>(monitor);
            return S_OK;
        }
        // Rounded down to whole milliseconds, so a remainder below 1 ms already counts as a
        // timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return DXGI_ERROR_WAIT_TIMEOUT;
        }
        waited = true;
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        // The cap keeps the value within poll's int, which a large uint32_t timeout would exceed.
        // A 2500 ms timeout on a silent connection sleeps about 1000, 1000 and 500 ms.
        poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // Anything that arrived (or a hang-up) is read by xcb_poll_for_event above.
    }
}

bool X11Duplication::waitForDrawingToSettle() {
    using Clock = std::chrono::steady_clock;
    xcb_connection_t* c = connection->get();
    const Clock::time_point limit = Clock::now() + SettleLimit;
    Clock::time_point quietUntil = Clock::now() + SettleQuiet;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = std::min(quietUntil, limit);
        if (now >= quietUntil) {
            return true;
        }
        if (now >= limit) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
        timespec wait{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        // ppoll takes nanoseconds; poll's whole milliseconds are too coarse for waits of 1 ms and
        // less.
        ppoll(&descriptor, 1, &wait, nullptr);
        if (drainEvents()) {
            // More of the same drawing: repaired too, and the quiet starts again.
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            xcb_flush(c);
            quietUntil = Clock::now() + SettleQuiet;
        }
        // Returning true here does not mean the picture settled; acquireNextFrame tests lost and
        // the connection again right after the call.
        if (lost || connection->failed()) {
            return true;
        }
    }
}

HRESULT X11Duplication::releaseFrame() {
    if (!frameHeld) {
        return DXGI_ERROR_INVALID_CALL;
    }
    frameHeld = false;
    return S_OK;
}

}  // namespace korvel::display
