#include "capture/DesktopCapture.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "capture/FrameCopier.h"
#include "logging/Log.h"
#include "ndi/sending/NDISender.h"
#include "platform/display/DisplayResult.h"
#include "platform/display/IDisplayAdapter.h"
#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDisplayOutput1.h"
#include "platform/display/IDxgiDevice.h"

using namespace korvel::display;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Fatal;
using korvel::logging::Verbose;

namespace {

constexpr const char* Tag = "korvel Capture";
constexpr uint32_t AcquireTimeoutMs = 500;

void reportFailure(HRESULT result) {
    if (const char* name = dxgiErrorName(result)) {
        KORVEL_LOG(Error, Tag, "%s failed with %s", "Desktop Duplication", name);
    } else {
        KORVEL_LOG(Error, Tag, "%s failed with 0x%08x", "Desktop Duplication",
                   static_cast<unsigned int>(result));
    }
}

bool sameGeometry(const TextureDesc& a, const TextureDesc& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format;
}

// Whether a frame is copied on the capture thread: while its grab and a copy like the last
// fit in half a frame interval at the sender's rate (60 fps without one), and the sender's
// queue has room, so the copy cannot wait for it. Handed to the copier, a copy costs two
// thread switches, and beside the next grab it slows that grab (both move memory at once):
// at 1920x1080 as fast as the screen changes, 440 frames a second instead of 510.
bool copyHere(const NDISender& sender, std::chrono::steady_clock::duration grab,
              std::chrono::steady_clock::duration lastCopy) {
    const float rate = sender.getFrameRate();
    const auto halfInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(0.5 / (rate > 0 ? static_cast<double>(rate) : 60.0)));
    const std::shared_ptr<NDISender::VideoQueue> queue = sender.getBufferQueue();
    return grab + lastCopy < halfInterval && queue && queue->getCount() < queue->getCapacity();
}

}  // namespace

DesktopCapture::DesktopCapture() : DesktopCapture(DisplayBackend::createDefault()) {}

DesktopCapture::DesktopCapture(std::shared_ptr<DisplayBackend> displayBackend)
    : backend(std::move(displayBackend)) {}

DesktopCapture::~DesktopCapture() {
    stop();
    releaseDevice();
}

bool DesktopCapture::createDevice() {
    if (device) {
        // Kept while it works; one whose display went away (a dead X server, a removed
        // adapter) never works again and is made anew.
        const HRESULT removed = device->getDeviceRemovedReason();
        if (SUCCEEDED(removed)) {
            return true;
        }
        if (const char* name = dxgiErrorName(removed)) {
            KORVEL_LOG(Debug, Tag, "D3D device removed (%s): creating it again", name);
        } else {
            KORVEL_LOG(Debug, Tag, "D3D device removed (0x%08x): creating it again",
                       static_cast<unsigned int>(removed));
        }
        duplication.reset();
    }
    static const FeatureLevel levels[] = {FeatureLevel::Level_11_0, FeatureLevel::Level_10_1,
                                          FeatureLevel::Level_10_0, FeatureLevel::Level_9_3,
                                          FeatureLevel::Level_9_2,  FeatureLevel::Level_9_1};
    // Qualified: winnt.h has a DriverType of its own.
    using korvel::display::DriverType;
    for (DriverType type : {DriverType::Hardware, DriverType::Warp, DriverType::Reference}) {
        context.reset();
        device.reset();
        FeatureLevel achieved;
        const HRESULT result = backend->createDevice(
            type, levels, static_cast<uint32_t>(std::size(levels)), &device, &achieved, &context);
        if (SUCCEEDED(result)) {
            KORVEL_LOG(Debug, Tag, "D3D device created");
            return true;
        }
    }
    context.reset();
    device.reset();
    KORVEL_LOG(Fatal, Tag, "Failed to create D3D device");
    return false;
}

