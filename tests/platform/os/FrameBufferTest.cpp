// Frame memory: written without page faults on its first frame and after a
// fork of the process, and given back to the heap as it came.
#include "platform/os/FrameBuffer.h"

#include <gtest/gtest.h>

#include "tests/platform/os/PageFaults.h"

TEST(FrameBuffer, AFrameIsWrittenWithoutPageFaultsFirstAndAfterTheProcessForks) {
    if (!korvel::test::populateSupported()) {
        GTEST_SKIP() << "the kernel cannot put pages in place ahead (before Linux 5.14)";
    }
    const size_t size = size_t(1920) * 1080 * 4;
    korvel::os::FrameBuffer frame(size);
    EXPECT_LE(korvel::test::faultsWriting(frame.data(), size), korvel::test::SharedEdgePages);
    ASSERT_TRUE(korvel::test::forkAndWait());
    EXPECT_LE(korvel::test::faultsWriting(frame.data(), size), korvel::test::SharedEdgePages);
}
