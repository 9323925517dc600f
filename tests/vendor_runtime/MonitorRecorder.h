#pragma once

// Records the default recording device (the private sound server's null-sink monitor, which
// hears what is played) as 48 kHz stereo 16-bit through the system's waveIn functions, to tell
// what a receiver played: how loud a tone of a given frequency is.

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <vector>

namespace korvel::test {

class MonitorRecorder {
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ready() const { return device != nullptr; }
    // Takes what was recorded since the last call (left channel).
    std::vector<int16_t> take();

    // The amplitude (in sample units) of the sine of `frequency` Hz in `samples` at 48 kHz, and
    // their root mean square: each the median over the recording's 100 ms blocks, so that the
    // start of playback within a recording (silence, then the tone at another phase) does not
    // count against the tone.
    static double amplitudeAt(const std::vector<int16_t>& samples, double frequency);
    static double rms(const std::vector<int16_t>& samples);

private:
    static constexpr int Blocks = 8;
    static constexpr int BlockSamples = 4800;  // 100 ms
    HWAVEIN device = nullptr;
    WAVEHDR headers[Blocks] = {};
    std::vector<int16_t> memory;
    int next = 0;
};

}  // namespace korvel::test
