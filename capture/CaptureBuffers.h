#pragma once

#include <memory>
#include <vector>

class Buffer;

// The buffers a capture thread fills. The sender's queue hands out the buffer of the slot to
// fill next; one of these stands in where that buffer cannot be filled at once: a slot never
// used, a queue that is gone, or a buffer the sender still holds (waiting for it would hold
// the capture up, and the screen changes meanwhile). Every buffer committed comes from here.
//
// Made ahead for every slot of the queue and a few more (DesktopCapture says how many):
// memory made while frames flow holds the frames after it up (a 3840x2160 buffer costs 3-45 ms
// to make). Used by one thread.
class CaptureBuffers {
public:
    // The buffer to fill with the next frame, locked: `slotBuffer` if its lock is free, else
    // one of ours that nothing else holds, else `slotBuffer` once the sender lets it go.
    // Without a slot buffer and with all of ours in use, a new one.
    std::shared_ptr<Buffer> lockForFilling(const std::shared_ptr<Buffer>& slotBuffer);

    // Gives `count` buffers (at least) this geometry with memory: ours that nothing else holds
    // are made over, new ones fill up the count.
    void prepare(unsigned int height, unsigned int stride, size_t count);

    size_t size() const { return buffers.size(); }

private:
    std::vector<std::shared_ptr<Buffer>> buffers;
};
