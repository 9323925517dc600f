/*
 * Runs a program with both its output streams in one file and reports its exit code and text, or
 * that it ran out of time. The arguments are quoted into one command line, the output file is
 * opened inheritable and handed to the child, and it is read back after the child has ended.
 */
#include "tests/support/ChildRun.h"

#include <windows.h>

#include "platform/os/WideText.h"
#include "tests/support/TempDir.h"

namespace korvel::test {

namespace {

// One argument as the C runtime of the child splits its command line.
std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are held back until the next
        // character is known. One backslash and a quote become three backslashes and a quote (1 *
        // 2 + 1); before another character they stay as they are.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::string& outputPath,
                     std::chrono::milliseconds limit) {
    ChildResult result;
    if (argv.empty()) {
        return result;
    }
    std::wstring commandLine;
    for (const std::string& argument : argv) {
        commandLine +=
            (commandLine.empty() ? L"" : L" ") + quoted(korvel::os::WideText::fromUtf8(argument));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output =
        ::CreateFileW(korvel::os::WideText::fromUtf8(outputPath).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // has to be on for the child to get the output file.
    const BOOL created =
        ::CreateProcessW(korvel::os::WideText::fromUtf8(argv[0]).c_str(), commandLine.data(),
                         nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(output);
    if (!created) {
        return result;
    }
    result.started = true;
    ::CloseHandle(process.hThread);
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.exited = true;
        // A crash shows its exception code here as a negative number: 0xC0000005 becomes
        // -1073741819.
        result.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hProcess);
    const std::vector<uint8_t> bytes = readBytes(outputPath);
    result.output.assign(bytes.begin(), bytes.end());
    return result;
}

}  // namespace korvel::test
