/*
 * Plays a queue of scripted steps as if it were a real display. A test pushes images, pointer
 * changes and failures; a source made by open() takes them one by one in acquireNextFrame() and
 * writes each image into a frame memory of its own. The queue belongs to the display, so with
 * several sources open a step goes to whichever takes it first. Calls and misuses go into a
 * journal through one mutex and one condition variable, which wake both a waiting acquisition and
 * a waiting waitFor(). The display must be owned by a shared_ptr, because open() hands itself to
 * the source.
 */
#include "platform/display/scripted/ScriptedDisplay.h"

#include <algorithm>
#include <cstring>

namespace korvel::display {

namespace {

using Clock = std::chrono::steady_clock;

// One opened output. Its own fields have no lock, unlike the display's, so acquiring and releasing
// must not run at the same time on two threads.
class ScriptedSource : public IDisplaySource {
public:
    ScriptedSource(std::shared_ptr<ScriptedDisplay> display, OutputInfo output, uint32_t framesHeld)
        : display(std::move(display)),
          info(std::move(output)),
          memories(framesHeld),
          held(framesHeld, 0) {}

    ~ScriptedSource() override {
        // The misuse goes into the journal before "close", so a test that has seen "close" can
        // already check for it.
        if (std::count(held.begin(), held.end(), 1) > 0) {
            display->record("close with frames held");
        }
        display->record("close");
        display->noteClosed();
    }

    const OutputInfo& output() const override { return info; }

    DisplayStatus acquireNextFrame(uint32_t timeoutMs, Frame& frame) override {
        // Recorded before any waiting, so a test can wait for this entry and then push the step
        // that the call is to receive.
        display->record("acquireNextFrame");
        frame = Frame();
        // A source that has ended repeats its last status and takes no step; what is still queued
        // stays there for another source.
        if (ended.error != DisplayError::None) {
            return ended;
        }
        // The free memory is looked for before a step is taken, so a refused call uses up nothing
        // from the queue. A pointer-only step needs a free memory too, though it does not occupy
        // it.
        const auto free = std::find(held.begin(), held.end(), 0);
        if (free == held.end()) {
            display->record("acquire with every frame memory held");
            return DisplayStatus{DisplayError::AcquireFailed, DXGI_ERROR_INVALID_CALL};
        }
        ScriptedDisplay::Step step;
        if (!display->nextStep(std::chrono::milliseconds(timeoutMs), step)) {
            return DisplayStatus{DisplayError::Timeout, DXGI_ERROR_WAIT_TIMEOUT};
        }
        if (step.kind == ScriptedDisplay::Step::Failure) {
            // Other failures are returned once, and the next call goes on with the queue.
            if (step.failure.sourceEnded()) {
                ended = step.failure;
            }
            return step.failure;
        }
        frame.time = Clock::now();
        // Each source counts the shapes it hands out from 1, as a real one does.
        if (display->copyPointer(pointer, shape, seenShape)) {
            ++shapes;
        }
        // copyPointer() has just written the display's serial here, so the source's own number is
        // put back on every frame. The shape's pixels point into this source's `shape` and hold
        // until a newer shape is copied.
        pointer.shape.serial = shapes;
        frame.pointer = pointer;
        if (step.kind == ScriptedDisplay::Step::PointerOnly) {
            frame.slot = NoSlot;
            return DisplayStatus();
        }
        const auto slot = static_cast<uint32_t>(free - held.begin());
        write(step.image, memories[slot], frame);
        *free = 1;
        // Counted after the slot is marked, so the peak includes the frame being handed out.
        display->noteHeld(static_cast<int>(std::count(held.begin(), held.end(), 1)));
        frame.slot = slot;
        return DisplayStatus();
    }

    void releaseFrame(const Frame& frame) override {
        display->record("releaseFrame");
        if (frame.slot == NoSlot) {
            return;
        }
        // Catches a slot number out of range and a second release of the same slot. The misuse is
        // an extra entry after "releaseFrame".
        if (frame.slot >= held.size() || !held[frame.slot]) {
            display->record("release of a frame not held");
            return;
        }
        // The memory is not cleared, so the old pixels stay until the slot is written again.
        held[frame.slot] = 0;
    }

private:
    static constexpr uint32_t NoSlot = ~0u;

