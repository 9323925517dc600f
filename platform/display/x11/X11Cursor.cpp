/*
 * Follows the server's cursor for one output, with at most one request in flight. startRead sends
 * either an image or a position request, and finishRead waits for that reply and updates current;
 * takeEvent only marks the image stale, which makes the next image request due. The caller has to
 * pass the connection's events to takeEvent, or a changed picture goes unnoticed. Without XFixes
 * no request is sent and finishRead reports no change.
 */
#include "platform/display/x11/X11Cursor.h"

#include <cstdlib>
#include <cstring>

namespace korvel::display {

X11Cursor::X11Cursor(std::shared_ptr<X11Connection> server, Rect where)
    : connection(std::move(server)), output(where) {
    current.shape.blend = PointerBlend::Alpha;
    if (connection->hasXFixes()) {
        xcb_xfixes_select_cursor_input(connection->get(), connection->root(),
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
}

// The connection is shared and can outlive this object: a reply nobody collects would stay queued
// in it, so a pending one is given up here.
X11Cursor::~X11Cursor() {
    if (readingImage) {
        xcb_discard_reply(connection->get(), imageRequest.sequence);
    }
    if (readingPosition) {
        xcb_discard_reply(connection->get(), positionRequest.sequence);
    }
}

bool X11Cursor::takeEvent(const xcb_generic_event_t& event) {
    // The top bit marks events sent with SendEvent and is masked off before the type is compared.
    if (!connection->hasXFixes() ||
        (event.response_type & 0x7f) != connection->xfixesEventBase() + XCB_XFIXES_CURSOR_NOTIFY) {
        return false;
    }
    imageStale = true;
    return true;
}

void X11Cursor::startRead() {
    if (!connection->hasXFixes() || readingImage || readingPosition) {
        return;
    }
    // The image carries the position too; between new images the position alone will do.
    if (imageStale) {
        imageRequest = xcb_xfixes_get_cursor_image(connection->get());
        readingImage = true;
    } else {
        positionRequest = xcb_query_pointer(connection->get(), connection->root());
        readingPosition = true;
    }
}

bool X11Cursor::finishRead() {
    if (readingImage) {
        return finishImage();
    }
    if (readingPosition) {
        return finishPosition();
    }
    return false;
}

bool X11Cursor::finishImage() {
    readingImage = false;
    xcb_xfixes_get_cursor_image_reply_t* reply =
        xcb_xfixes_get_cursor_image_reply(connection->get(), imageRequest, nullptr);
    if (!reply) {
        // The server can refuse to show a cursor (one whose id its client freed, say): then
        // nothing is drawn rather than a picture that is no longer the pointer's.
        const bool changed = current.visible;
        current.visible = false;
        return changed && !connection->failed();
    }
    imageStale = false;
    Pointer next = current;
    const size_t count = static_cast<size_t>(reply->width) * reply->height;
    // An empty picture, or a reply with fewer pixels than its size claims, hides the pointer; the
    // copy below would otherwise read past the reply.
    next.visible =
        count > 0 &&
        static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply)) >= count;
    if (next.visible) {
        // Grows to the largest cursor seen, and stays.
        if (pixels.size() < count) {
            pixels.resize(count);
        }
        std::memcpy(pixels.data(), xcb_xfixes_get_cursor_image_cursor_image(reply),
                    count * sizeof(uint32_t));
        next.shape.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
        next.shape.width = reply->width;
        next.shape.height = reply->height;
        next.shape.pitch = reply->width * 4u;
        hotX = reply->xhot;
        hotY = reply->yhot;
    }
    ++next.shape.serial;
    // The server reports where the hot spot lies on the root window: x 1930, hot spot 4 and an
    // output at 1920 put the left edge at 6.
    next.left = reply->x - hotX - output.left;
    next.top = reply->y - hotY - output.top;
    std::free(reply);
    current = next;
    return true;
}

bool X11Cursor::finishPosition() {
    readingPosition = false;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection->get(), positionRequest, nullptr);
    if (!reply) {
        return false;
    }
    // Uses the hot spot kept from the last image, as this reply carries none.
    const int32_t left = reply->root_x - hotX - output.left;
    const int32_t top = reply->root_y - hotY - output.top;
    std::free(reply);
    const bool moved = left != current.left || top != current.top;
    current.left = left;
    current.top = top;
    return moved;
}

}  // namespace korvel::display
