/*
 * Answers the stopwatch call with 0 and changes no state.
 */
#include "logging/StopwatchExports.h"

int EnableStopwatch() {
    return 0;
}
