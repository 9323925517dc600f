#pragma once

// The vendor's NDI runtime (the Windows DLL that KORVEL_NDI_RUNTIME names) as the test
// programs of this folder load it: in a private network namespace only, with Wine's faults
// worked around, and with the functions the tests call on it directly
// (a sender or receiver of the vendor's own, to see what korvel_NDI sends).
//
// Wine's faults that the runtime runs into are worked around in the harness only, before
// korvel_NDI loads the DLL (tests/vendor_runtime/WineWorkarounds.h): the harness loads it first,
// from the same path, so korvel_NDI gets this very module.

#include <string>

#include "platform/ndi_runtime/NdiRuntime.h"

namespace korvel::test {

class VendorRuntime {
public:
    // The vendor's functions the tests call themselves; null until load() succeeded.
    struct Functions {
        decltype(&::NDIlib_initialize) initialize = nullptr;
        decltype(&::NDIlib_destroy) destroy = nullptr;
        decltype(&::NDIlib_version) version = nullptr;
        decltype(&::NDIlib_send_create) sendCreate = nullptr;
        decltype(&::NDIlib_send_destroy) sendDestroy = nullptr;
        decltype(&::NDIlib_send_send_video_v2) sendVideo = nullptr;
        decltype(&::NDIlib_send_capture) sendCapture = nullptr;
        decltype(&::NDIlib_send_free_metadata) sendFreeMetadata = nullptr;
        decltype(&::NDIlib_send_get_tally) sendGetTally = nullptr;
        decltype(&::NDIlib_send_get_no_connections) sendConnections = nullptr;
        decltype(&::NDIlib_send_add_connection_metadata) sendAddConnectionMetadata = nullptr;
        decltype(&::NDIlib_recv_create_v3) recvCreate = nullptr;
        decltype(&::NDIlib_recv_destroy) recvDestroy = nullptr;
        decltype(&::NDIlib_recv_connect) recvConnect = nullptr;
        decltype(&::NDIlib_recv_capture_v2) recvCapture = nullptr;
        decltype(&::NDIlib_recv_free_video_v2) recvFreeVideo = nullptr;
        decltype(&::NDIlib_recv_free_audio_v2) recvFreeAudio = nullptr;
        decltype(&::NDIlib_recv_free_metadata) recvFreeMetadata = nullptr;
    };

    // The DLL's path (KORVEL_NDI_RUNTIME), or "" when it is not set.
    static std::string path();

    // Empty when this process may load the vendor's runtime: it runs inside the private
    // network namespace that scripts/private-netns.sh made (KORVEL_PRIVATE_NETNS is set) and
    // every IPv4 address Windows sees is a loopback one or the namespace's own 192.0.2.1.
    // Otherwise why not.
    static std::string whyNotHere();

    // Loads the DLL at path() with the workaround in place (once per process; later calls
    // answer as the first). Empty on success, otherwise why not.
    static std::string load();

    // The functions, after a successful load().
    static const Functions& functions();
};

}  // namespace korvel::test
