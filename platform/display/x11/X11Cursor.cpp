#include "platform/display/x11/X11Cursor.h"

#include <cstdlib>
#include <cstring>

namespace korvel::display {

X11Cursor::X11Cursor(std::shared_ptr<X11Connection> server, Rect where)
    : connection(std::move(server)), output(where) {
    current.shape.blend = PointerBlend::Alpha;
}

X11Cursor::~X11Cursor() {
    if (reading) {
        xcb_discard_reply(connection->get(), pending.sequence);
    }
}

void X11Cursor::startRead() {
    if (!connection->hasXFixes() || reading) {
        return;
    }
    pending = xcb_xfixes_get_cursor_image(connection->get());
    reading = true;
}

bool X11Cursor::finishRead() {
    if (!reading) {
        return false;
    }
    reading = false;
    xcb_xfixes_get_cursor_image_reply_t* reply =
        xcb_xfixes_get_cursor_image_reply(connection->get(), pending, nullptr);
    if (!reply) {
        // The server can refuse to show a cursor (one whose id its client freed, say): then
        // nothing is drawn rather than a picture that is no longer the pointer's.
        const bool changed = current.visible;
        current.visible = false;
        return changed && !connection->failed();
    }
    Pointer next = current;
    next.visible = reply->width > 0 && reply->height > 0;
    next.left = reply->x - reply->xhot - output.left;
    next.top = reply->y - reply->yhot - output.top;
    const bool newPicture = !known || reply->cursor_serial != serverSerial;
    if (newPicture) {
        const size_t count = static_cast<size_t>(reply->width) * reply->height;
        if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply)) >= count) {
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
            ++next.shape.serial;
        } else {
            next.visible = false;
        }
        serverSerial = reply->cursor_serial;
    }
    std::free(reply);
    const bool changed = !known || newPicture || next.visible != current.visible ||
                         next.left != current.left || next.top != current.top;
    known = true;
    current = next;
    return changed;
}

}  // namespace korvel::display
