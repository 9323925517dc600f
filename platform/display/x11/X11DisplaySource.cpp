#include "platform/display/x11/X11DisplaySource.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace korvel::display {

namespace {

using Clock = std::chrono::steady_clock;

DisplayStatus status(DisplayError error, HRESULT code) {
    return DisplayStatus{error, code};
}

}  // namespace

DisplayStatus X11DisplaySource::open(std::shared_ptr<X11Connection> connection,
                                     const OutputInfo& output, uint32_t framesHeld,
                                     std::unique_ptr<IDisplaySource>& source) {
    source.reset();
    // The copy path reads 32-bit pixels through shared memory; damage paces it.
    if (!connection->hasShm() || !connection->hasDamage() || connection->bitsPerPixel() != 32 ||
        connection->rootDepth() < 24) {
        return status(DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED);
    }
    // A monitor rectangle that does not fit on the screen would fail every grab.
    const Rect& area = output.desktop;
    if (area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top ||
        area.right > connection->screenWidth() || area.bottom > connection->screenHeight()) {
        return status(DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED);
    }
    std::unique_ptr<X11DisplaySource> result(new X11DisplaySource(connection, output));
    for (uint32_t i = 0; i < std::max(framesHeld, 1u); ++i) {
        std::unique_ptr<X11SharedImage> image;
        const HRESULT made =
            X11SharedImage::create(connection, result->width, result->height, image);
        if (FAILED(made)) {
            return status(
                connection->failed() ? DisplayError::NoDisplay : DisplayError::DuplicationRefused,
                made);
        }
        result->images.push_back(std::move(image));
    }
    result->held.assign(result->images.size(), 0);

    xcb_connection_t* c = connection->get();
    result->damage = xcb_generate_id(c);
    xcb_void_cookie_t created = xcb_damage_create_checked(c, result->damage, connection->root(),
                                                          XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    // A resized screen invalidates the monitor's geometry: we need to hear of it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(c, created);
    if (error || connection->failed()) {
        std::free(error);
        result->damage = 0;
        return connection->failed()
                   ? status(DisplayError::NoDisplay, DXGI_ERROR_DEVICE_REMOVED)
                   : status(DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED);
    }
    source = std::move(result);
    return DisplayStatus();
}

X11DisplaySource::X11DisplaySource(std::shared_ptr<X11Connection> server, const OutputInfo& output)
    : connection(std::move(server)),
      info(output),
      width(static_cast<uint32_t>(output.desktop.right - output.desktop.left)),
      height(static_cast<uint32_t>(output.desktop.bottom - output.desktop.top)),
      cursor(connection, output.desktop) {}

X11DisplaySource::~X11DisplaySource() {
    images.clear();  // detached before the connection may go
    if (damage != 0 && !connection->failed()) {
        xcb_damage_destroy(connection->get(), damage);
        xcb_flush(connection->get());
    }
}

bool X11DisplaySource::drainEvents() {
    bool damaged = false;
    const uint8_t damageNotify = connection->damageEventBase() + XCB_DAMAGE_NOTIFY;
    const Rect& area = info.desktop;
    // XCB hands each event out in memory of its own.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection->get())) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == damageNotify) {
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            if (notify->damage == damage) {
                const xcb_rectangle_t& r = notify->area;
                if (r.x < area.right && r.x + r.width > area.left && r.y < area.bottom &&
                    r.y + r.height > area.top) {
                    damaged = true;
                    ++pendingDamage;
                }
            }
        } else if (cursor.takeEvent(*event)) {
            // A new cursor image: read with the next frame or wait.
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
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

DisplayStatus X11DisplaySource::lostNow() {
    lost = true;
    return status(DisplayError::Lost, DXGI_ERROR_ACCESS_LOST);
}

DisplayStatus X11DisplaySource::acquireNextFrame(uint32_t timeoutMs, Frame& frame) {
    frame = Frame();
    if (lost || connection->failed()) {
        return lostNow();
    }
    const auto free = std::find(held.begin(), held.end(), 0);
    if (free == held.end()) {
        return status(DisplayError::AcquireFailed, DXGI_ERROR_INVALID_CALL);
    }
    const auto slot = static_cast<uint32_t>(free - held.begin());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    xcb_connection_t* c = connection->get();
    // Whether the screen was still when this call began (it had to wait for damage).
    bool waited = false;
    for (;;) {
        const bool damaged = drainEvents();
        if (lost || connection->failed()) {
            return lostNow();
        }
        if (damaged || pendingDamage > 0) {
            // Repair before the image is read: damage after this point makes the next frame.
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            xcb_flush(c);
            // A screen drawn without a pause never settles: once a wait found no end, the
            // frames are taken at once until the screen has been still again.
            if (!drawnWithoutPause || waited) {
                drawnWithoutPause = !waitForDrawingToSettle();
            }
            if (lost || connection->failed()) {
                return lostNow();
            }
            pendingDamage = 0;
            return grab(slot, frame);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // The pointer moves without damage: a still screen asks for it once per wait.
            cursor.startRead();
            xcb_flush(c);
            if (cursor.finishRead()) {
                frame.time = Clock::now();
                frame.pointer = cursor.pointer();
                frame.slot = NoSlot;
                return DisplayStatus();
            }
            return connection->failed() ? lostNow()
                                        : status(DisplayError::Timeout, DXGI_ERROR_WAIT_TIMEOUT);
        }
        waited = true;
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // Anything that arrived (or a hang-up) is read by xcb_poll_for_event above.
    }
}

DisplayStatus X11DisplaySource::grab(uint32_t slot, Frame& frame) {
    X11SharedImage& image = *images[slot];
    frame.time = Clock::now();
    // Both requests go out together: one round trip for the image and the pointer.
    cursor.startRead();
    image.startGrab(info.desktop.left, info.desktop.top);
    xcb_flush(connection->get());
    const HRESULT grabbed = image.finishGrab();
    cursor.finishRead();
    if (FAILED(grabbed)) {
        // The area left the screen (a resize not announced yet) or the server died.
        return lostNow();
    }
    held[slot] = 1;
    frame.pixels = image.pixels();
    frame.rowPitch = image.rowPitch();
    frame.width = image.width();
    frame.height = image.height();
    frame.format = PixelFormat::Bgrx;
    frame.rotation = Rotation::None;
    frame.imageChanged = true;
    frame.pointer = cursor.pointer();
    frame.slot = slot;
    return DisplayStatus();
}

void X11DisplaySource::releaseFrame(const Frame& frame) {
    if (frame.slot < held.size()) {
        held[frame.slot] = 0;
    }
}

bool X11DisplaySource::waitForDrawingToSettle() {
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
        ppoll(&descriptor, 1, &wait, nullptr);
        if (drainEvents()) {
            // More of the same drawing: repaired too, and the quiet starts again.
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            xcb_flush(c);
            quietUntil = Clock::now() + SettleQuiet;
        }
        if (lost || connection->failed()) {
            return true;
        }
    }
}

}  // namespace korvel::display
