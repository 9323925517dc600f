#include "platform/display/win/D3D11DisplayBackend.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/win/WinePlatform.h"

// Inside the layer's namespace: winnt.h has a DriverType of its own.
namespace korvel::display {
namespace {

TEST(DisplayBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<D3D11DisplayBackend>(DisplayBackend::createDefault()));
}

// Without a display Wine has no adapter to make a device on: every driver type the
// capture tries fails as unsupported, and nothing is handed out.
TEST(D3D11Headless, NoDeviceWithoutADisplay) {
    ASSERT_TRUE(korvel::test::runningUnderWine()) << "a Windows system always has a display";
    ASSERT_FALSE(korvel::test::hasDisplay());
    const FeatureLevel levels[] = {FeatureLevel::Level_11_0, FeatureLevel::Level_10_0};
    D3D11DisplayBackend backend;
    for (DriverType type : {DriverType::Hardware, DriverType::Warp, DriverType::Reference}) {
        std::shared_ptr<IDisplayDevice> device;
        std::shared_ptr<IDisplayDeviceContext> context;
        FeatureLevel achieved = FeatureLevel::Level_9_1;
        const HRESULT hr =
            backend.createDevice(type, levels, std::size(levels), &device, &achieved, &context);
        EXPECT_EQ(hr, DXGI_ERROR_UNSUPPORTED) << static_cast<int>(type) << ": " << std::hex << hr;
        EXPECT_FALSE(device);
        EXPECT_FALSE(context);
        EXPECT_EQ(achieved, FeatureLevel::Level_9_1);
    }
}

}  // namespace
}  // namespace korvel::display
