// The steady loop bound to the null send instance (NullSendInstance.cpp), built as a runtime
// library of its own; it reports one receiver and needs no other.

#include "bench/ndi/sending/SteadyLoop.h"

#include <dlfcn.h>

namespace steady_loop {

const char* runtimeLibrary() {
    return KORVEL_NULL_SEND_RUNTIME_PATH;
}

namespace {

// The null instance reports its receiver itself.
class NoReceivers : public Receivers {
public:
    void startTaking() override {}
};

}  // namespace

std::unique_ptr<Receivers> connectReceivers(const std::string&, int) {
    return std::make_unique<NoReceivers>();
}

std::vector<int> receiverCounts() {
    return {1};
}

const char* runtimeName() {
    return "null send instance";
}

int64_t videoFramesSent(const std::string&) {
    // The null instance counts what it was given; the plug-in code loaded it already.
    void* library = dlopen(KORVEL_NULL_SEND_RUNTIME_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return -1;
    }
    using Count = uint64_t (*)();
    const auto count = reinterpret_cast<Count>(dlsym(library, "korvel_null_send_video_frames"));
    const int64_t frames = count != nullptr ? static_cast<int64_t>(count()) : -1;
    dlclose(library);
    return frames;
}

}  // namespace steady_loop