    // As a grab: the image goes into the frame memory, which keeps it until overwritten.
    void write(const ScriptedDisplay::Image& image, std::vector<uint8_t>& memory, Frame& frame) {
        // Width and height fall back to the output's size separately, so an image may give just
        // one of them.
        const uint32_t width = image.width
                                   ? image.width
                                   : static_cast<uint32_t>(info.desktop.right - info.desktop.left);
        const uint32_t height = image.height
                                    ? image.height
                                    : static_cast<uint32_t>(info.desktop.bottom - info.desktop.top);
        // A padding of 0 in the image means the display's setting, not rows without padding.
        const uint32_t padding = image.padding ? image.padding : display->rowPadding();
        const uint32_t rowBytes = width * 4;
        // For a 64 x 32 image with 16 bytes of padding, a row has 256 pixel bytes, the pitch is
        // 272 and the memory takes 8704 bytes.
        const uint32_t pitch = rowBytes + padding;
        memory.resize(static_cast<size_t>(pitch) * height);
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t* line = memory.data() + static_cast<size_t>(row) * pitch;
            // Given pixels are packed without padding and must cover the whole image; a shorter
            // vector is ignored entirely and `fill` is used.
            if (image.pixels.size() >= static_cast<size_t>(rowBytes) * height) {
                std::memcpy(line, image.pixels.data() + static_cast<size_t>(row) * rowBytes,
                            rowBytes);
            } else {
                std::memset(line, image.fill, rowBytes);
            }
            // Padding differs from the fill in every bit, 0x10 giving 0xEF, so a reader that takes
            // width * 4 for the pitch gets visibly wrong bytes.
            std::memset(line + rowBytes, image.fill ^ 0xFF, padding);
        }
        // Stays valid while the slot is held, since a resize of this memory happens only when a
        // free slot is written.
        frame.pixels = memory.data();
        frame.rowPitch = pitch;
        frame.width = width;
        frame.height = height;
        frame.format = image.format;
        frame.rotation = image.rotation;
        frame.imageChanged = true;
    }

    // Shared ownership keeps the display alive until its last source is gone.
    std::shared_ptr<ScriptedDisplay> display;
    OutputInfo info;
    std::vector<std::vector<uint8_t>> memories;
    // One entry for each of `memories`, 1 while a frame in it is handed out.
    std::vector<uint8_t> held;
    DisplayStatus ended;
    Pointer pointer;
    std::vector<uint8_t> shape;
    uint32_t seenShape = 0;
    uint32_t shapes = 0;
};

}  // namespace

ScriptedDisplay::ScriptedDisplay() {
    outputList.push_back(output(0x1001, "SCRIPTED1"));
}

OutputInfo ScriptedDisplay::output(uintptr_t monitor, const char* name, uint32_t width,
                                   uint32_t height, uint32_t adapter) {
    OutputInfo result;
    result.monitor = reinterpret_cast<HMONITOR>(monitor);
    result.name = name;
    result.desktop.right = static_cast<int32_t>(width);
    result.desktop.bottom = static_cast<int32_t>(height);
    result.adapter = adapter;
    return result;
}

// Affects later listings and openings; a source already open keeps its own copy of its output.
void ScriptedDisplay::setOutputs(std::vector<OutputInfo> outputs) {
    std::lock_guard<std::mutex> lock(mutex);
    outputList = std::move(outputs);
}

void ScriptedDisplay::setListResult(DisplayStatus status) {
    std::lock_guard<std::mutex> lock(mutex);
    listResult = status;
}

// A count of 0 ends failures set earlier.
void ScriptedDisplay::failOpens(DisplayStatus status, int times) {
    std::lock_guard<std::mutex> lock(mutex);
    openFailure = status;
    openFailures = times;
}

void ScriptedDisplay::setRowPadding(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    paddingBytes = bytes;
}

void ScriptedDisplay::setPointer(const Pointer& pointer, std::vector<uint8_t> shape) {
    std::lock_guard<std::mutex> lock(mutex);
    // The serial in the passed pointer is ignored. Counting on from the current one makes each
    // call a new shape for the sources, even with identical pixels.
    const uint32_t serial = currentPointer.shape.serial + 1;
    currentPointer = pointer;
    currentPointer.shape.serial = serial;
    pointerShape = std::move(shape);
}

void ScriptedDisplay::pushFrame(uint8_t fill, uint32_t width, uint32_t height) {
    Image image;
    image.fill = fill;
    image.width = width;
    image.height = height;
    pushImage(std::move(image));
}

void ScriptedDisplay::pushImage(Image image) {
    Step step;
    step.image = std::move(image);
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(std::move(step));
    }
    // Notified after the lock is released, so a woken source need not wait for the mutex again.
    changed.notify_all();
}