bool DesktopCapture::setupDuplication(HMONITOR monitor) {
    KORVEL_LOG(Debug, Tag, "Setting up Desktop Duplication ... ");
    if (!createDevice()) {
        KORVEL_LOG(Error, Tag, "Failed to set up Desktop Duplication: No D3DDevice");
        return false;
    }
    // Every interface below is a shared reference that goes when it leaves scope.
    std::shared_ptr<IDxgiDevice> dxgiDevice;
    if (FAILED(device->queryDxgiDevice(&dxgiDevice)) || !dxgiDevice) {
        throw std::runtime_error("Failed to get IDXGIDevice from device");
    }
    std::shared_ptr<IDisplayAdapter> adapter;
    if (FAILED(dxgiDevice->getAdapter(&adapter)) || !adapter) {
        throw std::runtime_error("Failed to get IDXGIAdapter from device");
    }
    std::shared_ptr<IDisplayOutput> output;
    OutputDesc outputDesc;
    for (uint32_t index = 0;; ++index) {
        std::shared_ptr<IDisplayOutput> candidate;
        if (FAILED(adapter->enumOutputs(index, &candidate)) || !candidate) {
            throw std::runtime_error("Failed to get monitor from adapter");
        }
        OutputDesc desc;
        candidate->getDesc(&desc);
        if (!monitor || desc.monitor == monitor) {
            output = std::move(candidate);
            outputDesc = desc;
            break;
        }
    }
    std::shared_ptr<IDisplayOutput1> output1;
    if (FAILED(output->queryOutput1(&output1)) || !output1) {
        throw std::runtime_error("Failed to get IDXGIOutput1");
    }
    duplication.reset();
    const HRESULT result = output1->duplicateOutput(device, &duplication);
    if (FAILED(result)) {
        duplication.reset();
        KORVEL_LOG(Error, Tag, "Failed to initialize Desktop Duplication (%X)",
                   static_cast<unsigned int>(result));
        return false;
    }
    KORVEL_LOG(Debug, Tag, "Desktop Duplication set up for %ls", outputDesc.deviceName);
    return true;
}

bool DesktopCapture::start(NDISender* target) {
    if (isRunning()) {
        return true;
    }
    if (!target) {
        return false;
    }
    sender = target;
    senderHold = target->weak_from_this().lock();
    worker.start([this] { captureLoop(); });
    return true;
}

bool DesktopCapture::isRunning() const {
    return worker.isRunning();
}

