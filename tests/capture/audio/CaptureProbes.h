/*
 * Gathers what both plug-ins log and what a receiver gets, so that a test can check both after
 * driving a sender. Log lines come in through one static callback, on whichever thread writes
 * them, and land in a mutex-guarded list that belongs to the program rather than to one
 * CombinedLog object. The audio probe looks its sender up once, in its constructor, so the sender
 * has to be published before the probe is made. Received frames then add up over the calls to
 * receive.
 */
#pragma once

// What the capture tests look at: the log lines of both plug-ins in the order
// they were written, and the audio a runtime receiver gets from a sender.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "logging/LoggingExports.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/WaitUntil.h"

namespace korvel::test {

// Interleaved 16-bit samples of `channels` channels numbered from frame `first` on, so that
// every sample of a run is different and its place can be checked.
inline std::vector<int16_t> numberedSamples(int first, int frames, int channels = 2) {
    // Numbering goes by sample, not by frame: in stereo, first = 4800 starts at 9600, right where
    // a run of 4800 frames from 0 ended (9599). Values start again at 0 after 29999, which in
    // stereo is at frame 15000.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((first * channels + static_cast<int>(i)) % 30000);
    }
    return samples;
}

// Enables logging of this program's capture code and of the loaded
// korvel_NDI at level Verbose into one list.
class CombinedLog {
public:
    CombinedLog() {
        // Lines of an earlier CombinedLog are still in the shared list, so they go before either
        // logger can write new ones.
        clear();
        LogSettings settings;
        settings.level = korvel::logging::Verbose;
        settings.output = korvel::logging::UnityConsole;
        EnableLogging(&settings);
        SetLogFunction(&CombinedLog::record);
        // The library is looked up this once. If it is not loaded by now, the list gets the lines
        // of this program's own code and no others.
        ndi = LoadedLibrary::ifLoaded(KORVEL_NDI_LIBRARY);
        if (ndi.isOpen()) {
            auto enable = ndi.function<bool (*)(const LogSettings*)>("EnableLogging");
            auto setFunction = ndi.function<void (*)(void (*)(int, const char*))>("SetLogFunction");
            if (enable && setFunction) {
                enable(&settings);
                setFunction(&CombinedLog::record);
            }
        }
    }
    ~CombinedLog() {
        DisableLogging();
        if (auto disable = ndi.function<void (*)()>("DisableLogging")) {
            disable();
        }
    }
    CombinedLog(const CombinedLog&) = delete;
    CombinedLog& operator=(const CombinedLog&) = delete;

    struct Line {
        int level;
        std::string text;
    };

