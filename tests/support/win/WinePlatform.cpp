#include "tests/support/win/WinePlatform.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace korvel::test {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool runningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool hasDisplay() {
    return !variable("DISPLAY").empty();
}

bool hasSoundServer() {
    // The runner points PULSE_SERVER at a socket named "no-server" when it started none.
    const std::string server = variable("PULSE_SERVER");
    return !server.empty() && server.find("no-server") == std::string::npos;
}

}  // namespace korvel::test
