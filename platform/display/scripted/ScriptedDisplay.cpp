/*
 * Plays a display backend from a script held in memory. Setters and push calls fill one
 * ScriptedDisplay with result codes, outputs and frames. createDevice hands out a device and a
 * context, and from the device a caller goes through adapter, output and duplication to the queued
 * frames. The objects made on the way share ownership of the display, so they read the same script
 * and write to the same journal under its mutex. One condition variable wakes both acquisitions
 * waiting for a frame and callers waiting for a journal entry.
 */
#include "platform/display/scripted/ScriptedDisplay.h"

#include <algorithm>
#include <cstring>

#include "platform/display/IDisplayAdapter.h"
#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDisplayOutput1.h"
#include "platform/display/IDxgiDevice.h"

namespace korvel::display {

namespace {

// Supplies the ending of the "createDevice ..." string. setDriverResult stores under that string
// and createDevice looks it up, so both must build it from here or a set result is not found.
const char* driverName(DriverType type) {
    switch (type) {
        case DriverType::Hardware:
            return "hardware";
        case DriverType::Warp:
            return "warp";
        case DriverType::Reference:
            return "reference";
    }
    return "?";
}

// A desktop image (what an acquired frame hands out) or a staging texture with memory.
class ScriptedTexture : public IDisplayTexture,
                        public IDesktopResource,
                        public std::enable_shared_from_this<ScriptedTexture> {
public:
    // Inside the parentheses `display` is the parameter, which hides the member; in a constructor
    // body it would be the moved-from pointer.
    ScriptedTexture(std::shared_ptr<ScriptedDisplay> display, const TextureDesc& desc)
        : display(std::move(display)), description(desc) {}

    void getDesc(TextureDesc* desc) const override { *desc = description; }

    // The image and its texture are one object, so success hands out this same object under its
    // other interface. shared_from_this needs the object to be owned by a shared_ptr, hence
    // make_shared wherever one is created.
    HRESULT queryTexture(std::shared_ptr<IDisplayTexture>* texture) override {
        display->record("queryTexture");
        const HRESULT result = display->result("queryTexture");
        if (result != S_OK) {
            texture->reset();
            return result;
        }
        *texture = shared_from_this();
        return S_OK;
    }

    // Gives a staging texture its memory. Desktop images never get any, and copyResource and map
    // recognise them by the empty vector. With 64x32 pixels and 16 bytes of padding, rowPitch is
    // 64 * 4 + 16 = 272 and the memory is 272 * 32 = 8704 bytes.
    void allocate(uint32_t padding) {
        rowPitch = description.width * 4 + padding;
        memory.assign(static_cast<size_t>(rowPitch) * description.height, 0);
    }

    std::shared_ptr<ScriptedDisplay> display;
    TextureDesc description;
    // Stands for the whole desktop image; copyResource spreads it over the rows of the
    // destination.
    uint8_t fill = 0;
    uint32_t rowPitch = 0;
    std::vector<uint8_t> memory;
    // Between map and unmap: copies into it are refused.
    bool mapped = false;
};

class ScriptedDuplication : public IOutputDuplication {
public:
    ScriptedDuplication(std::shared_ptr<ScriptedDisplay> display, ScriptedDisplay::Output output)
        : display(std::move(display)), output(std::move(output)) {}

    // The refresh rate keeps its default of 0/1. The system-memory flag is read at each call, so
    // setSystemMemory also affects a duplication that already exists.
    void getDesc(DuplicationDesc* desc) const override {
        *desc = DuplicationDesc();
        desc->modeDesc.width = output.width;
        desc->modeDesc.height = output.height;
        desc->modeDesc.format = PixelFormat::B8G8R8A8_UNORM;
        desc->desktopImageInSystemMemory = display->systemMemory();
    }

