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

ComApartment currentComApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(::CoGetApartmentType(&type, &qualifier)) ||
        qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) {
        return ComApartment::None;
    }
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? ComApartment::SingleThreaded
                                                          : ComApartment::MultiThreaded;
}

void* coTaskMemAlloc(std::size_t bytes) {
    return ::CoTaskMemAlloc(bytes);
}

void coTaskMemFree(void* block) {
    ::CoTaskMemFree(block);
}

}  // namespace korvel::os
