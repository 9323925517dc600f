#include "platform/display/x11/X11Cursor.h"

#include <xcb/xfixes.h>

#include <cstring>

namespace korvel::display {

namespace {

constexpr size_t ReplyHeader = 32;

template <typename T>
T read(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

}  // namespace

X11Cursor::X11Cursor(std::shared_ptr<X11Connection> server, Rect where)
    : connection(std::move(server)), output(where) {
    current.shape.blend = PointerBlend::Alpha;
}

void X11Cursor::selectEvents(X11Wire& wire) {
    if (!connection->hasXFixes()) {
        return;
    }
    uint32_t request[3] = {0, connection->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR};
    const uint8_t head[4] = {connection->xfixesOpcode(), XCB_XFIXES_SELECT_CURSOR_INPUT, 3, 0};
    std::memcpy(request, head, 4);
    wire.send(request, 3);
}

bool X11Cursor::takeEvent(const uint8_t* event) {
    if (!connection->hasXFixes() ||
        (event[0] & 0x7f) != connection->xfixesEventBase() + XCB_XFIXES_CURSOR_NOTIFY) {
        return false;
    }
    imageStale = true;
    return true;
}

uint64_t X11Cursor::startRead(X11Wire& wire) {
    if (!connection->hasXFixes() || readingImage || readingPosition) {
        return 0;
    }
    // The image carries the position too; between new images the position alone will do.
    if (imageStale) {
        const uint8_t request[4] = {connection->xfixesOpcode(), XCB_XFIXES_GET_CURSOR_IMAGE, 1, 0};
        readingImage = true;
        return wire.send(request, 1);
    }
    uint32_t request[2] = {0, connection->root()};
    const uint8_t head[4] = {XCB_QUERY_POINTER, 0, 2, 0};
    std::memcpy(request, head, 4);
    readingPosition = true;
    return wire.send(request, 2);
}

bool X11Cursor::finishRead(const uint8_t* reply, size_t size) {
    if (readingImage) {
        readingImage = false;
        return finishImage(reply, size);
    }
    if (readingPosition) {
        readingPosition = false;
        return reply && finishPosition(reply);
    }
    return false;
}

bool X11Cursor::finishImage(const uint8_t* reply, size_t size) {
    if (!reply) {
        // The server can refuse to show a cursor (one whose id its client freed, say): then
        // nothing is drawn rather than a picture that is no longer the pointer's.
        const bool changed = current.visible;
        current.visible = false;
        return changed && !connection->failed();
    }
    imageStale = false;
    const auto x = read<int16_t>(reply, 8);
    const auto y = read<int16_t>(reply, 10);
    const auto width = read<uint16_t>(reply, 12);
    const auto height = read<uint16_t>(reply, 14);
    Pointer next = current;
    const size_t count = static_cast<size_t>(width) * height;
    next.visible = count > 0 && size >= ReplyHeader + count * sizeof(uint32_t);
    if (next.visible) {
        // Grows to the largest cursor seen, and stays.
        if (pixels.size() < count) {
            pixels.resize(count);
        }
        std::memcpy(pixels.data(), reply + ReplyHeader, count * sizeof(uint32_t));
        next.shape.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
        next.shape.width = width;
        next.shape.height = height;
        next.shape.pitch = width * 4u;
        hotX = read<uint16_t>(reply, 16);
        hotY = read<uint16_t>(reply, 18);
    }
    ++next.shape.serial;
    next.left = x - hotX - output.left;
    next.top = y - hotY - output.top;
    current = next;
    return true;
}

bool X11Cursor::finishPosition(const uint8_t* reply) {
    const int32_t left = read<int16_t>(reply, 16) - hotX - output.left;
    const int32_t top = read<int16_t>(reply, 18) - hotY - output.top;
    const bool moved = left != current.left || top != current.top;
    current.left = left;
    current.top = top;
    return moved;
}

}  // namespace korvel::display