    // Returns a copy, so callers search it without holding the mutex while other threads go on
    // logging.
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> texts;
        for (const Line& line : store()) {
            texts.push_back(line.text);
        }
        return texts;
    }
    // True when a line of `level` contains `text`.
    static bool contains(korvel::logging::LogLevel level, const std::string& text) {
        // The mutex is not recursive: searching store() directly here is fine, but calling lines()
        // or indexOf() under this lock would deadlock.
        std::lock_guard<std::mutex> lock(mutex());
        return std::any_of(store().begin(), store().end(), [&](const Line& line) {
            return line.level == static_cast<int>(level) &&
                   line.text.find(text) != std::string::npos;
        });
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }
    // Index of the first line containing `text`, or -1.
    static int indexOf(const std::string& text) {
        // New lines go to the end, so two indexes can be compared to check which text was logged
        // first, as long as clear() does not run in between.
        const std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    static bool contains(const std::string& text) { return indexOf(text) >= 0; }
    // Counts lines, not occurrences: a line holding the text twice counts once.
    static int count(const std::string& text) {
        const std::vector<std::string> all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    static bool waitFor(const std::string& text, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The list is searched before the clock is read, so a line logged before the call succeeds
        // at once, even with a timeout of 0.
        while (!contains(text)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static std::string dump() {
        std::string text;
        for (const std::string& line : lines()) {
            text += line + "\n";
        }
        return text;
    }

private:
    // A local static is made on first use and is the same object in every source file that
    // includes this header.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<Line>& store() {
        static std::vector<Line> instance;
        return instance;
    }
    static void record(int level, const char* text) {
        std::lock_guard<std::mutex> lock(mutex());
        // A null text becomes an empty line, because building a std::string from a null pointer is
        // undefined.
        store().push_back(Line{level, text ? text : ""});
    }

    LoadedLibrary ndi;
};

// A runtime receiver connected to the sender published as `senderName`.
class AudioProbe {
public:
    explicit AudioProbe(const std::string& senderName) {
        ndi_runtime_test::SenderInfo info;
        if (!ndi_runtime_test::findSender(senderName, &info)) {
            return;
        }
        // The create struct takes bare pointers, so the strings are kept in members that outlive
        // the call.
        name = info.fullName;
        url = info.urlAddress;
        NDIlib_recv_create_v3_t create;
        create.source_to_connect_to.p_ndi_name = name.c_str();
        create.source_to_connect_to.p_url_address = url.c_str();
        create.p_ndi_recv_name = "audio probe";
        receiver = NDIlib_recv_create_v3(&create);
    }
    ~AudioProbe() {
        if (receiver) {
            NDIlib_recv_destroy(receiver);
        }
    }
    // A copy would destroy the same receiver a second time.
    AudioProbe(const AudioProbe&) = delete;
    AudioProbe& operator=(const AudioProbe&) = delete;

    bool connected() const { return receiver && NDIlib_recv_get_no_connections(receiver) > 0; }

    struct Audio {
        int sampleRate = 0;
        int channels = 0;
        std::vector<int> frameSamples;  // samples per channel of each frame received
        std::vector<int16_t> samples;   // interleaved, back in 16-bit steps
    };

    // Receives until `frames` samples per channel have arrived in total, or the timeout.
    Audio receive(size_t frames, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The total includes frames of earlier calls: after receive(9600, ...) succeeded, the same
        // call returns at once, and 19200 waits for 9600 more. Frames are taken whole, so the
        // result can hold more than was asked for.
        while (totalFrames() < frames && std::chrono::steady_clock::now() < deadline) {
            NDIlib_audio_frame_v2_t frame;
            // Each wait is at most 20 ms, which bounds how far the loop can run past its deadline.
            // Video and metadata are passed as null because they are not wanted.
            if (NDIlib_recv_capture_v2(receiver, nullptr, &frame, nullptr, 20) !=
                NDIlib_frame_type_audio) {
                continue;
            }
            audio.sampleRate = frame.sample_rate;
            audio.channels = frame.no_channels;
            audio.frameSamples.push_back(frame.no_samples);
            for (int s = 0; s < frame.no_samples; ++s) {
                for (int c = 0; c < frame.no_channels; ++c) {
                    // Each channel is a plane of its own, and the stride between planes is in
                    // bytes, hence the uint8_t arithmetic before the cast back to float.
                    const float* channel = reinterpret_cast<const float*>(
                        reinterpret_cast<const uint8_t*>(frame.p_data) +
                        static_cast<size_t>(c) * frame.channel_stride_in_bytes);
                    // Undoes a scaling by 32767: 1.0 gives 32767, and 0.5 gives 16383.5, which
                    // lround takes to 16384. A plain cast would cut towards zero and could miss
                    // the sent value by one.
                    audio.samples.push_back(
                        static_cast<int16_t>(std::lround(channel[s] * 32767.0f)));
                }
            }
            // The samples are copied by now; the frame's buffer goes back to the receiver that
            // allocated it.
            NDIlib_recv_free_audio_v2(receiver, &frame);
        }
        return audio;
    }

private:
    size_t totalFrames() const {
        size_t total = 0;
        for (int n : audio.frameSamples) {
            total += static_cast<size_t>(n);
        }
        return total;
    }

    std::string name;
    std::string url;
    NDIlib_recv_instance_t receiver = nullptr;
    Audio audio;
};

}  // namespace korvel::test
