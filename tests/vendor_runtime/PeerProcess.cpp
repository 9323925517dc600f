/*
 * Starts the peer with its output and error streams joined in one pipe, which a reader thread
 * empties into `text` under `lock`. The methods that look for lines or figures work on that text
 * alone, while wait() and the destructor act on the process handle. The pipe ends only once its
 * write handles are closed, which decides the order of the steps at start and at the end.
 */
#include "tests/vendor_runtime/PeerProcess.h"

#include <cstdlib>

#include "platform/os/SharedLibrary.h"
#include "platform/os/WideText.h"

namespace korvel::test {

PeerProcess::PeerProcess(const std::vector<std::string>& arguments) {
    static const int inProgram = 0;
    std::string commandLine =
        "\"" + os::SharedLibrary::folderOf(&inProgram) + "\\vendor_runtime_peer.exe\"";
    for (const std::string& argument : arguments) {
        commandLine += " \"" + argument + "\"";
    }
    // The pipe is created inheritable for the child's sake; the read end then loses the flag, so
    // that only the write end is passed on.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (::CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == FALSE) {
        readEnd = nullptr;
        return;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to its command line, so it gets a modifiable buffer.
    std::wstring wide = os::WideText::fromUtf8(commandLine);
    if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &info) != FALSE) {
        process = info.hProcess;
        ::CloseHandle(info.hThread);
    }
    ::CloseHandle(writeEnd);
    // The parent's write end is closed by now, so if the process did not start, the first ReadFile
    // fails and the thread ends.
    reader = std::thread([this] { readOutput(); });
}

PeerProcess::~PeerProcess() {
    if (process != nullptr) {
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process, 9);
            ::WaitForSingleObject(process, 10000);
        }
    }
    // The reader can block in ReadFile until the process is gone, so the join follows the kill,
    // and the handle it reads from is closed only after the join.
    if (reader.joinable()) {
        reader.join();
    }
    if (readEnd != nullptr) {
        ::CloseHandle(readEnd);
    }
    if (process != nullptr) {
        ::CloseHandle(process);
    }
}

void PeerProcess::readOutput() {
    char buffer[4096];
    DWORD got = 0;
    while (readEnd != nullptr &&
           ::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
        std::lock_guard<std::mutex> guard(lock);
        text.append(buffer, got);
    }
}

// Each round scans the text from its beginning, so a line printed before the call counts too, and
// asking for the same prefix again returns the same line.
std::string PeerProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock);
            size_t start = 0;
            while (start < text.size()) {
                const size_t end = text.find('\n', start);
                if (end == std::string::npos) {
                    // The last line is still incomplete; a later round sees it whole.
                    break;
                }
                std::string line = text.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    return line;
                }
                start = end + 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

int PeerProcess::wait(std::chrono::milliseconds limit) {
    if (process == nullptr) {
        return -1;
    }
    if (::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, 9);
        ::WaitForSingleObject(process, 10000);
        // A later call finds the process ended and gets 9, the code it was killed with.
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

std::string PeerProcess::output() {
    std::lock_guard<std::mutex> guard(lock);
    return text;
}

long long PeerProcess::reportedCpuMilliseconds() {
    const std::string printed = output();
    // The last report counts; 7 is the length of the prefix, and atoll stops at the line end, so
    // "cpu-ms 120" gives 120.
    const size_t at = printed.rfind("cpu-ms ");
    return at == std::string::npos ? -1 : std::atoll(printed.c_str() + at + 7);
}

}  // namespace korvel::test
