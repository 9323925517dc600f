#include "platform/display/x11/X11DisplaySource.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korvel::display {

namespace {

using Clock = std::chrono::steady_clock;

DisplayStatus status(DisplayError error, HRESULT code) {
    return DisplayStatus{error, code};
}

// A request of `Words` 4-byte units: the first holds the opcodes and the length.
template <size_t Words>
struct Request {
    uint32_t words[Words] = {};

    Request(uint8_t major, uint8_t minor) {
        const uint8_t head[4] = {major, minor, static_cast<uint8_t>(Words), 0};
        std::memcpy(words, head, 4);
    }
    template <typename T>
    void put(size_t offset, T value) {
        std::memcpy(reinterpret_cast<uint8_t*>(words) + offset, &value, sizeof(T));
    }
};

template <typename T>
T read(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> adopt(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

}  // namespace

DisplayStatus X11DisplaySource::open(std::shared_ptr<X11Connection> connection,
                                     const OutputInfo& output, uint32_t framesHeld,
                                     bool serverComposites,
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
    const DisplayStatus made = result->setUp(std::max(framesHeld, 1u), serverComposites);
    if (!made.ok()) {
        return made;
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

// The server frees everything the connection made when it closes; the images stay mapped
// here as long as a frame sent from them is held.
X11DisplaySource::~X11DisplaySource() = default;

DisplayStatus X11DisplaySource::setUp(uint32_t framesHeld, bool serverComposites) {
    xcb_connection_t* c = connection->get();
    for (uint32_t i = 0; i < framesHeld; ++i) {
        Slot slot;
        const HRESULT made = X11SharedImage::create(*connection, width, height, slot.image);
        if (FAILED(made)) {
            return status(
                connection->failed() ? DisplayError::NoDisplay : DisplayError::DuplicationRefused,
                made);
        }
        slots.push_back(std::move(slot));
    }
    composite = serverComposites && makeCompositeTargets();
    damage = xcb_generate_id(c);

    // Nothing is outstanding once this is answered, and no event was asked for yet: the
    // connection is the wire's from here on.
    const xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(c);
    auto synced = adopt(xcb_get_input_focus_reply(c, sync, nullptr));
    if (!synced || connection->failed()) {
        return status(DisplayError::NoDisplay, DXGI_ERROR_DEVICE_REMOVED);
    }
    while (xcb_generic_event_t* stray = xcb_poll_for_event(c)) {
        std::free(stray);  // a server's notice to every client (a new keyboard mapping)
    }
    wire = std::make_unique<X11Wire>(connection->descriptor(), sync.sequence);

    Request<4> create(connection->damageOpcode(), XCB_DAMAGE_CREATE);
    create.put<uint32_t>(4, damage);
    create.put<uint32_t>(8, connection->root());
    create.put<uint8_t>(12, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    const uint64_t created = wire->send(create.words, 4);
    // A resized screen invalidates the monitor's geometry: we need to hear of it.
    Request<4> select(XCB_CHANGE_WINDOW_ATTRIBUTES, 0);
    select.put<uint32_t>(4, connection->root());
    select.put<uint32_t>(8, XCB_CW_EVENT_MASK);
    select.put<uint32_t>(12, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    wire->send(select.words, 4);
    cursor.selectEvents(*wire);
    Request<1> roundTrip(XCB_GET_INPUT_FOCUS, 0);
    const uint64_t answered = wire->send(roundTrip.words, 1);
    wire->flush();
    const bool replied = wire->waitForReply(answered, ReplyTimeoutMs, *this) != nullptr;
    if (!replied || failed()) {
        return status(DisplayError::NoDisplay, DXGI_ERROR_DEVICE_REMOVED);
    }
    if (wire->errorSince(created, answered)) {
        return status(DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED);
    }
    // The server maps a segment at its first write into it: at 3840x2160 that held the first
    // frame grabbed into each memory up for 20-45 ms (frames painted meanwhile were lost).
    // Each is written once now, before frames flow; a server that refuses to composite
    // grabs with ShmGetImage instead.
    for (uint32_t slot = 0; slot < slots.size(); ++slot) {
        bool written = writeOnce(slot);
        if (!written && composite && !failed()) {
            composite = false;
            slot = 0;
            written = writeOnce(slot);
        }
        if (failed()) {
            return status(DisplayError::NoDisplay, DXGI_ERROR_DEVICE_REMOVED);
        }
        if (!written) {
            return status(DisplayError::DuplicationRefused, DXGI_ERROR_UNSUPPORTED);
        }
    }
    return DisplayStatus();
}

bool X11DisplaySource::writeOnce(uint32_t slot) {
    const uint64_t written = requestImage(slot);
    Request<1> roundTrip(XCB_GET_INPUT_FOCUS, 0);
    const uint64_t answered = wire->send(roundTrip.words, 1);
    wire->flush();
    const bool replied = wire->waitForReply(answered, ReplyTimeoutMs, *this) != nullptr;
    return replied && !wire->errorSince(written, written);
}

bool X11DisplaySource::makeCompositeTargets() {
    if (!connection->hasRender() || !connection->hasShmPixmaps()) {
        return false;
    }
    xcb_connection_t* c = connection->get();
    auto formats =
        adopt(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) {
        return false;
    }
    // 32-bit pixels, alpha in the fourth byte and blue first in memory: the frames' layout.
    xcb_render_pictformat_t argb = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem > 0;
         xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t& f = *it.data;
        const xcb_render_directformat_t& d = f.direct;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && d.alpha_mask == 0xff &&
            d.alpha_shift == 24 && d.red_mask == 0xff && d.red_shift == 16 &&
            d.green_mask == 0xff && d.green_shift == 8 && d.blue_mask == 0xff &&
            d.blue_shift == 0) {
            argb = f.id;
        }
    }
    xcb_render_pictformat_t rootFormat = 0;
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.get());
         screen.rem > 0 && rootFormat == 0; xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem > 0;
             xcb_render_pictdepth_next(&depth)) {
            for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem > 0;
                 xcb_render_pictvisual_next(&visual)) {
                if (visual.data->visual == connection->rootVisual()) {
                    rootFormat = visual.data->format;
                }
            }
        }
    }
    if (argb == 0 || rootFormat == 0) {
        return false;
    }
    // The windows on the root are part of the picture, as a grab of the root window has them.
    rootPicture = xcb_generate_id(c);
    const uint32_t subwindows = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    if (!succeeded(c,
                   xcb_render_create_picture_checked(c, rootPicture, connection->root(), rootFormat,
                                                     XCB_RENDER_CP_SUBWINDOW_MODE, &subwindows))) {
        return false;
    }
    for (Slot& slot : slots) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        slot.picture = xcb_generate_id(c);
        if (slot.image->rowPitch() != width * 4 ||
            !succeeded(c, xcb_shm_create_pixmap_checked(
                              c, pixmap, connection->root(), static_cast<uint16_t>(width),
                              static_cast<uint16_t>(height), 32, slot.image->segment(), 0)) ||
            !succeeded(
                c, xcb_render_create_picture_checked(c, slot.picture, pixmap, argb, 0, nullptr))) {
            return false;
        }
        xcb_free_pixmap(c, pixmap);  // the picture keeps it
    }
    return true;
}

