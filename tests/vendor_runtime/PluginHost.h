#pragma once

// korvel_NDI.dll as the engine holds it, for the programs that run it against the vendor's
// runtime: loaded with LoadLibrary from the program's folder, its exports bound by name, its
// log lines kept (sources are found with NdiExports::findSource), and a render thread that pulls
// a receiver's frames through the texture-update events.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/Log.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/NdiExports.h"
#include "tests/vendor_runtime/StampedPicture.h"

namespace korvel::test {

class PluginHost : public NdiExports {
public:
    // Loads korvel_NDI.dll and turns its logging on (debug level, into lines()). Empty on
    // success, otherwise why not.
    std::string load();
    // FreeLibrary; false when the system refused.
    bool unload();
    LoadedLibrary& library() { return plugin; }

    // The plug-in's log lines so far, and whether one contains `text`.
    static std::vector<std::string> lines();
    static bool logged(const std::string& text);

private:
    LoadedLibrary plugin;
};

// A render thread that pulls one receiver's newest frame through the texture-update events,
// sizing its texture from GetReceiverData as an engine script does (an RGBA32 texture of half
// the width for UYVY, two pixels per texel), and hands each mapped frame to `onFrame` (on the
// render thread) with its layout.
class TextureReader {
public:
    using FrameFunction = std::function<void(const uint8_t* texels, StampedPicture::Layout)>;

    TextureReader(PluginHost& host, const NDIReceiverData& receiver, FrameFunction onFrame);
    ~TextureReader();
    TextureReader(const TextureReader&) = delete;
    TextureReader& operator=(const TextureReader&) = delete;

    void stop();
    int framesMapped() const { return mapped; }

private:
    void render();

    PluginHost& host;
    NDIReceiverData receiver;
    FrameFunction onFrame;
    std::atomic<bool> running{true};
    std::atomic<int> mapped{0};
    std::thread thread;
};

}  // namespace korvel::test
