#include "platform/os/win/OsSdk.h"

#include <mutex>

namespace korvel::os {

namespace {

std::mutex& installLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Console>& installed() {
    static std::shared_ptr<Console> console;
    return console;
}

// What m_allocatedFd holds while this object owns the console it allocated.
constexpr int AllocatedHere = 1;

}  // namespace

HANDLE Console::getStdHandle(DWORD which) {
    return ::GetStdHandle(which);
}

bool Console::attachConsole(DWORD processId) {
    return ::AttachConsole(processId) != FALSE;
}

bool Console::allocConsole() {
    if (::AllocConsole() == FALSE) {
        return false;
    }
    m_allocatedFd = AllocatedHere;
    return true;
}

bool Console::freeConsole() {
    // Only a console this object allocated: one the process was started with stays.
    if (m_allocatedFd != AllocatedHere) {
        return false;
    }
    std::fflush(stdout);
    m_allocatedFd = -1;
    return ::FreeConsole() != FALSE;
}

FILE* Console::reopenStream(const char* device, const char* mode, FILE* stream) {
    if (!device || !mode || !stream) {
        return nullptr;
    }
    return std::freopen(device, mode, stream);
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

DWORD Console::currentProcessId() {
    return ::GetCurrentProcessId();
}

std::shared_ptr<Console> Console::current() {
    std::lock_guard<std::mutex> guard(installLock());
    if (!installed()) {
        installed() = std::make_shared<Console>();
    }
    return installed();
}

void Console::install(std::shared_ptr<Console> console) {
    std::lock_guard<std::mutex> guard(installLock());
    installed() = std::move(console);
}

}  // namespace korvel::os