    // Takes the next scripted entry, waiting up to timeoutMs, and wraps it in a new texture. The
    // outputs are cleared first, so a failed call leaves no earlier image behind. After a timeout
    // or a pushed failure no frame is held and no releaseFrame is due.
    HRESULT acquireNextFrame(uint32_t timeoutMs, FrameInfo* info,
                             std::shared_ptr<IDesktopResource>* resource) override {
        display->record("acquireNextFrame");
        resource->reset();
        *info = FrameInfo();
        // Checked before nextFrame, so that an acquisition refused because a frame is still held
        // takes nothing from the queue.
        if (held) {
            return DXGI_ERROR_INVALID_CALL;
        }
        ScriptedDisplay::Frame frame = display->nextFrame(std::chrono::milliseconds(timeoutMs));
        if (frame.result != S_OK) {
            return frame.result;
        }
        TextureDesc desc;
        // Each dimension falls back on its own: a frame pushed as 128x0 on a 64x32 output becomes
        // 128x32.
        desc.width = frame.width ? frame.width : output.width;
        desc.height = frame.height ? frame.height : output.height;
        desc.format = PixelFormat::B8G8R8A8_UNORM;
        desc.bindFlags = BindRenderTarget | BindShaderResource;
        auto texture = std::make_shared<ScriptedTexture>(display, desc);
        texture->fill = frame.fill;
        *resource = texture;
        info->accumulatedFrames = 1;
        held = true;
        return S_OK;
    }

    // Only clears the flag. A texture from the frame stays valid for as long as someone shares
    // ownership of it.
    HRESULT releaseFrame() override {
        display->record("releaseFrame");
        if (!held) {
            return DXGI_ERROR_INVALID_CALL;
        }
        held = false;
        return S_OK;
    }

private:
    std::shared_ptr<ScriptedDisplay> display;
    ScriptedDisplay::Output output;
    bool held = false;
};

class ScriptedOutput : public IDisplayOutput,
                       public IDisplayOutput1,
                       public std::enable_shared_from_this<ScriptedOutput> {
public:
    ScriptedOutput(std::shared_ptr<ScriptedDisplay> display, ScriptedDisplay::Output output)
        : display(std::move(display)), output(std::move(output)) {}

    HRESULT getDesc(OutputDesc* desc) const override {
        *desc = OutputDesc();
        // Keeps one of the 32 elements for the terminator, which the reset above has already set
        // to zero; a 40-character name is cut to 31.
        const size_t length = std::min(output.deviceName.size(), std::size(desc->deviceName) - 1);
        std::copy_n(output.deviceName.begin(), length, desc->deviceName);
        // Left and top stay 0, so right and bottom equal the width and height, and several outputs
        // all start at the same origin.
        desc->desktopCoordinates.right = static_cast<int32_t>(output.width);
        desc->desktopCoordinates.bottom = static_cast<int32_t>(output.height);
        desc->attachedToDesktop = true;
        desc->monitor = output.monitor;
        return S_OK;
    }

    HRESULT queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) override {
        display->record("queryOutput1");
        const HRESULT result = display->result("queryOutput1");
        if (result != S_OK) {
            output1->reset();
            return result;
        }
        *output1 = shared_from_this();
        return S_OK;
    }

    // The call is journaled even for a null device, which gives E_INVALIDARG without looking at
    // the scripted result.
    HRESULT duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                            std::shared_ptr<IOutputDuplication>* duplication) override {
        display->record("duplicateOutput");
        duplication->reset();
        const HRESULT result = device ? display->result("duplicateOutput") : E_INVALIDARG;
        if (result != S_OK) {
            return result;
        }
        *duplication = std::make_shared<ScriptedDuplication>(display, output);
        return S_OK;
    }

private:
    std::shared_ptr<ScriptedDisplay> display;
    ScriptedDisplay::Output output;
};

