/*
 * Opens a connection to an X server and gathers the facts the display layer asks for: the root
 * window, its size and image format, and which extensions are usable. open runs the steps in
 * order, screen first and extensions second, and gives up with null if either leaves the
 * connection broken. Later, refreshScreen brings the size up to date on the same connection.
 */
#include "platform/display/x11/X11Connection.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>

namespace korvel::display {

namespace {

// XCB allocates replies with malloc, so they must go back through free, not delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> adopt(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and that object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here on the destructor disconnects, so the early returns below need no cleanup. The
    // constructor is private, which rules out make_shared.
    std::shared_ptr<X11Connection> result(new X11Connection(connection));
    result->queryScreen(screenNumber);
    if (result->rootWindow == 0 || result->failed()) {
        return nullptr;
    }
    result->queryExtensions();
    if (result->failed()) {
        return nullptr;
    }
    return result;
}

X11Connection::X11Connection(xcb_connection_t* connection) : connection(connection) {}

X11Connection::~X11Connection() {
    xcb_disconnect(connection);
}

void X11Connection::queryScreen(int screenNumber) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; screens.rem > 0 && i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    // No such screen: rootWindow stays 0, which open takes as failure.
    if (screens.rem <= 0) {
        return;
    }
    const xcb_screen_t* screen = screens.data;
    rootWindow = screen->root;
    widthInPixels = screen->width_in_pixels;
    heightInPixels = screen->height_in_pixels;
    depth = screen->root_depth;
    for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        // Bits per pixel can exceed the depth: a depth of 24 is commonly stored in 32 bits.
        if (formats.data->depth == depth) {
            pixelBits = formats.data->bits_per_pixel;
            padBits = formats.data->scanline_pad;
        }
    }
}

void X11Connection::queryExtensions() {
    // Prefetch all three so that the round trips overlap.
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_damage_id);
    xcb_prefetch_extension_data(connection, &xcb_randr_id);

    // This record belongs to the connection's cache and must not be freed, unlike the version
    // replies.
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm && shm->present) {
        auto reply = adopt(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        shmPresent = reply != nullptr;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (damage && damage->present) {
        // The server accepts damage requests only after the version is agreed.
        auto reply = adopt(xcb_damage_query_version_reply(
            connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        damagePresent = reply != nullptr;
        // The server assigns event codes at run time, so damage events can be recognised only
        // relative to this base.
        firstDamageEvent = damage->first_event;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
        // The monitor requests arrived in RandR 1.5; an older server may answer with a lower
        // version, which leaves monitorsPresent false.
        auto reply = adopt(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        monitorsPresent = reply && (reply->major_version > 1 ||
                                    (reply->major_version == 1 && reply->minor_version >= 5));
    }
}

bool X11Connection::refreshScreen() {
    if (failed()) {
        return false;
    }
    auto reply = adopt(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, rootWindow), nullptr));
    if (!reply) {
        return false;
    }
    widthInPixels = reply->width;
    heightInPixels = reply->height;
    // Draining comes after the geometry reply because the server sends in order: events it sent
    // before that reply are already queued by now. The loop also ends on a broken connection,
    // hence the last check.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        std::free(event);
    }
    return !failed();
}

// Rounds the row up to a whole number of scanline units, then converts to bytes. For 1366 pixels
// of 24 bits with a pad of 32, 32784 bits become 1025 units, or 4100 bytes. An unknown pad counts
// as 32, which avoids dividing by zero, and the 64-bit product keeps large widths from
// overflowing.
uint32_t X11Connection::rowPitch(uint32_t width) const {
    const uint32_t pad = padBits ? padBits : 32;
    const uint64_t bits = static_cast<uint64_t>(width) * pixelBits;
    return static_cast<uint32_t>((bits + pad - 1) / pad * pad / 8);
}

}  // namespace korvel::display
