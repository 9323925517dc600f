#include "host/TonePlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace host {

namespace {

constexpr uint32_t Rate = 48000;
constexpr uint32_t Channels = 2;

}  // namespace

TonePlayer::~TonePlayer() {
    stop();
}

bool TonePlayer::start(const std::string& sink, double frequency, double amplitude,
                       std::string& error) {
    m_frequency = frequency;
    m_amplitude = amplitude;
    pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, Channels};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int code = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "korvel_host", PA_STREAM_PLAYBACK,
                      sink.empty() ? nullptr : sink.c_str(), "tone", &spec, nullptr, &attr, &code);
    if (!stream) {
        error = std::string("cannot play into the sound server: ") + pa_strerror(code);
        return false;
    }
    m_stream = stream;
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

void TonePlayer::stop() {
    m_running.store(false);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stream) {
        pa_simple_free(static_cast<pa_simple*>(m_stream));
        m_stream = nullptr;
    }
}

void TonePlayer::run() {
    constexpr uint32_t Frames = Rate / 100;  // 10 ms per write
    std::vector<int16_t> block(Frames * Channels);
    uint64_t position = 0;
    const double step = 2.0 * M_PI * m_frequency / Rate;
    while (m_running.load()) {
        for (uint32_t i = 0; i < Frames; ++i, ++position) {
            auto sample =
                int16_t(std::lround(32767.0 * m_amplitude * std::sin(step * double(position))));
            for (uint32_t c = 0; c < Channels; ++c) {
                block[i * Channels + c] = sample;
            }
        }
        int code = 0;
        if (pa_simple_write(static_cast<pa_simple*>(m_stream), block.data(),
                            block.size() * sizeof(int16_t), &code) < 0) {
            return;  // the server went away; the demo reports the missing audio
        }
    }
}

}  // namespace host
