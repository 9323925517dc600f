#pragma once

#include <chrono>

namespace host {

// A live status line on standard error: rewritten in place on a terminal,
// otherwise printed as a new line once a second so logs stay readable.
class ProgressLine {
public:
    ProgressLine();
    // True when it is time for the next update.
    bool due();
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Ends the line on a terminal.
    void finish();

private:
    bool tty;
    std::chrono::steady_clock::time_point next;
};

}  // namespace host
