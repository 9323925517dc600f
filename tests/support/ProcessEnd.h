#pragma once

namespace korvel::test {

// Ends the process at once with `code`, running nothing of its own: no exit handlers and no
// unloading of libraries (on Windows an exit would wait for the loader lock, which a hung
// unload holds).
[[noreturn]] void endProcessNow(int code);

}  // namespace korvel::test
