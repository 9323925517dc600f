#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include "platform/os/Com.h"

namespace korvel::audio_capture {

// The calling thread in the multithreaded apartment, as the capture plug-in puts
// its thread, for one test.
class ComApartment {
public:
    ComApartment() : initialization(korvel::os::coInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(initialization)) {
            korvel::os::coUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const { return initialization; }

private:
    HRESULT initialization;
};

}  // namespace korvel::audio_capture
