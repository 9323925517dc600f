/*
 * Hides or moves the pointer of an X server over a connection of its own. xcb queues the requests
 * and sync sends them, so a true result means that the server has handled them.
 */
#include "tests/support/XPointer.h"

#include <cstdlib>

namespace korvel::test {

XPointer::XPointer(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect gives an object even when it fails, so its state is asked; without a screen hide
    // and moveTo return false.
    if (!xcb_connection_has_error(connection)) {
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
}

XPointer::~XPointer() {
    xcb_disconnect(connection);
}

bool XPointer::hide() {
    if (!screen) {
        return false;
    }
    xcb_connection_t* c = connection;
    // A 1x1 cursor whose mask is empty: nothing of it shows.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, screen->root, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t zero = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &zero);
    const xcb_rectangle_t dot{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &dot);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    // The pixmap is both source and mask: its single zero bit leaves the only pixel undrawn.
    xcb_create_cursor(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_change_window_attributes(c, screen->root, XCB_CW_CURSOR, &cursor);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    return sync();
}

bool XPointer::moveTo(int x, int y) {
    if (!screen) {
        return false;
    }
    xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    return sync();
}

bool XPointer::sync() {
    // The reply comes after all earlier requests; on a broken connection it is null, which free
    // accepts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

}  // namespace korvel::test
