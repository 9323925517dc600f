#pragma once

#include <cstdint>
#include <string>

#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// An open loopback stream of the default playback device: what the device plays, packet by
// packet. Used by one thread, except wake(), which any thread may call.
class LoopbackStream {
public:
    virtual ~LoopbackStream() = default;

    virtual const AudioFormat& format() const = 0;
    // The stream's buffer, in frames: about 100 ms of sound.
    virtual uint32_t bufferFrames() const = 0;
    // The device's name, as the system shows it to users.
    virtual const std::string& deviceName() const = 0;

    // The next packet. While packets wait it returns at once; otherwise it waits until one
    // comes, the device is lost, wake() is called or `timeoutMs` has passed, and then asks
    // the device again (a device may be lost without any signal: only the asking finds out).
    virtual ReadResult read(int timeoutMs) = 0;
    // Gives the packet of the last read back, all of it.
    virtual ReleaseResult release() = 0;
    // Makes a read that waits on another thread return now.
    virtual void wake() = 0;
};

}  // namespace korvel::audio_capture
