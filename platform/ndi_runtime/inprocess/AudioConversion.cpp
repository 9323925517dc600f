/*
 * Converts audio one channel at a time, walking a contiguous float plane on one side and every
 * channels-th 16-bit value on the other. Both directions take their gain from toInt16Scale, so
 * equal reference levels cancel out apart from rounding and clipping.
 */
#include "platform/ndi_runtime/inprocess/AudioConversion.h"

#include <cmath>
#include <cstddef>

namespace ndi_runtime {

float AudioConversion::toInt16Scale(int referenceLevel) {
    // Each 20 dB divides the scale by ten: 0 gives 32767, 20 gives 3276.7.
    return static_cast<float>(32767.0 * std::pow(10.0, -referenceLevel / 20.0));
}

void AudioConversion::planarFloatToInterleaved16(const float* src, int channelStride, int channels,
                                                 int samples, int referenceLevel, int16_t* dst) {
    const float scale = toInt16Scale(referenceLevel);
    for (int c = 0; c < channels; ++c) {
        const float* __restrict in = src + static_cast<ptrdiff_t>(c) * channelStride;
        int16_t* __restrict out = dst + c;
        for (int s = 0; s < samples; ++s) {
            float v = in[s] * scale;
            // NaN fails both range comparisons below, so it has to be replaced before the integer
            // cast.
            v = v == v ? v : 0.0f;  // NaN
            v = v > 32767.0f ? 32767.0f : v;
            v = v < -32768.0f ? -32768.0f : v;
            // Round half away from zero; the value is in range, so the conversion is defined.
            out[static_cast<ptrdiff_t>(s) * channels] =
                static_cast<int16_t>(static_cast<int>(v + (v >= 0.0f ? 0.5f : -0.5f)));
        }
    }
}

void AudioConversion::interleaved16ToPlanarFloat(const int16_t* src, int channels, int samples,
                                                 int referenceLevel, float* dst,
                                                 int channelStride) {
    // At 0 dB, 32767 returns to about 1.0 and -32768 lands slightly below -1.0, with no clamping.
    const float scale = 1.0f / toInt16Scale(referenceLevel);
    for (int c = 0; c < channels; ++c) {
        const int16_t* __restrict in = src + c;
        float* __restrict out = dst + static_cast<ptrdiff_t>(c) * channelStride;
        for (int s = 0; s < samples; ++s) {
            out[s] = static_cast<float>(in[static_cast<ptrdiff_t>(s) * channels]) * scale;
        }
    }
}

}  // namespace ndi_runtime
