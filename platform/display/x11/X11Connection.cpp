/*
 * Opens an XCB connection, gathers the screen's geometry, image format and usable extensions, and
 * lists the monitors as outputs. open connects, then runs queryScreen and queryExtensions, testing
 * for failure after each step. What these find stays fixed for the connection's life, while
 * readOutputs asks the server afresh at each call, relying on the root window and monitorsPresent
 * found earlier. Replies are waited for on the spot, so these calls block for round trips.
 */
#include "platform/display/x11/X11Connection.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace korvel::display {

namespace {

// XCB allocates replies with malloc and leaves them to the caller, so they go back through free,
// not delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> adopt(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = nullptr;
    {
        // Connecting reads the authority file's name from libXau, which keeps it in a buffer
        // of its own for the whole process: our connections (the host's listing, the capture
        // thread opening a lost output again) take turns.
        static std::mutex connecting;
        std::lock_guard<std::mutex> guard(connecting);
        connection =
            xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    }
    // xcb_connect returns an object even when it fails, never null, so the error state must be
    // asked for and the object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the object owns the connection: the early returns below disconnect it through the
    // destructor.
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
        // Images of the root window are laid out by the format of its depth. Without a match both
        // values stay 0, and rowPitch returns 0.
        if (formats.data->depth == depth) {
            pixelBits = formats.data->bits_per_pixel;
            padBits = formats.data->scanline_pad;
        }
    }
}

void X11Connection::queryExtensions() {
    // Prefetch all four so that the round trips overlap.
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_damage_id);
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);

    // Waits for the prefetched answer. The record belongs to XCB's cache for this connection and
    // must not be freed, unlike the version replies below.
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
        firstDamageEvent = damage->first_event;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
        auto reply = adopt(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        // The monitor list came with RandR 1.5; an older server answers with its own lower
        // version, and readOutputs then falls back to the whole screen.
        monitorsPresent = reply && (reply->major_version > 1 ||
                                    (reply->major_version == 1 && reply->minor_version >= 5));
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // As with damage: no XFixes request before the version is agreed.
        auto reply = adopt(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
        xfixesPresent = reply && reply->major_version >= 2;
        firstXFixesEvent = xfixes->first_event;
    }
}

// Rounds the row's bits up to whole pad units, then turns them into bytes: 5 pixels of 24 bits are
// 120 bits, padded to 128 with a 32-bit pad, so 16 bytes. The product is taken in 64 bits because
// width times pixelBits can pass 32.
uint32_t X11Connection::rowPitch(uint32_t width) const {
    const uint32_t pad = padBits ? padBits : 32;
    const uint64_t bits = static_cast<uint64_t>(width) * pixelBits;
    return static_cast<uint32_t>((bits + pad - 1) / pad * pad / 8);
}

namespace {

HMONITOR handleOf(uint32_t id) {
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(id));
}

// Costs a round trip of its own. The name in the reply has no terminating zero, so its length must
// be passed along; without a reply the name is empty.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    auto reply =
        adopt(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return std::string();
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       xcb_get_atom_name_name_length(reply.get()));
}

// How the CRTC that shows `output` turns the screen; RandR counts counter-clockwise.
Rotation rotationOf(xcb_connection_t* connection, xcb_randr_output_t output) {
    auto info = adopt(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->crtc == XCB_NONE) {
        return Rotation::None;
    }
    auto crtc = adopt(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, info->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc) {
        return Rotation::None;
    }
    // The field is a bit mask that can also carry reflection bits, so each rotation is tested by
    // its bit. A quarter turn counter-clockwise is three quarters clockwise, hence 90 becomes 270
    // and the reverse; 180 is the same both ways.
    if (crtc->rotation & XCB_RANDR_ROTATION_ROTATE_90) {
        return Rotation::Clockwise270;
    }
    if (crtc->rotation & XCB_RANDR_ROTATION_ROTATE_180) {
        return Rotation::Clockwise180;
    }
    if (crtc->rotation & XCB_RANDR_ROTATION_ROTATE_270) {
        return Rotation::Clockwise90;
    }
    return Rotation::None;
}

}  // namespace

void X11Connection::readOutputs(std::vector<OutputInfo>& outputs) {
    outputs.clear();
    if (monitorsPresent) {
        auto reply = adopt(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, rootWindow, 1), nullptr));
        if (reply) {
            for (xcb_randr_monitor_info_iterator_t it =
                     xcb_randr_get_monitors_monitors_iterator(reply.get());
                 it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                xcb_randr_monitor_info_t* info = it.data;
                if (info->width == 0 || info->height == 0) {
                    continue;
                }
                OutputInfo output;
                output.monitor = handleOf(info->name);
                output.name = atomName(connection, info->name);
                output.desktop.left = info->x;
                output.desktop.top = info->y;
                output.desktop.right = info->x + info->width;
                output.desktop.bottom = info->y + info->height;
                // A monitor can span several outputs; the first one's rotation stands for them
                // all.
                if (xcb_randr_monitor_info_outputs_length(info) > 0) {
                    output.rotation =
                        rotationOf(connection, xcb_randr_monitor_info_outputs(info)[0]);
                }
                outputs.push_back(std::move(output));
            }
        }
    }
    // Also reached when the monitor request failed or the listed monitors were all empty. On a
    // broken connection the list stays empty, so a dead server is not taken for a one-output
    // screen.
    if (outputs.empty() && !failed()) {
        OutputInfo screen;
        screen.monitor = handleOf(rootWindow);
        screen.name = "screen";
        screen.desktop.right = widthInPixels;
        screen.desktop.bottom = heightInPixels;
        outputs.push_back(std::move(screen));
    }
}

}  // namespace korvel::display
