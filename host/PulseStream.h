#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// One blocking stream to or from the sound server the environment names
// (PULSE_SERVER), closed when the object goes.
class PulseStream {
public:
    enum class Direction { Playback, Record };
    enum class Samples { Int16, Float32 };

    PulseStream() = default;
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // `device` empty: the server's default. `latencyUs` sets the playback target or the
    // record fragment. On failure returns false with a one-line reason in `error`.
    bool open(Direction direction, const std::string& device, const char* name, Samples samples,
              uint32_t rate, uint8_t channels, uint32_t latencyUs, std::string& error);
    bool write(const void* data, size_t bytes);
    bool read(void* data, size_t bytes);

private:
    void* stream = nullptr;  // pa_simple*
};

}  // namespace host
