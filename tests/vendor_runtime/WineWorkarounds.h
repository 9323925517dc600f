#pragma once

// Two faults of Wine 8 that the vendor's NDI runtime (3.5.9) runs into, worked around in the
// test harness only (never in the plug-ins) by replacing three imports of the vendor's DLL in
// this process. Both were found with the vendor's runtime alone, with no code of ours in the
// process (a sender and a receiver of its own, in one process and across two).
//
// 1. No frame ever flows: a receiver's two TCP connections exchange their first messages
//    (280 bytes out, 155 in) and stall, whatever the link of the namespace (ifb, veth or tap
//    alike). WINEDEBUG=+winsock shows why: on each connection the receiver looks for one UDP
//    port that is free on every adapter and on 127.0.0.1 (binding 192.0.2.1:P, then
//    127.0.0.1:P, closing both and trying P+1 when the second fails), hundreds of tries a
//    second, for ever, and the connection goes no further until one succeeds. On Windows both
//    binds succeed (distinct addresses). Wine binds a UDP socket bound to an adapter's address
//    to the wildcard address plus SO_BINDTODEVICE instead (so that it gets broadcasts, as on
//    Windows), and on Linux a wildcard socket holds the port against every address of sockets
//    without a device, so the 127.0.0.1 bind always fails with WSAEADDRINUSE. The replacement
//    of bind lets that one case through as Windows would: when a loopback bind of a port fails
//    and a socket of this process holds the same port on an adapter, both get SO_REUSEADDR for
//    the moment of the bind and lose it right after. Nothing else can slip in meanwhile (the
//    kernel lets a socket share a port only if both have SO_REUSEADDR), so a port held by one
//    process is still refused to every other.
//
// 2. NDIlib_send_destroy never returns: Wine does not wake threads waiting in
//    GetQueuedCompletionStatus when their port is closed (Windows returns FALSE with
//    ERROR_ABANDONED_WAIT_0 to them), and the runtime closes the port and waits for those
//    threads. The replacements keep Wine's own semantics for every call and add only what
//    Windows does at the close: GetQueuedCompletionStatus is forwarded unchanged (its timeout
//    included) and counts its waiters per port; CloseHandle of a port with waiters posts one
//    wake-up packet per waiter, waits (at most 2 s) until they have all returned with
//    ERROR_ABANDONED_WAIT_0, and only then closes the handle.
//
// The replacements must be in place before korvel_NDI loads the DLL, so the harness loads it
// first (VendorRuntime::load), from the same path: korvel_NDI then gets this very module.

#include <windows.h>

#include <string>

namespace korvel::test {

class WineWorkarounds {
public:
    // Replaces the imports in `module` (the vendor's DLL). Empty on success, otherwise which
    // import was not found.
    static std::string install(HMODULE module);
};

}  // namespace korvel::test
