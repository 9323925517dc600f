/*
 * Builds and copies wave format blocks in COM task memory, which the returned pointer owns. Blocks
 * are zeroed before they are filled, and a failed allocation comes back as null, so callers must
 * check the result.
 */
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

namespace {

void fillHeader(WAVEFORMATEX& format, WORD tag, DWORD samplesPerSec, WORD channels,
                WORD bitsPerSample, WORD extraBytes) {
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = samplesPerSec;
    format.wBitsPerSample = bitsPerSample;
    // For 2 channels of 16 bits this is 2 * (16 / 8) = 4 bytes per frame, or 192000 bytes per
    // second at 48000 Hz. The division drops any remainder, so the sample size should be a
    // multiple of 8.
    format.nBlockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));
    format.nAvgBytesPerSec = samplesPerSec * format.nBlockAlign;
    format.cbSize = extraBytes;
}

WaveFormatBlock allocate(std::size_t bytes) {
    void* block = korvel::os::coTaskMemAlloc(bytes);
    if (block) {
        std::memset(block, 0, bytes);
    }
    return WaveFormatBlock(static_cast<WAVEFORMATEX*>(block));
}

}  // namespace

WaveFormatBlock makeWaveFormat(WORD tag, DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
    WaveFormatBlock format = allocate(sizeof(WAVEFORMATEX));
    if (format) {
        fillHeader(*format, tag, samplesPerSec, channels, bitsPerSample, 0);
    }
    return format;
}

// The speaker mask sets one low bit per channel: 2 channels give 0x3. From 32 channels on, all
// bits are set, as shifting a 32-bit value by 32 is undefined.
WaveFormatBlock makeExtensibleWaveFormat(const GUID& subFormat, DWORD samplesPerSec, WORD channels,
                                         WORD bitsPerSample) {
    WaveFormatBlock format = allocate(sizeof(WAVEFORMATEXTENSIBLE));
    if (format) {
        // Must come before asExtensible(), which returns null until the tag and a cbSize of at
        // least 22 are in place.
        fillHeader(*format, WAVE_FORMAT_EXTENSIBLE, samplesPerSec, channels, bitsPerSample,
                   sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
        WAVEFORMATEXTENSIBLE* extensible = asExtensible(format.get());
        extensible->Samples.wValidBitsPerSample = bitsPerSample;
        // Front left and right, then centre, for the channel counts we meet.
        extensible->dwChannelMask = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
        extensible->SubFormat = subFormat;
    }
    return format;
}

WaveFormatBlock copyWaveFormat(const WAVEFORMATEX& format) {
    // cbSize counts the bytes after the header, so the source must really be followed by that
    // many.
    const std::size_t bytes = sizeof(WAVEFORMATEX) + format.cbSize;
    WaveFormatBlock copy = allocate(bytes);
    if (copy) {
        std::memcpy(copy.get(), &format, bytes);
    }
    return copy;
}

}  // namespace korvel::audio_capture
