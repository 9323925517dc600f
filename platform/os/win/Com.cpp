#include "platform/os/Com.h"

#include <objbase.h>

#include <cstdlib>

namespace korvel::os {

namespace {

// Successful initialisations of the calling thread not yet undone; the system
// keeps its own count, but does not tell it.
thread_local int initializations = 0;

}  // namespace

HRESULT coInitializeEx(void* reserved, DWORD coInit) {
    const HRESULT hr = ::CoInitializeEx(reserved, coInit);
    if (SUCCEEDED(hr)) {
        ++initializations;
    }
    return hr;
}

void coUninitialize() {
    if (initializations > 0) {
        --initializations;
        ::CoUninitialize();
    }
}

int comInitializationCount() {
    return initializations;
}

ComApartment comApartmentOfThread() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) {
        return ComApartment::None;
    }
    switch (type) {
        case APTTYPE_MTA:
            return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? ComApartment::None
                                                              : ComApartment::MultiThreaded;
        case APTTYPE_STA:
        case APTTYPE_MAINSTA:
            return ComApartment::SingleThreaded;
        default:
            // A neutral apartment is entered only for a call into an object that lives there.
            return ComApartment::None;
    }
}

void* coTaskMemAlloc(std::size_t bytes) {
    return ::CoTaskMemAlloc(bytes);
}

void coTaskMemFree(void* block) {
    ::CoTaskMemFree(block);
}

}  // namespace korvel::os
