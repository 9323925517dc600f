#pragma once

// Drives korvel_NDI the way the host does, through its exports (linked in) and its
// texture-update events, against remote sources of the in-process runtime.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ndi/api/ReceiverExports.h"
#include "ndi/core/NDIRecords.h"
#include "tests/ndi/receiving/RemoteSource.h"

namespace korvel::test {

// Initialises the library as the host does, with the test's own runtime reference for
// its senders, and shuts everything down afterwards.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // GetOrCreateReceiver; the id, or -1 when the export failed.
    int32_t createReceiver(const RemoteSender& sender, const NDIReceiverSettings& settings);
    NDIReceiverData data(int32_t id) const;
};

}  // namespace korvel::test
