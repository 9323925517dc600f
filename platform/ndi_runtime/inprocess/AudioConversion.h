#pragma once

#include <cstdint>

namespace ndi_runtime {

// Planar 32-bit float <-> interleaved 16-bit audio. The reference level is the headroom of the
// 16-bit range in dB: at 0 dB float 1.0 is 32767; at +20 dB it is 3277.
class AudioConversion {
public:
    // Scale from float to 16-bit for a reference level.
    static float toInt16Scale(int referenceLevel);

    // `src` has `channels` planes `channelStride` floats apart; `dst` gets channels * samples
    // values. Results are rounded and clamped to [-32768, 32767]; NaN becomes 0.
    static void planarFloatToInterleaved16(const float* src, int channelStride, int channels,
                                           int samples, int referenceLevel, int16_t* dst);

    // The inverse: `dst` planes are `channelStride` floats apart.
    static void interleaved16ToPlanarFloat(const int16_t* src, int channels, int samples,
                                           int referenceLevel, float* dst, int channelStride);
};

}  // namespace ndi_runtime
