// A runtime library that lacks most functions the plug-ins call: the loader must pass it over.

#include "platform/ndi_runtime/NdiRuntime.h"

extern "C" {

bool NDIlib_initialize(void) noexcept {
    return true;
}

void NDIlib_destroy(void) noexcept {}

const char* NDIlib_version(void) noexcept {
    return "partial runtime";
}

}  // extern "C"
