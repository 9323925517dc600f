#include "host/StopSignal.h"

#include <signal.h>

#include <cstdio>

namespace host {

namespace {

volatile sig_atomic_t received = 0;

void onSignal(int signal) {
    received = signal;
    // The next one takes the default action: a host that hangs in its clean-up can still be
    // ended.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void StopSignal::install() {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopSignal::requested() {
    return received != 0;
}

void StopSignal::finish() {
    const int signal = received;
    if (signal == 0) {
        return;
    }
    // The summary printed last is still in the buffer, which the signal would not write.
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
}

}  // namespace host
