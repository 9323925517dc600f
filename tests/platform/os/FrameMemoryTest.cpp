// FrameMemory: large frame blocks are in place before their first frame and stay out of
// forked children, and go back to their usual state before they are freed.
#include "platform/os/FrameMemory.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include "tests/platform/os/PageFaults.h"

using korvel::os::FrameMemory;
using korvel::test::childReads;
using korvel::test::faultsWriting;
using korvel::test::forkAndWait;
using korvel::test::populateSupported;

namespace {

constexpr size_t BlockBytes = size_t(8) << 20;
// With huge pages a block faults once per 2 MiB at the least.
constexpr long AtLeastOnePer2MiB = static_cast<long>(BlockBytes >> 21);

struct Block {
    explicit Block(bool prepared) : bytes(std::malloc(BlockBytes)), prepared(prepared) {
        if (prepared) {
            FrameMemory::prepare(bytes, BlockBytes);
        }
    }
    ~Block() {
        if (prepared) {
            FrameMemory::release(bytes, BlockBytes);
        }
        std::free(bytes);
    }
    void* bytes;
    bool prepared;
};

}  // namespace

TEST(FrameMemory, APreparedBlockIsWrittenWithoutFaultsFirstAndAfterAFork) {
    if (!populateSupported()) {
        GTEST_SKIP() << "the kernel cannot put pages in place ahead (before Linux 5.14)";
    }
    Block plain(false);
    Block prepared(true);
    // The first frame written.
    EXPECT_GE(faultsWriting(plain.bytes, BlockBytes), AtLeastOnePer2MiB);
    EXPECT_LE(faultsWriting(prepared.bytes, BlockBytes), korvel::test::SharedEdgePages);
    // A fork anywhere in the process, then the next frame.
    ASSERT_TRUE(forkAndWait());
    EXPECT_GE(faultsWriting(plain.bytes, BlockBytes), AtLeastOnePer2MiB);
    EXPECT_LE(faultsWriting(prepared.bytes, BlockBytes), korvel::test::SharedEdgePages);
}

TEST(FrameMemory, ReleasedMemoryIsInheritedAgainAndSmallBlocksAreLeftAlone) {
    // The heap may hand this memory to anybody once it is freed: a child must have it again.
    void* bytes = std::calloc(1, BlockBytes);
    FrameMemory::prepare(bytes, BlockBytes);
    FrameMemory::release(bytes, BlockBytes);
    EXPECT_TRUE(childReads(bytes, BlockBytes));
    std::free(bytes);

    // Below the minimum nothing changes: a small block shares pages with other allocations.
    void* small = std::calloc(1, FrameMemory::MinimumSize - 1);
    FrameMemory::prepare(small, FrameMemory::MinimumSize - 1);
    EXPECT_TRUE(childReads(small, FrameMemory::MinimumSize - 1));
    std::free(small);
    FrameMemory::prepare(nullptr, BlockBytes);
    FrameMemory::release(nullptr, BlockBytes);
}
