#pragma once

#include <cmath>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"

namespace korvel::test {

// A 440 Hz tone as a source sends it: stereo planar float frames of 10 ms at 48 kHz.
class Tone {
public:
    static constexpr int Rate = 48000;
    static constexpr int Samples = Rate / 100;

    // The next frame; its samples stay valid until the next call.
    const NDIlib_audio_frame_v2_t& next() {
        for (int i = 0; i < Samples; ++i) {
            const double t = static_cast<double>(sent * Samples + i) / Rate;
            planes[i] = planes[Samples + i] =
                static_cast<float>(0.25 * std::sin(6.283185307 * 440.0 * t));
        }
        ++sent;
        frame.sample_rate = Rate;
        frame.no_channels = 2;
        frame.no_samples = Samples;
        frame.p_data = planes.data();
        frame.channel_stride_in_bytes = Samples * static_cast<int>(sizeof(float));
        return frame;
    }

private:
    std::vector<float> planes = std::vector<float>(2 * Samples);
    NDIlib_audio_frame_v2_t frame;
    long sent = 0;
};

}  // namespace korvel::test
