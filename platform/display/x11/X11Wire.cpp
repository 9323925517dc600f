/*
 * Queues X requests in a fixed buffer, writes them to a non-blocking socket, and cuts the incoming
 * bytes into replies, errors and events. Both poll and waitForReply first drain the socket with
 * readMore, then take whole packets with nextPacket until none is left. Events go to the caller's
 * sink, and errors are noted by request number for errorSince. Requests must be flushed before
 * their reply is awaited. Once broken is set it stays set, and reading and writing stop.
 */
#include "platform/display/x11/X11Wire.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace korvel::display {

namespace {

constexpr size_t Packet = 32;
constexpr uint8_t ErrorType = 0;
constexpr uint8_t ReplyType = 1;
// Room for the replies of every frame and a pointer image of 64x64; more only for a larger
// image.
constexpr size_t InitialInput = 64 * 1024;

// Copied bytewise, so the field needs no alignment in the buffer.
uint32_t word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

uint16_t half(const uint8_t* bytes) {
    uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

}  // namespace

X11Wire::X11Wire(int descriptor, uint64_t lastSequence)
    : fd(descriptor), sent(lastSequence), in(InitialInput) {}

uint64_t X11Wire::send(const void* request, size_t words) {
    const size_t bytes = words * 4;
    if (outUsed + bytes > sizeof(out)) {
        flush();
    }
    if (bytes <= sizeof(out) - outUsed) {
        std::memcpy(out + outUsed, request, bytes);
        outUsed += bytes;
    } else {
        broken = true;  // no request of ours is this long
    }
    // Counts one per call even if the write failed; replies are matched by this number, so each
    // call must carry exactly one request.
    return ++sent;
}

bool X11Wire::flush() {
    size_t done = 0;
    while (!broken && done < outUsed) {
        const ssize_t written = ::write(fd, out + done, outUsed - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The server reads slowly: what it sends meanwhile waits in the socket.
            pollfd descriptor{fd, POLLOUT, 0};
            if (::poll(&descriptor, 1, 1000) < 0 && errno != EINTR) {
                broken = true;
            }
            continue;
        }
        broken = true;
    }
    // After a failure the unsent bytes are dropped too.
    outUsed = 0;
    return !broken;
}

bool X11Wire::readMore() {
    // Makes room at the end: an empty buffer simply restarts at 0, and leftover bytes move to the
    // front only when less than one packet fits behind them. This invalidates pointers from
    // nextPacket.
    if (inStart == inEnd) {
        inStart = inEnd = 0;
    } else if (inStart > 0 && in.size() - inEnd < Packet) {
        std::memmove(in.data(), in.data() + inStart, inEnd - inStart);
        inEnd -= inStart;
        inStart = 0;
    }
    for (;;) {
        if (inEnd == in.size()) {
            return true;  // nextPacket grows it when a packet needs more
        }
        const ssize_t got = ::read(fd, in.data() + inEnd, in.size() - inEnd);
        if (got > 0) {
            inEnd += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        broken = true;  // the server closed the connection, or it broke
        return false;
    }
}

const uint8_t* X11Wire::nextPacket(size_t& size) {
    const size_t have = inEnd - inStart;
    if (have < Packet) {
        return nullptr;
    }
    const uint8_t* packet = in.data() + inStart;
    size = Packet;
    // The mask drops the top bit, which marks events sent by another client.
    if ((packet[0] & 0x7f) == ReplyType || (packet[0] & 0x7f) == 35) {
        // Replies (and generic events) carry more in 4-byte units.
        size += static_cast<size_t>(word(packet + 4)) * 4;
    }
    // The packet is still incomplete: make sure the rest will fit, then wait for more bytes. With
    // a 65536-byte buffer, a reply of 32 + 20000 * 4 = 80032 bytes gets a new one of 131072.
    if (have < size) {
        if (size > in.size()) {
            // A larger reply than any before: the buffer grows once for it.
            std::vector<uint8_t> larger(std::max(size, in.size() * 2));
            std::memcpy(larger.data(), packet, have);
            in.swap(larger);
            inEnd = have;
            inStart = 0;
        } else if (inStart > 0 && in.size() - inStart < size) {
            std::memmove(in.data(), packet, have);
            inEnd = have;
            inStart = 0;
        }
        return nullptr;
    }
    // Consumed, but the bytes stay in place until the next read or move, so the returned pointer
    // holds until then.
    inStart += size;
    return packet;
}

uint64_t X11Wire::sequenceOf(const uint8_t* packet) const {
    const uint16_t low = half(packet + 2);
    // Steps back from the last number sent by the 16-bit distance, which works across a wrap: with
    // sent 65538 (low half 2) and a packet saying 65535, the distance is 3 and the result 65535.
    // The request must be fewer than 65536 behind the last one.
    return sent - static_cast<uint16_t>(static_cast<uint16_t>(sent) - low);
}

bool X11Wire::poll(EventSink& sink) {
    if (broken || !readMore()) {
        return false;
    }
    size_t size = 0;
    while (const uint8_t* packet = nextPacket(size)) {
        if (packet[0] == ErrorType) {
            // A ring of the latest eight: the ninth error overwrites the first.
            errorSequences[errorCount++ % 8] = sequenceOf(packet);
        } else if (packet[0] != ReplyType) {
            sink.event(packet);
        }
        // A reply nobody waits for (its wait timed out) is passed over.
    }
    return !broken;
}

const uint8_t* X11Wire::waitForReply(uint64_t sequence, int timeoutMs, EventSink& sink) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (broken || !readMore()) {
            return nullptr;
        }
        size_t size = 0;
        while (const uint8_t* packet = nextPacket(size)) {
            if (packet[0] == ErrorType) {
                const uint64_t failedRequest = sequenceOf(packet);
                errorSequences[errorCount++ % 8] = failedRequest;
                // Packets behind this error stay buffered for the next call.
                if (failedRequest == sequence) {
                    return nullptr;
                }
            } else if (packet[0] == ReplyType) {
                if (sequenceOf(packet) == sequence) {
                    lastReplySize = size;
                    return packet;
                }
            } else {
                sink.event(packet);
            }
        }
        // Checked only after the buffered packets, so even a timeout of 0 finds a reply that has
        // already arrived. The remaining time is recomputed each round, so events or signals don't
        // extend the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return nullptr;
        }
        pollfd descriptor{fd, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            broken = true;
        }
    }
}

bool X11Wire::errorSince(uint64_t first, uint64_t last) {
    bool found = false;
    // Below eight errors only the filled slots count; beyond that all eight do.
    for (size_t i = 0; i < std::min<size_t>(errorCount, 8); ++i) {
        found = found || (errorSequences[i] >= first && errorSequences[i] <= last);
    }
    // Forgets every noted error, also those outside the range asked for.
    errorCount = 0;
    return found;
}

}  // namespace korvel::display
