// A frame buffer's memory: its pages in place when it is made, and kept out of forked
// children (Linux: the frame memory of the OS layer).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ndi/buffers/Buffer.h"
#include "tests/platform/os/PageFaults.h"

TEST(Buffer, AFrameIsWrittenWithoutPageFaultsFirstAndAfterTheProcessForks) {
    if (!korvel::test::populateSupported()) {
        GTEST_SKIP() << "the kernel cannot put pages in place ahead (before Linux 5.14)";
    }
    // 1920x1080 BGRA. Faulted in page by page, a frame of 3840x2160 took longer to copy than
    // a frame interval, on its first use and again after any fork of the host.
    Buffer buffer;
    buffer.create(1080, 7680);
    const size_t size = static_cast<size_t>(buffer.getBufferSize());
    EXPECT_LE(korvel::test::faultsWriting(buffer.getBuffer(), size), korvel::test::SharedEdgePages);
    ASSERT_TRUE(korvel::test::forkAndWait());
    EXPECT_LE(korvel::test::faultsWriting(buffer.getBuffer(), size), korvel::test::SharedEdgePages);
    // Given back to the heap as it came: children inherit that memory again.
    void* block = buffer.getBuffer();
    buffer.setBuffer(nullptr);
    EXPECT_TRUE(korvel::test::childReads(block, size));
    std::free(block);
}
