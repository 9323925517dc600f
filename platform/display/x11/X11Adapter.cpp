/*
 * Lists the monitors of an X screen and hands them out as outputs by index. The list is filled in
 * the constructor, from RandR if the server supports its monitor requests and otherwise as one
 * output covering the whole screen. Each output gets the shared connection and its monitor's
 * entry.
 */
#include "platform/display/x11/X11Adapter.h"

#include <xcb/randr.h>

#include <cstdint>
#include <cstdlib>

#include "platform/display/x11/X11Output.h"

namespace korvel::display {

namespace {

// Widens a 32-bit X id to pointer size. The result only identifies a monitor and must not be
// dereferenced.
HMONITOR handleOf(uint32_t id) {
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(id));
}

// Costs a round trip to the server and gives an empty string if that fails. The name in the reply
// has no terminating zero, so its length is passed along.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    if (!reply) {
        return std::string();
    }
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

}  // namespace

X11Adapter::X11Adapter(std::shared_ptr<X11Connection> connection)
    : connection(std::move(connection)) {
    readMonitors();
}

void X11Adapter::readMonitors() {
    xcb_connection_t* c = connection->get();
    if (connection->hasMonitors()) {
        // The final 1 asks for active monitors only.
        xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
            c, xcb_randr_get_monitors(c, connection->root(), 1), nullptr);
        if (reply) {
            for (xcb_randr_monitor_info_iterator_t it =
                     xcb_randr_get_monitors_monitors_iterator(reply);
                 it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                if (info->width == 0 || info->height == 0) {
                    continue;
                }
                X11Monitor monitor;
                // The name atom is unique per monitor and never 0: a stable, non-null handle.
                monitor.handle = handleOf(info->name);
                monitor.name = atomName(c, info->name);
                monitor.x = info->x;
                monitor.y = info->y;
                monitor.width = info->width;
                monitor.height = info->height;
                knownMonitors.push_back(monitor);
            }
            std::free(reply);
        }
    }
    // Also reached when the request failed or every monitor had a zero side. On a dead connection
    // the list stays empty, and enumOutputs then reports DXGI_ERROR_NOT_FOUND even for index 0.
    if (knownMonitors.empty() && !connection->failed()) {
        // Without monitor information the whole screen is the one output.
        X11Monitor screen;
        screen.handle = handleOf(connection->root());
        screen.name = "screen";
        screen.width = connection->screenWidth();
        screen.height = connection->screenHeight();
        knownMonitors.push_back(screen);
    }
}

HRESULT X11Adapter::enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) {
    if (!output) {
        return DXGI_ERROR_INVALID_CALL;
    }
    output->reset();
    // With two monitors, 0 and 1 succeed and 2 ends the caller's enumeration.
    if (index >= knownMonitors.size()) {
        return DXGI_ERROR_NOT_FOUND;
    }
    *output = std::make_shared<X11Output>(connection, knownMonitors[index]);
    return S_OK;
}

}  // namespace korvel::display