class ScriptedAdapter : public IDisplayAdapter {
public:
    // Members are initialised in declaration order, so `display` must stay declared before
    // `outputs`, which is read through it. The list is copied here; a later setAdapters shows only
    // in adapters obtained after it.
    explicit ScriptedAdapter(std::shared_ptr<ScriptedDisplay> owner)
        : display(std::move(owner)), outputs(display->adapterOutputs()) {}

    // Success makes a new object each time, so asking twice for one index gives two pointers that
    // describe the same output.
    HRESULT enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) override {
        display->record("enumOutputs " + std::to_string(index));
        output->reset();
        if (index >= outputs.size()) {
            return DXGI_ERROR_NOT_FOUND;
        }
        *output = std::make_shared<ScriptedOutput>(display, outputs[index]);
        return S_OK;
    }

private:
    std::shared_ptr<ScriptedDisplay> display;
    std::vector<ScriptedDisplay::Output> outputs;
};

// The device and its DXGI side are one object; queryDxgiDevice returns this object under the other
// interface.
class ScriptedDevice : public IDisplayDevice,
                       public IDxgiDevice,
                       public std::enable_shared_from_this<ScriptedDevice> {
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptedDisplay> display)
        : display(std::move(display)) {}

    HRESULT createTexture2D(const TextureDesc& desc,
                            std::shared_ptr<IDisplayTexture>* texture) override {
        display->record("createTexture2D " + std::to_string(desc.width) + "x" +
                        std::to_string(desc.height));
        texture->reset();
        // A scripted failure takes precedence, because the description is only checked when the
        // scripted result is S_OK.
        HRESULT result = display->result("createTexture2D");
        if (result == S_OK && (desc.usage != Usage::Staging || desc.bindFlags != 0 ||
                               (desc.cpuAccessFlags & CpuAccessRead) == 0 ||
                               desc.sampleCount != 1 || desc.miscFlags != 0)) {
            // The capture asks for exactly this kind of texture; anything else is a fault.
            result = E_INVALIDARG;
        }
        if (result != S_OK) {
            return result;
        }
        auto staging = std::make_shared<ScriptedTexture>(display, desc);
        // The padding is fixed at creation; a later setRowPadding affects only textures made after
        // it.
        staging->allocate(display->rowPadding());
        *texture = staging;
        return S_OK;
    }

    HRESULT queryDxgiDevice(std::shared_ptr<IDxgiDevice>* dxgiDevice) override {
        display->record("queryDxgiDevice");
        const HRESULT result = display->result("queryDxgiDevice");
        if (result != S_OK) {
            dxgiDevice->reset();
            return result;
        }
        *dxgiDevice = shared_from_this();
        return S_OK;
    }

    // Not journaled, so count and waitFor do not see this call.
    HRESULT getDeviceRemovedReason() override { return display->result("getDeviceRemovedReason"); }

    HRESULT getAdapter(std::shared_ptr<IDisplayAdapter>* adapter) override {
        display->record("getAdapter");
        const HRESULT result = display->result("getAdapter");
        if (result != S_OK) {
            adapter->reset();
            return result;
        }
        *adapter = std::make_shared<ScriptedAdapter>(display);
        return S_OK;
    }

private:
    std::shared_ptr<ScriptedDisplay> display;
};

class ScriptedContext : public IDisplayDeviceContext {
public:
    explicit ScriptedContext(std::shared_ptr<ScriptedDisplay> display)
        : display(std::move(display)) {}

