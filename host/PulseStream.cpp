/*
 * Wraps one stream of PulseAudio's blocking simple API: open connects with the requested latency,
 * after which write or read transfers the full byte count before returning. Both return false if
 * the stream is not open or the transfer fails.
 */
#include "host/PulseStream.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace host {

PulseStream::~PulseStream() {
    if (stream) {
        pa_simple_free(static_cast<pa_simple*>(stream));
    }
}

bool PulseStream::open(Direction direction, const std::string& device, const char* name,
                       Samples samples, uint32_t rate, uint8_t channels, uint32_t latencyUs,
                       std::string& error) {
    pa_sample_spec spec{samples == Samples::Int16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE, rate,
                        channels};
    pa_buffer_attr attr{};
    // The value uint32_t(-1) asks the server for its own default, so only the field chosen below
    // carries a request from the caller.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // tlength applies to playback and fragsize to recording, so the latency goes into just one of
    // them. For 10000 us of 48000 Hz stereo float, 480 frames of 8 bytes make 3840 bytes.
    const bool playback = direction == Direction::Playback;
    (playback ? attr.tlength : attr.fragsize) = uint32_t(pa_usec_to_bytes(latencyUs, &spec));
    int code = 0;
    stream = pa_simple_new(nullptr, "korvel_host", playback ? PA_STREAM_PLAYBACK : PA_STREAM_RECORD,
                           device.empty() ? nullptr : device.c_str(), name, &spec, nullptr, &attr,
                           &code);
    if (!stream) {
        error = std::string(playback ? "cannot play into" : "cannot record") +
                " the sound server: " + pa_strerror(code);
        return false;
    }
    return true;
}

bool PulseStream::write(const void* data, size_t bytes) {
    int code = 0;
    return stream && pa_simple_write(static_cast<pa_simple*>(stream), data, bytes, &code) >= 0;
}

bool PulseStream::read(void* data, size_t bytes) {
    int code = 0;
    return stream && pa_simple_read(static_cast<pa_simple*>(stream), data, bytes, &code) >= 0;
}

}  // namespace host
