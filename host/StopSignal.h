#pragma once

namespace host {

// Ctrl-C (SIGINT) and SIGTERM as a request to stop: the running command ends as if its time
// had run out (summary, finished WAV, servers stopped, private folder removed), and the
// program then ends by the same signal, as the shell expects of an interrupted command. A
// second such signal ends it at once.
class StopSignal {
public:
    // Takes the two signals over; from the start of main.
    static void install();
    static bool requested();
    // After the clean end: ends the process by the signal that asked for it, if one did.
    static void finish();
};

}  // namespace host
