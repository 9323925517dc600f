// The steady loop bound to the null send instance (NullSendInstance.cpp), built as a runtime
// library of its own; it reports one receiver and needs no other.

#include "bench/ndi/sending/SteadyLoop.h"

namespace steady_loop {

const char* runtimeLibrary() {
    return KORVEL_NULL_SEND_RUNTIME_PATH;
}

std::unique_ptr<Receivers> connectReceivers(const std::string&, int) {
    return nullptr;
}

std::vector<int> receiverCounts() {
    return {1};
}

const char* runtimeName() {
    return "null send instance";
}

}  // namespace steady_loop
