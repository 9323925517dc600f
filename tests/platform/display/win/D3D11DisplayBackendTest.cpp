/*
 * Runs the Direct3D 11 display layer against the real system, from device creation through texture
 * copy and read-back to outputs and desktop duplication. The fixture makes a hardware device and
 * its context before each test. Test bodies work through the interfaces and go to the native
 * device only to fill a GPU texture with known pixels. Two foreign classes implement the
 * interfaces with no D3D11 object behind them, to show that the layer turns such objects away.
 * Some expectations depend on Wine, where the reference device must fail and duplication is not
 * implemented.
 */
#include "platform/display/win/D3D11DisplayBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/IDisplayAdapter.h"
#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDisplayOutput1.h"
#include "platform/display/IDxgiDevice.h"
#include "platform/display/win/D3D11Device.h"
#include "platform/display/win/D3D11Texture.h"
#include "tests/support/win/WinePlatform.h"

// Inside the layer's namespace: winnt.h has a DriverType of its own.
namespace korvel::display {
namespace {

// The levels the desktop capture offers, in its order.
const FeatureLevel Levels[] = {FeatureLevel::Level_11_0, FeatureLevel::Level_10_1,
                               FeatureLevel::Level_10_0, FeatureLevel::Level_9_3,
                               FeatureLevel::Level_9_2,  FeatureLevel::Level_9_1};

class D3D11Display : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use device
        // and context without checking them for null.
        ASSERT_TRUE(korvel::test::hasDisplay())
            << "needs a display: run through scripts/wine-run.sh --xvfb";
        const HRESULT hr = backend.createDevice(DriverType::Hardware, Levels, std::size(Levels),
                                                &device, &level, &context);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(device);
        ASSERT_TRUE(context);
    }

    // Members are destroyed in reverse order, so the fixture drops its context first, then the
    // device, then the backend.
    D3D11DisplayBackend backend;
    std::shared_ptr<IDisplayDevice> device;
    std::shared_ptr<IDisplayDeviceContext> context;
    // Starts at the lowest entry of Levels, so the later check for Level_11_0 passes only if
    // createDevice wrote the achieved level.
    FeatureLevel level = FeatureLevel::Level_9_1;
};

// Stands for a texture or device of another backend.
class ForeignTexture : public IDisplayTexture {
public:
    void getDesc(TextureDesc* desc) const override { *desc = TextureDesc(); }
};

class ForeignDevice : public IDisplayDevice {
public:
    HRESULT createTexture2D(const TextureDesc&, std::shared_ptr<IDisplayTexture>*) override {
        return E_FAIL;
    }
    HRESULT queryDxgiDevice(std::shared_ptr<IDxgiDevice>*) override { return E_NOINTERFACE; }
    HRESULT getDeviceRemovedReason() override { return S_OK; }
};

