#include "tests/support/ProcessEnd.h"

#include <windows.h>

namespace korvel::test {

void endProcessNow(int code) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    // TerminateProcess on the own process does not return.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

}  // namespace korvel::test
