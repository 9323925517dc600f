#include "platform/display/win/D3D11DisplayBackend.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/win/WinePlatform.h"

namespace korvel::display {
namespace {

TEST(DisplayBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<D3D11DisplayBackend>(DisplayBackend::createDefault()));
}

// Without a display Wine has no adapter: there is no output to list or open, which the
// capture reports as having no device.
TEST(D3D11Headless, NoDisplayWithoutAnAdapter) {
    ASSERT_TRUE(korvel::test::runningUnderWine()) << "a Windows system always has a display";
    ASSERT_FALSE(korvel::test::hasDisplay());
    D3D11DisplayBackend backend;
    std::vector<OutputInfo> outputs(1);
    const DisplayStatus listed = backend.listOutputs(outputs);
    EXPECT_EQ(listed.error, DisplayError::NoDisplay) << std::hex << listed.code;
    EXPECT_TRUE(outputs.empty());
    std::unique_ptr<IDisplaySource> source;
    OutputInfo any;
    any.name = "\\\\.\\DISPLAY1";
    EXPECT_EQ(backend.open(any, 2, source).error, DisplayError::NoDisplay);
    EXPECT_EQ(source, nullptr);
}

}  // namespace
}  // namespace korvel::display