bool X11DisplaySource::failed() const {
    return (wire && wire->failed()) || connection->failed();
}

void X11DisplaySource::event(const uint8_t* packet) {
    const uint8_t type = packet[0] & 0x7f;
    const Rect& area = info.desktop;
    if (type == connection->damageEventBase() + XCB_DAMAGE_NOTIFY) {
        if (read<uint32_t>(packet, 8) == damage) {  // after the drawable
            const int32_t x = read<int16_t>(packet, 16);
            const int32_t y = read<int16_t>(packet, 18);
            const int32_t w = read<uint16_t>(packet, 20);
            const int32_t h = read<uint16_t>(packet, 22);
            if (x < area.right && x + w > area.left && y < area.bottom && y + h > area.top) {
                damagedSinceDrain = true;
                ++pendingDamage;
            }
        }
    } else if (cursor.takeEvent(packet)) {
        // A new cursor image: read with the next frame or wait.
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        if (read<uint32_t>(packet, 8) == connection->root() &&
            (read<uint16_t>(packet, 20) != connection->screenWidth() ||
             read<uint16_t>(packet, 22) != connection->screenHeight())) {
            lost = true;
        }
    }
}

bool X11DisplaySource::drainEvents() {
    damagedSinceDrain = false;
    wire->poll(*this);
    return damagedSinceDrain;
}

void X11DisplaySource::subtractDamage() {
    // Repair before the image is read: damage after this point makes the next frame.
    Request<4> subtract(connection->damageOpcode(), XCB_DAMAGE_SUBTRACT);
    subtract.put<uint32_t>(4, damage);
    wire->send(subtract.words, 4);
    wire->flush();
}

DisplayStatus X11DisplaySource::lostNow() {
    lost = true;
    return status(DisplayError::Lost, DXGI_ERROR_ACCESS_LOST);
}

