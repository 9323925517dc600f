// Linked into every test program that links the bundled runtime (see korvel_add_gtest): its
// tests read the call journal and the records of destroyed instances, which the runtime keeps
// only while recording. Switched on while the program starts, before any test runs.

#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace {

struct RuntimeRecording {
    RuntimeRecording() { ndi_runtime_test::setRecording(true); }
};

const RuntimeRecording recording;

}  // namespace
