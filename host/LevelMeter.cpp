#include "host/LevelMeter.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <vector>

namespace host {

LevelMeter::~LevelMeter() {
    stop();
}

bool LevelMeter::start(const std::string& device, std::string& error) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(10000, &spec));
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "korvel_host", PA_STREAM_RECORD, device.c_str(),
                                      "level", &spec, nullptr, &attr, &code);
    if (!stream) {
        error = std::string("cannot record the sound server: ") + pa_strerror(code);
        return false;
    }
    m_stream = stream;
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

void LevelMeter::stop() {
    m_running.store(false);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stream) {
        pa_simple_free(static_cast<pa_simple*>(m_stream));
        m_stream = nullptr;
    }
}

void LevelMeter::run() {
    std::vector<float> block(4800 * 2);  // 100 ms
    while (m_running.load()) {
        int code = 0;
        if (pa_simple_read(static_cast<pa_simple*>(m_stream), block.data(),
                           block.size() * sizeof(float), &code) < 0) {
            m_level.store(-120.0f);
            return;
        }
        double sum = 0;
        for (float s : block) {
            sum += double(s) * s;
        }
        double rms = std::sqrt(sum / double(block.size()));
        m_level.store(rms > 1e-6 ? float(20.0 * std::log10(rms)) : -120.0f);
    }
}

}  // namespace host