DisplayStatus X11DisplaySource::acquireNextFrame(uint32_t timeoutMs, Frame& frame) {
    frame = Frame();
    if (lost || failed()) {
        return lostNow();
    }
    const auto free =
        std::find_if(slots.begin(), slots.end(), [](const Slot& slot) { return !slot.held; });
    if (free == slots.end()) {
        return status(DisplayError::AcquireFailed, DXGI_ERROR_INVALID_CALL);
    }
    const auto slot = static_cast<uint32_t>(free - slots.begin());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Whether the screen was still when this call began (it had to wait for damage).
    bool waited = false;
    for (;;) {
        const bool damaged = drainEvents();
        if (lost || failed()) {
            return lostNow();
        }
        if (damaged || pendingDamage > 0) {
            subtractDamage();
            // A screen drawn without a pause never settles: once a wait found no end, the
            // frames are taken at once until the screen has been still again.
            if (!drawnWithoutPause || waited) {
                drawnWithoutPause = !waitForDrawingToSettle();
            }
            if (lost || failed()) {
                return lostNow();
            }
            pendingDamage = 0;
            return grab(slot, frame);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // The pointer moves without damage: a still screen asks for it once per wait.
            const uint64_t read = cursor.startRead(*wire);
            wire->flush();
            const uint8_t* reply = read ? wire->waitForReply(read, ReplyTimeoutMs, *this) : nullptr;
            if (read && cursor.finishRead(reply, wire->replySize())) {
                frame.time = Clock::now();
                frame.pointer = cursor.pointer();
                frame.slot = NoSlot;
                return DisplayStatus();
            }
            return failed() ? lostNow() : status(DisplayError::Timeout, DXGI_ERROR_WAIT_TIMEOUT);
        }
        waited = true;
        pollfd descriptor{connection->descriptor(), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // Anything that arrived (or a hang-up) is read by drainEvents above.
    }
}

uint64_t X11DisplaySource::requestImage(uint32_t index) {
    const auto x = static_cast<int16_t>(info.desktop.left);
    const auto y = static_cast<int16_t>(info.desktop.top);
    if (composite) {
        Request<9> copy(connection->renderOpcode(), XCB_RENDER_COMPOSITE);
        copy.put<uint8_t>(4, XCB_RENDER_PICT_OP_SRC);
        copy.put<uint32_t>(8, rootPicture);
        copy.put<uint32_t>(16, slots[index].picture);
        copy.put<int16_t>(20, x);
        copy.put<int16_t>(22, y);
        copy.put<uint16_t>(32, static_cast<uint16_t>(width));
        copy.put<uint16_t>(34, static_cast<uint16_t>(height));
        return wire->send(copy.words, 9);
    }
    Request<8> get(connection->shmOpcode(), XCB_SHM_GET_IMAGE);
    get.put<uint32_t>(4, connection->root());
    get.put<int16_t>(8, x);
    get.put<int16_t>(10, y);
    get.put<uint16_t>(12, static_cast<uint16_t>(width));
    get.put<uint16_t>(14, static_cast<uint16_t>(height));
    get.put<uint32_t>(16, ~0u);
    get.put<uint8_t>(20, XCB_IMAGE_FORMAT_Z_PIXMAP);
    get.put<uint32_t>(24, slots[index].image->segment());
    return wire->send(get.words, 8);
}

DisplayStatus X11DisplaySource::grab(uint32_t index, Frame& frame) {
    Slot& slot = slots[index];
    X11SharedImage& image = *slot.image;
    frame.time = Clock::now();
    // The image's request and the pointer's go out together: one round trip for both.
    const uint64_t imageRequest = requestImage(index);
    uint64_t pointerRead = cursor.startRead(*wire);
    // The composite has no answer: a reply after it says it is done.
    uint64_t last = pointerRead;
    if (last == 0) {
        Request<1> roundTrip(XCB_GET_INPUT_FOCUS, 0);
        last = wire->send(roundTrip.words, 1);
    }
    wire->flush();
    bool grabbed = true;
    if (!composite) {
        grabbed = wire->waitForReply(imageRequest, ReplyTimeoutMs, *this) != nullptr;
    }
    const uint8_t* reply = wire->waitForReply(last, ReplyTimeoutMs, *this);
    if (pointerRead) {
        cursor.finishRead(reply, wire->replySize());
    }
    grabbed = grabbed && reply != nullptr && !wire->errorSince(imageRequest, imageRequest);
    if (!grabbed || failed()) {
        // The area left the screen (a resize not announced yet) or the server died.
        return lostNow();
    }
    slot.held = true;
    frame.pixels = image.pixels();
    frame.writablePixels = image.pixels();
    frame.rowPitch = image.rowPitch();
    frame.width = image.width();
    frame.height = image.height();
    frame.format = composite ? PixelFormat::Bgra : PixelFormat::Bgrx;
    frame.opaque = composite;
    frame.rotation = Rotation::None;
    frame.imageChanged = true;
    frame.pointer = cursor.pointer();
    frame.slot = index;
    return DisplayStatus();
}

void X11DisplaySource::releaseFrame(const Frame& frame) {
    if (frame.slot < slots.size()) {
        slots[frame.slot].held = false;
    }
}

std::shared_ptr<void> X11DisplaySource::keepFrameMemory(uint32_t slot) {
    return slot < slots.size() ? slots[slot].image : nullptr;
}

bool X11DisplaySource::waitForDrawingToSettle() {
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
        pollfd descriptor{connection->descriptor(), POLLIN, 0};
        ppoll(&descriptor, 1, &wait, nullptr);
        if (drainEvents()) {
            // More of the same drawing: repaired too, and the quiet starts again.
            subtractDamage();
            quietUntil = Clock::now() + SettleQuiet;
        }
        if (lost || failed()) {
            return true;
        }
    }
}

}  // namespace korvel::display