void DesktopCapture::captureLoop() {
    std::shared_ptr<IDesktopResource> desktopResource;
    std::shared_ptr<IDisplayTexture> desktopTexture;
    // A frame is copied out of one staging texture while the next goes into the other, when
    // the copy is handed to the copier (copyHere says when); the first serves alone otherwise.
    std::shared_ptr<IDisplayTexture> stagingTextures[2];
    // The texture mapped for the copier; null while none is.
    IDisplayTexture* mappedTexture = nullptr;
    size_t next = 0;
    FrameCopier copier(sender);
    // Lets go of the frame handed to the copier once it is copied.
    auto copied = [&] {
        copier.finish();
        if (mappedTexture) {
            context->unmap(mappedTexture, 0);
            mappedTexture = nullptr;
        }
    };
    try {
        // The size the duplication describes, in rows of 4-byte pixels: the frames' own unless
        // the system pads their rows, and then the first frame has them made again.
        DuplicationDesc described;
        duplication->getDesc(&described);
        if (described.modeDesc.width > 0 && described.modeDesc.height > 0) {
            copier.prepare(described.modeDesc.height, described.modeDesc.width * 4);
        }
        while (running) {
            duplication->releaseFrame();  // fails harmlessly when no frame is held
            desktopResource.reset();

            FrameInfo frameInfo;
            const HRESULT acquired =
                duplication->acquireNextFrame(AcquireTimeoutMs, &frameInfo, &desktopResource);
            if (acquired == DXGI_ERROR_WAIT_TIMEOUT) {
                continue;
            }
            if (FAILED(acquired)) {
                // No recovery: a lost duplication waits for the host to set capture up anew.
                reportFailure(acquired);
                break;
            }
            if (!running) {
                break;
            }

            DuplicationDesc duplicationDesc;
            duplication->getDesc(&duplicationDesc);
            if (duplicationDesc.desktopImageInSystemMemory) {
                KORVEL_LOG(Error, Tag, "System memory duplication not implemented");
                continue;
            }
            desktopTexture.reset();
            if (!desktopResource || FAILED(desktopResource->queryTexture(&desktopTexture)) ||
                !desktopTexture) {
                KORVEL_LOG(Error, Tag, "Failed to get desktop duplication texture");
                continue;
            }

            TextureDesc desktopDesc;
            desktopTexture->getDesc(&desktopDesc);
            // Not mapped: the copier finished with it before the frame after it was handed.
            std::shared_ptr<IDisplayTexture>& stagingTexture = stagingTextures[next];
            if (stagingTexture) {
                TextureDesc stagingDesc;
                stagingTexture->getDesc(&stagingDesc);
                if (!sameGeometry(stagingDesc, desktopDesc)) {
                    stagingTexture.reset();
                }
            }
            if (!stagingTexture) {
                TextureDesc stagingDesc = desktopDesc;
                stagingDesc.sampleCount = 1;
                stagingDesc.sampleQuality = 0;
                stagingDesc.usage = Usage::Staging;
                stagingDesc.bindFlags = 0;
                stagingDesc.cpuAccessFlags = CpuAccessRead;
                stagingDesc.miscFlags = 0;
                const HRESULT created = device->createTexture2D(stagingDesc, &stagingTexture);
                if (FAILED(created) || !stagingTexture) {
                    stagingTexture.reset();
                    if (created == E_OUTOFMEMORY) {
                        KORVEL_LOG(Error, Tag, "Failed to create staging texture: Out of memory");
                    }
                    KORVEL_LOG(Error, Tag,
                               "Failed to copy desktop texture: No staging texture available");
                    continue;
                }
            }

            const auto grabStart = std::chrono::steady_clock::now();
            context->copyResource(stagingTexture.get(), desktopTexture.get());
            MappedSubresource mapped;
            if (FAILED(context->map(stagingTexture.get(), 0, MapType::Read, 0, &mapped))) {
                KORVEL_LOG(Error, Tag, "Failed to map target texture");
                continue;
            }
            if (!running || !sender) {
                context->unmap(stagingTexture.get(), 0);
                break;
            }
            TextureDesc stagingDesc;
            stagingTexture->getDesc(&stagingDesc);
            // The frame before is copied by now (its texture can be let go).
            copied();
            if (copyHere(*sender, std::chrono::steady_clock::now() - grabStart,
                         copier.lastCopyTime())) {
                copier.copyHere(mapped.data, stagingDesc.height, mapped.rowPitch);
                context->unmap(stagingTexture.get(), 0);
            } else {
                // Copied beside the next grab, into the other staging texture.
                copier.copy(mapped.data, stagingDesc.height, mapped.rowPitch);
                mappedTexture = stagingTexture.get();
                next = 1 - next;
            }
        }
    } catch (const std::exception& exception) {
        // An escaping exception would end the whole process, not only this thread.
        KORVEL_LOG(Error, Tag, "%s failed: %s", "Desktop Duplication", exception.what());
    }
    copied();
    if (duplication) {
        duplication->releaseFrame();
    }
    desktopTexture.reset();
    for (std::shared_ptr<IDisplayTexture>& texture : stagingTextures) {
        texture.reset();
    }
    desktopResource.reset();
}

void DesktopCapture::stop() {
    worker.requestStop();
    if (worker.hasThread()) {
        KORVEL_LOG(Verbose, Tag, "Stopping capturing thread ...");
        worker.join();
        KORVEL_LOG(Verbose, Tag, "Capturing thread stopped ...");
    }
    sender = nullptr;
    senderHold.reset();
}

void DesktopCapture::releaseDevice() {
    sender = nullptr;
    duplication.reset();
    context.reset();
    device.reset();
}
