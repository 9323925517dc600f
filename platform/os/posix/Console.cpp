#include "platform/os/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace korvel::os {

namespace {

int descriptorOf(DWORD which) {
    if (which == STD_INPUT_HANDLE) {
        return STDIN_FILENO;
    }
    if (which == STD_OUTPUT_HANDLE) {
        return STDOUT_FILENO;
    }
    if (which == STD_ERROR_HANDLE) {
        return STDERR_FILENO;
    }
    return -1;
}

bool descriptorOpen(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

}  // namespace

HANDLE Console::getStdHandle(DWORD which) {
    int fd = descriptorOf(which);
    if (!descriptorOpen(fd)) {
        return nullptr;
    }
    // Offset by one so that descriptor 0 is not a null handle.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

bool Console::attachConsole(DWORD processId) {
    return processId == currentProcessId() && descriptorOpen(STDOUT_FILENO);
}

bool Console::allocConsole() {
    if (descriptorOpen(STDOUT_FILENO)) {
        return false;  // the process has a console already
    }
    int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (fd != STDOUT_FILENO) {
        if (dup2(fd, STDOUT_FILENO) < 0) {
            ::close(fd);
            return false;
        }
        ::close(fd);
    }
    allocated = true;
    return true;
}

bool Console::freeConsole() {
    if (!allocated) {
        return false;
    }
    std::fflush(stdout);
    // The C library's stdout keeps writing to descriptor 1. Closed, the descriptor would
    // go to the next file the process opens (a log file, a WAV capture) and every printf
    // into it; pointed at the null device, the writes go nowhere, as after freeing a
    // console. Without a null device the terminal stays on it rather than a stranger.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    allocated = false;
    return true;
}

FILE* Console::reopenStream(const char* device, const char* mode, FILE* stream) {
    if (!device || !mode || !stream || strcasecmp(device, "conout$") != 0 ||
        !descriptorOpen(STDOUT_FILENO)) {
        return nullptr;
    }
    // The standard output stream already writes to descriptor 1, which is the console.
    std::fflush(stream);
    std::clearerr(stream);
    return stream;
}

void Console::closeStream(FILE* stream) {
    if (!stream) {
        return;
    }
    if (stream == stdout || stream == stderr || stream == stdin) {
        std::fflush(stream);
    } else {
        std::fclose(stream);
    }
}

bool Console::handleControlEvent(DWORD) {
    return false;
}

DWORD Console::currentProcessId() {
    return static_cast<DWORD>(getpid());
}

}  // namespace korvel::os
