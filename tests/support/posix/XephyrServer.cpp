/*
 * Runs Xephyr, an X server that shows its screen in a window on another X server, here the Xvfb
 * held in host. host has to be up first, since its display is passed to startXServer, and it
 * outlives Xephyr because members are destroyed after the destructor body.
 */
#include "tests/support/XephyrServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace korvel::test {

// When startXServer throws, the finished host member is still destroyed, which stops its Xvfb.
XephyrServer::XephyrServer(int width, int height) : host(width, height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height);
    process =
        startXServer({"Xephyr", "-screen", screen, "-resizeable", "-nolisten", "tcp", "-noreset"},
                     host.display(), displayName);
}

XephyrServer::~XephyrServer() {
    if (process > 0) {
        ::kill(process, SIGTERM);
        int status = 0;
        // Repeated when a signal interrupts it, as otherwise the ended server would stay a zombie.
        while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool XephyrServer::resize(int width, int height) const {
    std::vector<std::string> args = {"xrandr", "-display", displayName, "-s",
                                     std::to_string(width) + "x" + std::to_string(height)};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For 800 and 600 the tool gets "-s 800x600"; only its exit code 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvel::test
