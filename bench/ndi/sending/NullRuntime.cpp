// The steady loop bound to the null send instance (NullSendInstance.cpp), built as a runtime
// library of its own.

#include "bench/ndi/sending/SteadyLoop.h"

namespace steady_loop {
const char* runtimeLibrary() {
    return KORVEL_NULL_SEND_RUNTIME_PATH;
}
void* connectReceiver(const std::string&) {
    return nullptr;
}
void disconnectReceiver(void*) {}
const char* runtimeName() {
    return "null send instance";
}
}  // namespace steady_loop
