#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/WindowsTypes.h"
#include "tests/support/WaitUntil.h"

// Each test runs against a freshly reset, initialised runtime; the test destroys its
// senders before the runtime goes.
class SendingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ndi_runtime_test::reset();
        ASSERT_TRUE(NDIlib_initialize());
    }
    void TearDown() override { NDIlib_destroy(); }
};

// A frame whose every byte depends on its position and on `seed`.
inline std::vector<uint8_t> pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> pixels(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    return pixels;
}

inline size_t journalCount(const std::string& function, const std::string& argumentsPart) {
    size_t count = 0;
    for (const auto& entry : ndi_runtime_test::journal(function)) {
        if (entry.arguments.find(argumentsPart) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// 16-bit stereo PCM at 48 kHz, the format the sender's WAV capture is usually given.
inline WAVEFORMATEX pcmStereo() {
    WAVEFORMATEX format;
    format.wFormatTag = 1;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.nAvgBytesPerSec = 48000 * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// Makes `path` the current directory for its lifetime (the WAV capture is written there).
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
        std::error_code error;
        std::filesystem::current_path(path, error);
        EXPECT_FALSE(error) << error.message();
    }
    ~CurrentDirectory() {
        std::error_code error;
        std::filesystem::current_path(previous, error);
        EXPECT_FALSE(error) << error.message();
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous;
};
