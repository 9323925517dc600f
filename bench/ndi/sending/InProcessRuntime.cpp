// The steady loop against the in-process runtime with one receiver connected. The
// runtime copies every frame to the receiver and journals every call, so the counts of
// this program include the runtime's own allocations.

#include "bench/ndi/sending/SteadyLoop.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace steady_loop {

const char* runtimeLibrary() {
    return KORVEL_BUNDLED_NDI_RUNTIME_PATH;
}

void* connectReceiver(const std::string& name) {
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(name, &info)) {
        return nullptr;
    }
    NDIlib_recv_create_v3_t settings;
    settings.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    settings.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    settings.color_format = NDIlib_recv_color_format_fastest;
    return NDIlib_recv_create_v3(&settings);
}

void disconnectReceiver(void* receiver) {
    if (receiver != nullptr) {
        NDIlib_recv_destroy(receiver);
    }
}

const char* runtimeName() {
    return "in-process, one receiver";
}

}  // namespace steady_loop
