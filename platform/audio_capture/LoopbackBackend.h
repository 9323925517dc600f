#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio_capture/ISchedulerTask.h"
#include "platform/audio_capture/LoopbackStream.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

struct OpenResult {
    // Null when the stream could not be opened.
    std::unique_ptr<LoopbackStream> stream;
    // Why not, when there is no stream.
    LoopbackFailure failure;
    // With a stream: whether it delivers 16-bit integer samples, and if not, the device's
    // own format tag (UnknownFormatTag).
    FormatConversion conversion = FormatConversion::Int16;
    uint16_t deviceFormatTag = 0;
};

// Where loopback capture comes from: the system's sound server by default, a script in tests.
// Every call is made on the thread that captures; on Windows that thread has initialised COM
// in the multithreaded apartment.
class LoopbackBackend {
public:
    virtual ~LoopbackBackend() = default;

    // The backend of this platform: PulseAudio here, the audio session interface on Windows.
    static std::shared_ptr<LoopbackBackend> createDefault();

    // Opens the loopback of the default playback device (the console role's), in 16-bit
    // integer samples where the device's format allows.
    virtual OpenResult open() = 0;
    // Registers the calling thread with the multimedia class scheduler under `taskName`;
    // null when refused. `taskIndex` is the scheduler's in/out task index.
    virtual std::unique_ptr<ISchedulerTask> registerThread(const char* taskName,
                                                           uint32_t* taskIndex) = 0;
};

}  // namespace korvel::audio_capture
