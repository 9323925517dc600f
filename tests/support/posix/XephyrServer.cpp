#include "tests/support/XephyrServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace korvel::test {

XephyrServer::XephyrServer(int width, int height) : m_host(width, height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height);
    m_pid =
        startXServer({"Xephyr", "-screen", screen, "-resizeable", "-nolisten", "tcp", "-noreset"},
                     m_host.display(), m_display);
}

XephyrServer::~XephyrServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool XephyrServer::resize(int width, int height) const {
    std::vector<std::string> args = {"xrandr", "-display", m_display, "-s",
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvel::test