    // Writes the source's fill byte into the pixels of each destination row and its complement
    // into the padding. With fill 0x10 the padding is 0xEF, so a reader that ignores rowPitch
    // picks up visibly wrong bytes.
    void copyResource(IDisplayTexture* destination, IDisplayTexture* source) override {
        display->record("copyResource");
        auto* to = dynamic_cast<ScriptedTexture*>(destination);
        auto* from = dynamic_cast<ScriptedTexture*>(source);
        if (to && to->mapped) {
            // Refused by the platform: the copy would change memory a reader may still read.
            display->record("copyResource into a mapped texture");
            return;
        }
        // A pair that cannot be copied leaves the destination as it was and adds no further entry.
        if (!to || !from || to->memory.empty() ||
            to->description.width != from->description.width ||
            to->description.height != from->description.height) {
            return;
        }
        const uint32_t pixelBytes = to->description.width * 4;
        for (uint32_t row = 0; row < to->description.height; ++row) {
            // With a pitch of 272, row 2 starts at byte 544.
            uint8_t* line = to->memory.data() + static_cast<size_t>(row) * to->rowPitch;
            std::memset(line, from->fill, pixelBytes);
            std::memset(line + pixelBytes, from->fill ^ 0xFF, to->rowPitch - pixelBytes);
        }
    }

    // Succeeds only for subresource 0 of a texture with memory, mapped for reading, and only if no
    // failure is scripted. On failure `mapped` is left untouched.
    HRESULT map(IDisplayTexture* texture, uint32_t subresource, MapType type, uint32_t /*flags*/,
                MappedSubresource* mapped) override {
        display->record("map");
        auto* staging = dynamic_cast<ScriptedTexture*>(texture);
        HRESULT result = display->result("map");
        if (result == S_OK &&
            (!staging || staging->memory.empty() || subresource != 0 || type != MapType::Read)) {
            result = E_INVALIDARG;
        }
        if (result != S_OK) {
            return result;
        }
        // From here until unmap, copyResource refuses this texture. The pointer handed out leads
        // straight into the texture's vector, so it is valid only while the texture lives and the
        // vector is not reassigned.
        staging->mapped = true;
        mapped->data = staging->memory.data();
        mapped->rowPitch = staging->rowPitch;
        mapped->depthPitch = static_cast<uint32_t>(staging->memory.size());
        return S_OK;
    }

    void unmap(IDisplayTexture* texture, uint32_t /*subresource*/) override {
        display->record("unmap");
        if (auto* staging = dynamic_cast<ScriptedTexture*>(texture)) {
            staging->mapped = false;
        }
    }

private:
    std::shared_ptr<ScriptedDisplay> display;
};

}  // namespace

// Without setAdapters there is one adapter with one output of the default 64x32 size.
ScriptedDisplay::ScriptedDisplay() {
    Output first;
    first.monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x1001));
    first.deviceName = L"SCRIPTED1";
    adapterList.push_back({first});
}

void ScriptedDisplay::setAdapters(std::vector<std::vector<Output>> adapters) {
    std::lock_guard<std::mutex> lock(mutex);
    adapterList = std::move(adapters);
}

void ScriptedDisplay::setDriverResult(DriverType type, HRESULT value) {
    std::lock_guard<std::mutex> lock(mutex);
    results[std::string("createDevice ") + driverName(type)] = value;
}

// Each generated setter stores its value under a key that must match the string the scripted
// object passes to result(); a misspelt key would leave that call succeeding. Setting S_OK ends a
// scripted failure.
#define KORVEL_SCRIPTED_RESULT(setter, name)      \
    void ScriptedDisplay::setter(HRESULT value) { \
        std::lock_guard<std::mutex> lock(mutex);  \
        results[name] = value;                    \
    }
KORVEL_SCRIPTED_RESULT(setQueryDxgiDeviceResult, "queryDxgiDevice")
KORVEL_SCRIPTED_RESULT(setGetAdapterResult, "getAdapter")
KORVEL_SCRIPTED_RESULT(setQueryOutput1Result, "queryOutput1")
KORVEL_SCRIPTED_RESULT(setDuplicateOutputResult, "duplicateOutput")
KORVEL_SCRIPTED_RESULT(setQueryTextureResult, "queryTexture")
KORVEL_SCRIPTED_RESULT(setCreateTextureResult, "createTexture2D")
KORVEL_SCRIPTED_RESULT(setMapResult, "map")
KORVEL_SCRIPTED_RESULT(setDeviceRemovedReason, "getDeviceRemovedReason")
#undef KORVEL_SCRIPTED_RESULT

