/*
 * Ends the process through _Exit, skipping static destructors and atexit handlers.
 */
#include "tests/support/ProcessEnd.h"

#include <cstdlib>

namespace korvel::test {

void endProcessNow(int code) {
    std::_Exit(code);
}

}  // namespace korvel::test
