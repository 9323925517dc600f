#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/DisplayBackend.h"

namespace korvel::display {

// A display backend that a test drives: it decides which calls fail and with
// which code, hands out the frames the test pushes, and records every call.
class ScriptedDisplay : public DisplayBackend,
                        public std::enable_shared_from_this<ScriptedDisplay> {
public:
    struct Output {
        HMONITOR monitor = nullptr;
        std::wstring deviceName;
        uint32_t width = 64;
        uint32_t height = 32;
    };

    ScriptedDisplay();

    // Adapter 0 is the one the device is made on; the others hold outputs it cannot reach.
    void setAdapters(std::vector<std::vector<Output>> adapters);
    void setDriverResult(DriverType type, HRESULT result);
    void setQueryDxgiDeviceResult(HRESULT result);
    void setGetAdapterResult(HRESULT result);
    void setQueryOutput1Result(HRESULT result);
    void setDuplicateOutputResult(HRESULT result);
    void setSystemMemory(bool inSystemMemory);
    void setQueryTextureResult(HRESULT result);
    void setCreateTextureResult(HRESULT result);
    void setMapResult(HRESULT result);
    // What every device answers to getDeviceRemovedReason (S_OK until set).
    void setDeviceRemovedReason(HRESULT result);
    // Bytes added to each mapped row beyond its pixels.
    void setRowPadding(uint32_t bytes);

    // The next acquisition gets a frame whose pixel bytes are all `fill` (padding bytes
    // are `fill` ^ 0xFF); width and height 0 mean the duplicated output's size.
    void pushFrame(uint8_t fill, uint32_t width = 0, uint32_t height = 0);
    // The next acquisition fails with `result`.
    void pushFailure(HRESULT result);

    // Calls in order, e.g. "createDevice warp", "createTexture2D 64x32", "acquireNextFrame".
    std::vector<std::string> journal() const;
    int count(const std::string& call) const;
    // Waits until `call` has been made `times` times.
    bool waitFor(const std::string& call, int times, std::chrono::milliseconds timeout) const;

    HRESULT createDevice(DriverType driverType, const FeatureLevel* levels, uint32_t levelCount,
                         std::shared_ptr<IDisplayDevice>* device, FeatureLevel* achieved,
                         std::shared_ptr<IDisplayDeviceContext>* context) override;

    // Used by the scripted objects.
    struct Frame {
        HRESULT result = S_OK;
        uint8_t fill = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    void record(const std::string& call);
    HRESULT result(const std::string& name) const;
    std::vector<Output> adapterOutputs() const;
    bool systemMemory() const;
    uint32_t rowPadding() const;
    // A pushed frame, or a wait-timeout result after `timeout` without one.
    Frame nextFrame(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::vector<Output>> adapterList;
    std::map<std::string, HRESULT> results;
    bool desktopInSystemMemory = false;
    uint32_t paddingBytes = 0;
    std::deque<Frame> frames;
    std::vector<std::string> calls;
};

}  // namespace korvel::display
