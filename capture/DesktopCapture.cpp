#include "capture/DesktopCapture.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "capture/CaptureBuffers.h"
#include "logging/Log.h"
#include "ndi/buffers/Buffer.h"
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
    std::shared_ptr<IDisplayTexture> stagingTexture;
    std::shared_ptr<Buffer> buffer;
    CaptureBuffers buffers;
    // The geometry the buffers were last made for.
    unsigned int preparedHeight = 0;
    unsigned int preparedStride = 0;
    // Made before frames of that size come (made while frames flow, memory holds the frames
    // after it up), one for each slot of the sender's queue and two more: past
    // getWriteBuffer at most two frames wait in the queue and the sender holds two (the one
    // it sends, and the one sent before), so a fifth is free and the capture waits only for
    // a full queue, never for a buffer the sender holds.
    auto prepareFor = [&](unsigned int height, unsigned int stride) {
        const std::shared_ptr<NDISender::VideoQueue> queue = sender->getBufferQueue();
        buffers.prepare(height, stride, static_cast<size_t>(queue ? queue->getCapacity() : 0) + 2);
        preparedHeight = height;
        preparedStride = stride;
    };
    try {
        // The size the duplication describes, in rows of 4-byte pixels: the frames' own unless
        // the system pads their rows, and then the first frame has them made again.
        DuplicationDesc described;
        duplication->getDesc(&described);
        if (described.modeDesc.width > 0 && described.modeDesc.height > 0) {
            prepareFor(described.modeDesc.height, described.modeDesc.width * 4);
        }
        while (running) {
            // Empty for a slot never used, or when the host destroyed the sender meanwhile and
            // its queue is gone.
            buffer = sender->getWriteBuffer();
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
            // Not the slot's buffer while the sender may still read its last contents.
            buffer = buffers.lockForFilling(buffer);
            {
                std::unique_lock<Buffer> filling(*buffer, std::adopt_lock);
                buffer->create(stagingDesc.height, mapped.rowPitch);
                // One block: each row keeps its bytes between the last pixel and the pitch.
                std::memcpy(buffer->getBuffer(), mapped.data,
                            static_cast<size_t>(buffer->getBufferSize()));
            }
            sender->commitWriteBuffer(buffer);
            context->unmap(stagingTexture.get(), 0);
            if (stagingDesc.height != preparedHeight || mapped.rowPitch != preparedStride) {
                prepareFor(stagingDesc.height, mapped.rowPitch);
            }
        }
    } catch (const std::exception& exception) {
        // An escaping exception would end the whole process, not only this thread.
        KORVEL_LOG(Error, Tag, "%s failed: %s", "Desktop Duplication", exception.what());
    }
    if (duplication) {
        duplication->releaseFrame();
    }
    buffer.reset();
    desktopTexture.reset();
    stagingTexture.reset();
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