// Opaque pixel with blue in the lowest byte, as B8G8R8A8 lies in memory. For x = 100, y = 60, red
// and green are both 300 & 0xFF = 44 and blue is 100 ^ 60 = 88, giving 0xFF2C2C58. Neighbouring
// rows and columns differ, so a shifted copy shows; the pattern repeats every 256 pixels in both
// directions.
uint32_t patternPixel(uint32_t x, uint32_t y) {
    return 0xFF000000u | ((x * 3) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

TEST_F(D3D11Display, CreatesDevicesOfEachDriverTypeTheSystemHas) {
    EXPECT_EQ(level, FeatureLevel::Level_11_0);

    std::shared_ptr<IDisplayDevice> warp;
    std::shared_ptr<IDisplayDeviceContext> warpContext;
    // The achieved level is optional: a null pointer in its place must still give S_OK.
    EXPECT_EQ(backend.createDevice(DriverType::Warp, Levels, std::size(Levels), &warp, nullptr,
                                   &warpContext),
              S_OK);
    ASSERT_TRUE(warp);
    // A working device reports no removal.
    EXPECT_EQ(warp->getDeviceRemovedReason(), S_OK);

    // The reference rasteriser comes only with the SDK's debug layers: a failure that
    // leaves nothing behind, which the capture then reports.
    std::shared_ptr<IDisplayDevice> reference = warp;
    // Both pointers start out holding the WARP objects, so finding them empty after a failure
    // proves that createDevice cleared them.
    std::shared_ptr<IDisplayDeviceContext> referenceContext = warpContext;
    const HRESULT hr = backend.createDevice(DriverType::Reference, Levels, std::size(Levels),
                                            &reference, nullptr, &referenceContext);
    // Under Wine the failure is required. On Windows either result is accepted, and only a failure
    // has its outputs checked.
    if (korvel::test::runningUnderWine()) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
    if (FAILED(hr)) {
        EXPECT_FALSE(reference);
        EXPECT_FALSE(referenceContext);
    }

    // A null level list with a count of 1 contradicts itself and must be refused as an invalid
    // argument.
    EXPECT_EQ(backend.createDevice(DriverType::Hardware, nullptr, 1, &warp, nullptr, &warpContext),
              E_INVALIDARG);
}

TEST_F(D3D11Display, StagingCopyOfATextureReadsBackPixelExact) {
    constexpr uint32_t Width = 1920;
    constexpr uint32_t Height = 1080;
    std::vector<uint32_t> pixels(Width * Height);
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            pixels[y * Width + x] = patternPixel(x, y);
        }
    }
    // The source stands for the desktop image: a GPU texture the CPU cannot read.
    TextureDesc sourceDesc;
    sourceDesc.width = Width;
    sourceDesc.height = Height;
    sourceDesc.format = PixelFormat::B8G8R8A8_UNORM;
    sourceDesc.usage = Usage::Default;
    sourceDesc.bindFlags = BindShaderResource | BindRenderTarget;
    // The texture is made natively because createTexture2D takes no initial pixels. Going through
    // toNative also lets the getDesc checks below test the conversion in both directions.
    const D3D11_TEXTURE2D_DESC nativeDesc = D3D11Texture::toNative(sourceDesc);
    // The row pitch is 1920 * 4 = 7680 bytes; the last field is a slice pitch, which a 2D texture
    // does not use.
    D3D11_SUBRESOURCE_DATA initial{pixels.data(), Width * 4, 0};
    ComPtr<ID3D11Texture2D> nativeSource;
    ASSERT_EQ(static_cast<D3D11Device*>(device.get())
                  ->native()
                  ->CreateTexture2D(&nativeDesc, &initial, nativeSource.GetAddressOf()),
              S_OK);
    D3D11Texture source(nativeSource);

    TextureDesc read;
    source.getDesc(&read);
    EXPECT_EQ(read.width, Width);
    EXPECT_EQ(read.height, Height);
    EXPECT_EQ(read.format, PixelFormat::B8G8R8A8_UNORM);
    EXPECT_EQ(read.usage, Usage::Default);
    EXPECT_EQ(read.bindFlags, static_cast<uint32_t>(BindShaderResource | BindRenderTarget));

    // The staging texture as the capture derives it from the desktop texture.
    TextureDesc stagingDesc = read;
    stagingDesc.sampleCount = 1;
    stagingDesc.sampleQuality = 0;
    stagingDesc.usage = Usage::Staging;
    // D3D11 refuses a staging texture that has bind flags, so those copied from the source must be
    // cleared. Size and format stay as read, since a whole-resource copy needs them to match.
    stagingDesc.bindFlags = 0;
    stagingDesc.cpuAccessFlags = CpuAccessRead;
    stagingDesc.miscFlags = 0;
    std::shared_ptr<IDisplayTexture> staging;
    ASSERT_EQ(device->createTexture2D(stagingDesc, &staging), S_OK);
    ASSERT_TRUE(staging);
    TextureDesc stagingRead;
    staging->getDesc(&stagingRead);
    EXPECT_EQ(stagingRead.usage, Usage::Staging);
    EXPECT_EQ(stagingRead.cpuAccessFlags, static_cast<uint32_t>(CpuAccessRead));

    // The destination comes first. The copy is only queued here; the map below, called without
    // flags, waits until the GPU has finished it.
    context->copyResource(staging.get(), &source);
    MappedSubresource mapped;
    ASSERT_EQ(context->map(staging.get(), 0, MapType::Read, 0, &mapped), S_OK);
    ASSERT_NE(mapped.data, nullptr);
    // The driver may pad rows, so the pitch can exceed 7680 bytes. The loop therefore steps by
    // rowPitch and compares only the first 7680 bytes of each row, as the padding has no defined
    // content.
    ASSERT_GE(mapped.rowPitch, Width * 4);
    // Bad rows are counted instead of asserted on, so the loop reaches the unmap and reports one
    // total rather than up to 1080 failures.
    size_t wrong = 0;
    for (uint32_t y = 0; y < Height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(mapped.data) +
                          static_cast<size_t>(y) * mapped.rowPitch;
        if (std::memcmp(row, &pixels[y * Width], Width * 4) != 0) {
            ++wrong;
        }
    }
    context->unmap(staging.get(), 0);
    EXPECT_EQ(wrong, 0u) << "rows that differ from the source";
}