void ScriptedDisplay::setSystemMemory(bool inSystemMemory) {
    std::lock_guard<std::mutex> lock(mutex);
    desktopInSystemMemory = inSystemMemory;
}

void ScriptedDisplay::setRowPadding(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    paddingBytes = bytes;
}

void ScriptedDisplay::pushFrame(uint8_t fill, uint32_t width, uint32_t height) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(Frame{S_OK, fill, width, height});
    }
    // Must be notify_all: waitFor sleeps on the same condition variable, and notify_one could wake
    // it instead of the waiting acquisition.
    changed.notify_all();
}

// Failures share the queue with frames, so they arrive in the order pushed. Each one is used up by
// a single acquisition.
void ScriptedDisplay::pushFailure(HRESULT value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(Frame{value, 0, 0, 0});
    }
    changed.notify_all();
}

std::vector<std::string> ScriptedDisplay::journal() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

// Compares whole entries: "createTexture2D 64x32" matches, while "createTexture2D" alone counts 0.
int ScriptedDisplay::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Counts over the whole journal, including calls made before the wait, so it returns true at once
// if enough are there. False means the timeout passed first.
bool ScriptedDisplay::waitFor(const std::string& call, int times,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout,
                            [&] { return std::count(calls.begin(), calls.end(), call) >= times; });
}

HRESULT ScriptedDisplay::createDevice(DriverType driverType, const FeatureLevel* levels,
                                      uint32_t levelCount, std::shared_ptr<IDisplayDevice>* device,
                                      FeatureLevel* achieved,
                                      std::shared_ptr<IDisplayDeviceContext>* context) {
    const std::string call = std::string("createDevice ") + driverName(driverType);
    record(call);
    device->reset();
    context->reset();
    const HRESULT value = result(call);
    if (value != S_OK) {
        return value;
    }
    // Needs the display itself to be owned by a shared_ptr; the device and context then keep it
    // alive.
    auto self = shared_from_this();
    *device = std::make_shared<ScriptedDevice>(self);
    *context = std::make_shared<ScriptedContext>(self);
    // Reports the first requested level as achieved, or 11.0 when none was requested. On failure
    // `achieved` is not written.
    if (achieved) {
        *achieved = levelCount > 0 ? levels[0] : FeatureLevel::Level_11_0;
    }
    return S_OK;
}

// Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the lock
// held.
void ScriptedDisplay::record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    changed.notify_all();
}

// A name that was never set means S_OK. Unlike a queued frame, a set result is not used up and
// applies to each later call.
HRESULT ScriptedDisplay::result(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = results.find(name);
    return found == results.end() ? S_OK : found->second;
}

// Only the first adapter's outputs are returned; an empty list gives an adapter without outputs.
std::vector<ScriptedDisplay::Output> ScriptedDisplay::adapterOutputs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return adapterList.empty() ? std::vector<Output>() : adapterList.front();
}

bool ScriptedDisplay::systemMemory() const {
    std::lock_guard<std::mutex> lock(mutex);
    return desktopInSystemMemory;
}

uint32_t ScriptedDisplay::rowPadding() const {
    std::lock_guard<std::mutex> lock(mutex);
    return paddingBytes;
}

ScriptedDisplay::Frame ScriptedDisplay::nextFrame(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is needed because record also signals this variable, so a wake-up does not
    // mean a frame came. Waiting releases the mutex, which lets other threads push and record
    // meanwhile.
    if (!changed.wait_for(lock, timeout, [&] { return !frames.empty(); })) {
        return Frame{DXGI_ERROR_WAIT_TIMEOUT, 0, 0, 0};
    }
    Frame frame = frames.front();
    frames.pop_front();
    return frame;
}

}  // namespace korvel::display
