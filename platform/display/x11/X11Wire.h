#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::display {

// The X protocol spoken straight on a connection's socket, for a capture thread's requests
// of every frame: libxcb hands out every reply and event in memory of its own (malloc), and
// a frame needs a few of them. Requests are built into a fixed buffer and written in one go;
// replies, errors and events are read into a buffer that grows only for a reply larger than
// any before (a bigger pointer image). Used by one thread.
//
// It takes over a connection that libxcb set up (authorisation, the server's setup data, the
// first requests) once nothing is outstanding on it: from then on libxcb must neither send
// nor read on it, only close it.
class X11Wire {
public:
    // Something that arrived while a reply was awaited, or was read by poll(): 32 bytes.
    class EventSink {
    public:
        virtual void event(const uint8_t* packet) = 0;

    protected:
        ~EventSink() = default;
    };

    // `descriptor`: the connection's socket (non-blocking); `lastSequence`: the number of
    // the last request libxcb sent on it.
    X11Wire(int descriptor, uint64_t lastSequence);

    // Appends one request (`words` 4-byte units, its length field included) and returns its
    // sequence number. The bytes go out with flush(), or when the buffer is full.
    uint64_t send(const void* request, size_t words);
    // Writes every request not yet written; false once the connection failed.
    bool flush();

    // Reads what has arrived and hands every event to `sink`; false once the connection
    // failed. Errors of requests nobody waits for are counted (errors()).
    bool poll(EventSink& sink);
    // Waits up to `timeoutMs` for the reply to request `sequence` (flushed before), handing
    // the events before it to `sink`. Null on an error for that request, a timeout or a
    // failed connection; else the reply, valid until the next call.
    const uint8_t* waitForReply(uint64_t sequence, int timeoutMs, EventSink& sink);
    // The bytes of the reply waitForReply returned, its extra data included.
    size_t replySize() const { return lastReplySize; }

    // An error arrived for a request in [first, last] since the last call.
    bool errorSince(uint64_t first, uint64_t last);
    bool failed() const { return broken; }

private:
    // Reads what the socket holds without waiting; false on end or error.
    bool readMore();
    // The next whole packet at the read position, or null.
    const uint8_t* nextPacket(size_t& size);
    // The full sequence number of a packet's 16 bits.
    uint64_t sequenceOf(const uint8_t* packet) const;

    int fd;
    uint64_t sent;
    uint8_t out[1024];
    size_t outUsed = 0;
    std::vector<uint8_t> in;
    size_t inStart = 0;
    size_t inEnd = 0;
    size_t lastReplySize = 0;
    // The requests the latest errors came for, since errorSince.
    uint64_t errorSequences[8] = {};
    size_t errorCount = 0;
    bool broken = false;
};

}  // namespace korvel::display
