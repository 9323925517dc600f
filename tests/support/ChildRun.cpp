/*
 * Words a ChildResult for a failed assertion; the first matching outcome wins, so a child killed
 * at the limit is reported as timed out.
 */
#include "tests/support/ChildRun.h"

namespace korvel::test {

std::string ChildResult::describe() const {
    std::string text;
    if (!started) {
        text = "did not start";
    } else if (timedOut) {
        text = "did not end within the limit (killed)";
    } else if (exited) {
        text = "exited with " + std::to_string(exitCode);
    } else {
        text = "ended by signal " + std::to_string(signal);
    }
    return text + "; output:\n" + output;
}

}  // namespace korvel::test