TEST_F(D3D11Display, RefusesWhatTheSystemRefuses) {
    // Width and height keep their defaults; with only the other fields set, creation has to fail.
    TextureDesc empty;
    empty.format = PixelFormat::B8G8R8A8_UNORM;
    empty.usage = Usage::Staging;
    empty.cpuAccessFlags = CpuAccessRead;
    // Preset to a real object, so that an empty pointer afterwards shows the failed call reset it.
    std::shared_ptr<IDisplayTexture> texture = std::make_shared<ForeignTexture>();
    EXPECT_TRUE(FAILED(device->createTexture2D(empty, &texture)));
    EXPECT_FALSE(texture);

    ForeignTexture foreign;
    MappedSubresource mapped;
    EXPECT_EQ(context->map(&foreign, 0, MapType::Read, 0, &mapped), E_INVALIDARG);
    // Copies and unmaps of foreign textures are dropped, as a GPU copy reports nothing.
    context->copyResource(&foreign, &foreign);
    context->unmap(&foreign, 0);
}

TEST_F(D3D11Display, OutputsOfTheDeviceAdapterLeadToDuplication) {
    std::shared_ptr<IDxgiDevice> dxgiDevice;
    ASSERT_EQ(device->queryDxgiDevice(&dxgiDevice), S_OK);
    std::shared_ptr<IDisplayAdapter> adapter;
    ASSERT_EQ(dxgiDevice->getAdapter(&adapter), S_OK);

    std::shared_ptr<IDisplayOutput> first;
    ASSERT_EQ(adapter->enumOutputs(0, &first), S_OK);
    // Output 0 is already in hand, so counting starts at 1 and ends at the first index not found.
    // With two outputs, index 1 succeeds, index 2 is not found and count stays 2.
    uint32_t count = 1;
    for (;; ++count) {
        std::shared_ptr<IDisplayOutput> output;
        const HRESULT hr = adapter->enumOutputs(count, &output);
        if (hr == DXGI_ERROR_NOT_FOUND) {
            EXPECT_FALSE(output);
            break;
        }
        ASSERT_EQ(hr, S_OK);
        // Bounds the loop should the end never be reported: a success at index 16 fails the test.
        ASSERT_LT(count, 16u);
    }
    EXPECT_GE(count, 1u);

    OutputDesc desc;
    ASSERT_EQ(first->getDesc(&desc), S_OK);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::wstring(desc.deviceName).rfind(L"\\\\.\\DISPLAY", 0), 0u);
    EXPECT_TRUE(desc.attachedToDesktop);
    EXPECT_GT(desc.desktopCoordinates.right, desc.desktopCoordinates.left);
    EXPECT_GT(desc.desktopCoordinates.bottom, desc.desktopCoordinates.top);
    // The handle is the system's monitor handle: what a host passes to choose the output.
    ASSERT_NE(desc.monitor, nullptr);
    // The left and top edges belong to the monitor's rectangle while right and bottom lie just
    // outside it, so this corner is surely on the monitor. MONITOR_DEFAULTTONULL gives null
    // instead of the nearest monitor on a miss.
    const POINT corner{desc.desktopCoordinates.left, desc.desktopCoordinates.top};
    EXPECT_EQ(::MonitorFromPoint(corner, MONITOR_DEFAULTTONULL), desc.monitor);

    std::shared_ptr<IDisplayOutput1> output1;
    ASSERT_EQ(first->queryOutput1(&output1), S_OK);
    std::shared_ptr<IOutputDuplication> duplication;
    // Expected under Wine as well, so the device must be checked before duplication is found to be
    // unimplemented.
    EXPECT_EQ(output1->duplicateOutput(std::make_shared<ForeignDevice>(), &duplication),
              E_INVALIDARG);

    const HRESULT hr = output1->duplicateOutput(device, &duplication);
    if (korvel::test::runningUnderWine()) {
        // Wine does not implement desktop duplication: the set-up's error path.
        EXPECT_EQ(hr, E_NOTIMPL);
        EXPECT_FALSE(duplication);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    DuplicationDesc duplicationDesc;
    duplication->getDesc(&duplicationDesc);
    EXPECT_GT(duplicationDesc.modeDesc.width, 0u);
    // No frame has been acquired yet, so there is nothing to release.
    EXPECT_EQ(duplication->releaseFrame(), DXGI_ERROR_INVALID_CALL);
    FrameInfo info;
    std::shared_ptr<IDesktopResource> resource;
    const HRESULT acquired = duplication->acquireNextFrame(500, &info, &resource);
    // A desktop on which nothing changes may deliver no frame within the 500 ms, so a timeout
    // counts as success too.
    EXPECT_TRUE(acquired == S_OK || acquired == DXGI_ERROR_WAIT_TIMEOUT) << std::hex << acquired;
}

}  // namespace
}  // namespace korvel::display
