#include "tests/support/ChildRun.h"

#include <windows.h>

#include "platform/os/WideText.h"
#include "tests/support/TempDir.h"

namespace korvel::test {

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::string& argument) {
    const std::wstring text = korvel::os::WideText::fromUtf8(argument);
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote (and before the closing one) are doubled.
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

}  // namespace

std::string ChildResult::describe() const {
    std::string text;
    if (!started) {
        text = "did not start";
    } else if (timedOut) {
        text = "did not end within the limit (killed)";
    } else {
        text = "exited with " + std::to_string(exitCode);
    }
    return text + "; output:\n" + output;
}

ChildResult runChild(const std::vector<std::string>& argv, const std::string& outputPath,
                     std::chrono::milliseconds limit) {
    ChildResult result;
    std::wstring commandLine;
    for (const std::string& argument : argv) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(argument);
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = ::CreateFileW(korvel::os::WideText::fromUtf8(outputPath).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL created = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(output);
    if (created == FALSE) {
        return result;
    }
    result.started = true;
    ::CloseHandle(process.hThread);
    const DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count()));
    if (waited != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.exited = true;
        result.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hProcess);
    const std::vector<uint8_t> bytes = readBytes(outputPath);
    result.output.assign(bytes.begin(), bytes.end());
    return result;
}

}  // namespace korvel::test
