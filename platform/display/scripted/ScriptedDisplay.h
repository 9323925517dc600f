#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// A display backend that a test drives: it lists the outputs the test sets, fails the
// listings and openings it is told to, hands out the frames, pointer changes and failures
// the test pushes (each written into the source's frame memory as a grab would), and
// records every call and every misuse of the frame memories.
class ScriptedDisplay : public DisplayBackend,
                        public std::enable_shared_from_this<ScriptedDisplay> {
public:
    // One pushed image. Width and height 0 mean the opened output's size.
    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        // Bytes of each row past its pixels (they read `fill` ^ 0xFF).
        uint32_t padding = 0;
        Rotation rotation = Rotation::None;
        PixelFormat format = PixelFormat::Bgra;
        // Every pixel byte, unless `pixels` gives them (rows of width * 4 bytes).
        uint8_t fill = 0;
        std::vector<uint8_t> pixels;
    };

    // One output, "SCRIPTED1" (monitor 0x1001), 64 x 32.
    ScriptedDisplay();

    static OutputInfo output(uintptr_t monitor, const char* name, uint32_t width = 64,
                             uint32_t height = 32, uint32_t adapter = 0);
    void setOutputs(std::vector<OutputInfo> outputs);
    void setListResult(DisplayStatus status);
    // The next `times` openings fail with `status`; a negative count: every one from now on.
    void failOpens(DisplayStatus status, int times = -1);
    void setRowPadding(uint32_t bytes);
    // The pointer every frame carries from now on; its shape's pixels are `shape`.
    void setPointer(const Pointer& pointer, std::vector<uint8_t> shape);

    void pushFrame(uint8_t fill, uint32_t width = 0, uint32_t height = 0);
    void pushImage(Image image);
    // Only the pointer changed.
    void pushPointerOnly();
    // The next acquisition fails with `status`. A source that was Lost or AcquireFailed
    // stays so.
    void pushFailure(DisplayStatus status);

    // Calls in order: "listOutputs", "open SCRIPTED1", "acquireNextFrame", "releaseFrame",
    // "close"; and misuses: "acquire with every frame memory held", "release of a frame not
    // held", "close with frames held".
    std::vector<std::string> journal() const;
    int count(const std::string& call) const;
    // Waits until `call` has been made `times` times.
    bool waitFor(const std::string& call, int times, std::chrono::milliseconds timeout) const;
    // The most frames a source held at once.
    int mostFramesHeld() const;
    // Sources opened and not yet released.
    int sourcesOpen() const;
    // Pushed frames, pointer changes and failures not yet taken.
    int stepsLeft() const;

    DisplayStatus listOutputs(std::vector<OutputInfo>& outputs) override;
    DisplayStatus open(const OutputInfo& wanted, uint32_t framesHeld,
                       std::unique_ptr<IDisplaySource>& source) override;

    // Used by the scripted sources.
    struct Step {
        enum Kind { ImageStep, PointerOnly, Failure } kind = ImageStep;
        Image image;
        DisplayStatus failure;
    };
    void record(const std::string& call);
    // A pushed step, or none (false) after `timeout`.
    bool nextStep(std::chrono::milliseconds timeout, Step& step);
    uint32_t rowPadding() const;
    // The pointer as set, its shape copied into `shape` when it was set again since `seen`
    // (updated); true then.
    bool copyPointer(Pointer& pointer, std::vector<uint8_t>& shape, uint32_t& seen) const;
    void noteHeld(int framesHeld);
    void noteClosed();

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<OutputInfo> outputList;
    DisplayStatus listResult;
    DisplayStatus openFailure;
    int openFailures = 0;
    uint32_t paddingBytes = 0;
    Pointer currentPointer;
    std::vector<uint8_t> pointerShape;
    std::deque<Step> steps;
    std::vector<std::string> calls;
    int mostHeld = 0;
    int openSources = 0;
};

}  // namespace korvel::display
