/*
 * Answers a constant 0 and touches no state.
 */
#include "ndi/api/StopwatchExports.h"

int EnableStopwatch() {
    return 0;
}
