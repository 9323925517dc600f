#pragma once

#include <string>

namespace korvel::test {

// True when the program runs under Wine rather than on Windows itself: Wine's
// ntdll exports its version. Tests use it where Wine is known to differ.
bool runningUnderWine();

// The services that scripts/wine-run.sh started for the tests (an X display, a
// PulseAudio server), as the environment names them.
bool hasDisplay();
bool hasSoundServer();

}  // namespace korvel::test
