/*
 * Brackets each test with the test's own runtime reference around the library's initialise and
 * shutdown, and lets tests pass plain ids where the exports take records.
 */
#include "tests/ndi/receiving/HostDriver.h"

#include "ndi/api/LifecycleExports.h"

namespace korvel::test {

void HostTest::SetUp() {
    ndi_runtime_test::reset();
    ASSERT_TRUE(NDIlib_initialize());
    ASSERT_EQ(0, InitializeNDI());
}

void HostTest::TearDown() {
    EXPECT_EQ(0, ShutdownNDI());
    // Released last, so the test's runtime reference outlives the library's shutdown.
    NDIlib_destroy();
}

int32_t HostTest::createReceiver(const RemoteSender& sender, const NDIReceiverSettings& settings) {
    const NDISourceInfo source = sender.sourceInfo();
    NDIReceiverData record;
    record.id = -1;
    if (GetOrCreateReceiver(&source, &settings, &record) != 0) {
        return -1;
    }
    return record.id;
}

NDIReceiverData HostTest::data(int32_t id) const {
    NDIReceiverData record;
    record.id = id;
    return record;
}

}  // namespace korvel::test
