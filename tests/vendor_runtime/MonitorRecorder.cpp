/*
 * Keeps eight 100 ms blocks going round through waveIn and measures what they caught. The
 * constructor queues them all; take() polls them in queue order, copies out the left channel and
 * queues each again, so calls more than about 800 ms apart leave gaps in the recording. The two
 * measures are static and need no device.
 */
#include "tests/vendor_runtime/MonitorRecorder.h"

#include <algorithm>
#include <cmath>

namespace korvel::test {

// Two values per stereo frame, 8 * 4800 * 2 = 76800. The headers point into this vector, so it
// must not be resized.
MonitorRecorder::MonitorRecorder() : memory(size_t{Blocks} * BlockSamples * 2) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 48000 * 4;
    if (::waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        device = nullptr;
        return;
    }
    for (int i = 0; i < Blocks; ++i) {
        headers[i].lpData =
            reinterpret_cast<LPSTR>(memory.data() + static_cast<size_t>(i) * BlockSamples * 2);
        headers[i].dwBufferLength = BlockSamples * 4;
        ::waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        ::waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
    }
    ::waveInStart(device);
}

MonitorRecorder::~MonitorRecorder() {
    if (device == nullptr) {
        return;
    }
    ::waveInStop(device);
    ::waveInReset(device);
    // waveInReset has handed back the pending blocks by now; a block still queued can be neither
    // unprepared nor left behind at waveInClose.
    for (WAVEHDR& header : headers) {
        ::waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
    }
    ::waveInClose(device);
}

std::vector<int16_t> MonitorRecorder::take() {
    std::vector<int16_t> left;
    if (device == nullptr) {
        return left;
    }
    // Blocks come back in the order they were added.
    while ((headers[next].dwFlags & WHDR_DONE) != 0) {
        WAVEHDR& header = headers[next];
        const auto* samples = reinterpret_cast<const int16_t*>(header.lpData);
        for (DWORD i = 0; i + 1 < header.dwBytesRecorded / 2; i += 2) {
            left.push_back(samples[i]);
        }
        // Both fields are cleared before the block is queued, because from then on the system may
        // set them again.
        header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        header.dwBytesRecorded = 0;
        ::waveInAddBuffer(device, &header, sizeof(WAVEHDR));
        next = (next + 1) % Blocks;
    }
    return left;
}

namespace {

template <typename Measure>
double medianOverBlocks(const std::vector<int16_t>& samples, size_t blockSamples, Measure measure) {
    std::vector<double> values;
    // An incomplete block at the end is left out, so fewer than 4800 samples measure as 0.
    for (size_t start = 0; start + blockSamples <= samples.size(); start += blockSamples) {
        values.push_back(measure(samples.data() + start, blockSamples));
    }
    if (values.empty()) {
        return 0;
    }
    // Only the middle element gets its sorted place; of four values this is the third smallest.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

double MonitorRecorder::amplitudeAt(const std::vector<int16_t>& samples, double frequency) {
    return medianOverBlocks(samples, BlockSamples, [frequency](const int16_t* block, size_t count) {
        double re = 0;
        double im = 0;
        for (size_t i = 0; i < count; ++i) {
            const double phase =
                2.0 * 3.14159265358979 * frequency * static_cast<double>(i) / 48000.0;
            re += block[i] * std::cos(phase);
            im += block[i] * std::sin(phase);
        }
        // A sine of amplitude A sums to A * count / 2, whatever its phase, hence the factor 2 /
        // count. This is exact for multiples of 10 Hz, which fit whole periods into a block.
        return 2.0 * std::hypot(re, im) / static_cast<double>(count);
    });
}

double MonitorRecorder::rms(const std::vector<int16_t>& samples) {
    return medianOverBlocks(samples, BlockSamples, [](const int16_t* block, size_t count) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i) {
            sum += static_cast<double>(block[i]) * block[i];
        }
        return std::sqrt(sum / static_cast<double>(count));
    });
}

}  // namespace korvel::test