void ScriptedDisplay::pushPointerOnly() {
    Step step;
    step.kind = Step::PointerOnly;
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(std::move(step));
    }
    changed.notify_all();
}

void ScriptedDisplay::pushFailure(DisplayStatus status) {
    Step step;
    step.kind = Step::Failure;
    step.failure = status;
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(std::move(step));
    }
    changed.notify_all();
}

std::vector<std::string> ScriptedDisplay::journal() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

int ScriptedDisplay::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

bool ScriptedDisplay::waitFor(const std::string& call, int times,
                              std::chrono::milliseconds timeout) const {
    // Counts from the start of the journal, so calls made earlier satisfy it at once. To wait for
    // one more call, pass count() + 1.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout,
                            [&] { return std::count(calls.begin(), calls.end(), call) >= times; });
}

int ScriptedDisplay::mostFramesHeld() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mostHeld;
}

int ScriptedDisplay::sourcesOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return openSources;
}

int ScriptedDisplay::stepsLeft() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(steps.size());
}

DisplayStatus ScriptedDisplay::listOutputs(std::vector<OutputInfo>& outputs) {
    // Must come before the lock: record() takes the same mutex, which is not recursive.
    record("listOutputs");
    std::lock_guard<std::mutex> lock(mutex);
    outputs.clear();
    if (listResult.ok()) {
        outputs = outputList;
    }
    return listResult;
}

DisplayStatus ScriptedDisplay::open(const OutputInfo& wanted, uint32_t framesHeld,
                                    std::unique_ptr<IDisplaySource>& source) {
    source.reset();
    OutputInfo found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (openFailures != 0) {
            // A count of 2 goes to 1, then 0, and the third opening proceeds; a negative count is
            // never changed and so never runs out.
            if (openFailures > 0) {
                --openFailures;
            }
            // Written to the journal directly, since record() would lock the mutex already held
            // here.
            calls.push_back("open failed");
            changed.notify_all();
            return openFailure;
        }
        auto match = std::find_if(outputList.begin(), outputList.end(),
                                  [&](const OutputInfo& o) { return o.monitor == wanted.monitor; });
        // The name is tried when no output has the handle, as the real backend does. The source
        // then gets the listed output, not the caller's copy.
        if (match == outputList.end()) {
            match = std::find_if(outputList.begin(), outputList.end(),
                                 [&](const OutputInfo& o) { return o.name == wanted.name; });
        }
        if (match == outputList.end()) {
            calls.push_back("open failed");
            changed.notify_all();
            return DisplayStatus{DisplayError::MonitorNotFound, DXGI_ERROR_NOT_FOUND};
        }
        found = *match;
        ++openSources;
    }
    record("open " + found.name);
    // A request for 0 frames still gets one memory, without which no acquisition could succeed.
    source = std::make_unique<ScriptedSource>(shared_from_this(), found,
                                              std::max<uint32_t>(framesHeld, 1));
    return DisplayStatus();
}

void ScriptedDisplay::record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    changed.notify_all();
}

bool ScriptedDisplay::nextStep(std::chrono::milliseconds timeout, Step& step) {
    std::unique_lock<std::mutex> lock(mutex);
    // Journal entries notify the same condition variable, so the queue is checked again at each
    // wake-up. With a timeout of 0, a step already queued is still taken.
    if (!changed.wait_for(lock, timeout, [&] { return !steps.empty(); })) {
        return false;
    }
    step = std::move(steps.front());
    steps.pop_front();
    return true;
}

uint32_t ScriptedDisplay::rowPadding() const {
    std::lock_guard<std::mutex> lock(mutex);
    return paddingBytes;
}

bool ScriptedDisplay::copyPointer(Pointer& pointer, std::vector<uint8_t>& shape,
                                  uint32_t& seen) const {
    std::lock_guard<std::mutex> lock(mutex);
    const bool newShape = seen != currentPointer.shape.serial;
    pointer = currentPointer;
    if (newShape) {
        shape = pointerShape;
        seen = currentPointer.shape.serial;
    }
    // Set on every call, because the assignment above replaced the pointer even when the shape was
    // not copied.
    pointer.shape.pixels = shape.empty() ? nullptr : shape.data();
    return newShape;
}

void ScriptedDisplay::noteHeld(int framesHeld) {
    std::lock_guard<std::mutex> lock(mutex);
    // One peak for all sources of this display; it never goes down.
    mostHeld = std::max(mostHeld, framesHeld);
}

void ScriptedDisplay::noteClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    --openSources;
}

}  // namespace korvel::display
