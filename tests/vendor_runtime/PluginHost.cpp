/*
 * Loads the plug-in, binds its exports, collects its log and pulls frames from it on a separate
 * thread. load() must have succeeded before a TextureReader is made, because the render thread
 * calls the bound functions at once, and the reader must be stopped before unload(). The log lines
 * sit in one process-wide list behind one mutex, shared by all hosts.
 */
#include "tests/vendor_runtime/PluginHost.h"

#include <cstring>

namespace korvel::test {

namespace {

// A local static is built on first use, safely even when two threads arrive together.
std::mutex& linesLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& keptLines() {
    static std::vector<std::string> kept;
    return kept;
}

// The text is copied, so the pointer need only be valid during the call; null is kept as an empty
// line.
void keepLine(int /*level*/, const char* text) {
    std::lock_guard<std::mutex> guard(linesLock());
    keptLines().emplace_back(text != nullptr ? text : "");
}

}  // namespace

std::string PluginHost::load() {
    plugin = LoadedLibrary("korvel_NDI.dll");
    if (!plugin.isOpen()) {
        return "korvel_NDI.dll: " + plugin.error();
    }
    // The bind call stands before `&& bound`, so each export is tried even after one has failed,
    // and a single failure keeps the result false.
    bool bound = true;
    bindEach(
        [&](auto& function, const char* name) { bound = plugin.bind(function, name) && bound; });
    bool (*enableLogging)(const LogSettings*) = nullptr;
    void (*setLogFunction)(void (*)(int, const char*)) = nullptr;
    if (!bound || !plugin.bind(enableLogging, "EnableLogging") ||
        !plugin.bind(setLogFunction, "SetLogFunction")) {
        return "korvel_NDI.dll lacks exports";
    }
    LogSettings settings;
    settings.level = korvel::logging::Debug;
    settings.output = korvel::logging::UnityConsole;
    if (!enableLogging(&settings)) {
        return "EnableLogging failed";
    }
    setLogFunction(&keepLine);
    return {};
}

bool PluginHost::unload() {
    return plugin.close();
}

// Returns a copy, which callers such as logged() can walk without holding the lock.
std::vector<std::string> PluginHost::lines() {
    std::lock_guard<std::mutex> guard(linesLock());
    return keptLines();
}

bool PluginHost::logged(const std::string& text) {
    for (const std::string& line : lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TextureReader::TextureReader(PluginHost& host, const NDIReceiverData& receiver,
                             FrameFunction onFrame)
    : host(host), receiver(receiver), onFrame(std::move(onFrame)) {
    // Started in the body, when the members that render() uses are all initialised.
    thread = std::thread([this] { render(); });
}

TextureReader::~TextureReader() {
    stop();
}

// The thread sees the flag at its next turn, after finishing the current begin and end pair.
// Calling this twice is fine, but not from `onFrame`, where the thread would join itself.
void TextureReader::stop() {
    running = false;
    if (thread.joinable()) {
        thread.join();
    }
}

void TextureReader::render() {
    const TextureUpdateCallback callback = host.GetTextureUpdateCallback();
    while (running) {
        // Starts from the stored receiver on each turn and is refreshed by the host, so a change
        // of size or format is followed.
        NDIReceiverData current = receiver;
        host.GetReceiverData(&current);
        const StampedPicture::Layout layout = current.textureFormat == TextureFormat::RGBA32
                                                  ? StampedPicture::Layout::UYVY
                                                  : StampedPicture::Layout::BGRA;
        TextureUpdateParamsV2 begin{};
        begin.userData = static_cast<uint32_t>(receiver.id);
        begin.width = layout == StampedPicture::Layout::UYVY ? current.width / 2 : current.width;
        begin.height = current.height;
        begin.bpp = 32;
        callback(TextureUpdateBeginV2, &begin);
        if (begin.texData != nullptr) {
            ++mapped;
            onFrame(static_cast<const uint8_t*>(begin.texData), layout);
        }
        // The end event follows each begin, even one that gave no data, and returns the same
        // pointer.
        TextureUpdateParamsV2 end{};
        end.userData = begin.userData;
        end.texData = begin.texData;
        callback(TextureUpdateEndV2, &end);
        // Pausing only when there was no frame avoids a busy loop without delaying waiting frames.
        if (begin.texData == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace korvel::test
