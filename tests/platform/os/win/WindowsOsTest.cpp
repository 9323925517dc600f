#include "platform/os/win/OsSdk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using korvel::os::Console;

TEST(WindowsCom, InitialisesApartmentsLikeTheSystem) {
    // Each test runs in a fresh process, so the thread starts uninitialised.
    ASSERT_EQ(korvel::os::comInitializationCount(), 0);
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, korvel::os::COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, korvel::os::COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, korvel::os::COINIT_APARTMENTTHREADED),
              korvel::os::RPC_E_CHANGED_MODE);
    EXPECT_EQ(korvel::os::comInitializationCount(), 2);

    // A block from the task allocator goes back to it.
    void* block = korvel::os::coTaskMemAlloc(64);
    ASSERT_NE(block, nullptr);
    korvel::os::coTaskMemFree(block);

    korvel::os::coUninitialize();
    korvel::os::coUninitialize();
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);
    // Undone: another model is accepted again.
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, korvel::os::COINIT_APARTMENTTHREADED), S_OK);
    korvel::os::coUninitialize();
    // An extra uninitialisation is not passed on.
    korvel::os::coUninitialize();
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);
}

TEST(WindowsConsole, FindsTheProcessConsoleAndAllocatesOneWhenItHasNone) {
    Console console;
    const HANDLE output = console.getStdHandle(korvel::os::STD_OUTPUT_HANDLE);
    EXPECT_NE(output, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Console::currentProcessId(), ::GetCurrentProcessId());
    // A console program has its console already: neither attaching nor allocating works.
    EXPECT_FALSE(console.attachConsole(Console::currentProcessId()));
    EXPECT_FALSE(console.allocConsole());
    EXPECT_FALSE(console.freeConsole()) << "only a console this object allocated is freed";

    ASSERT_TRUE(::FreeConsole());
    ASSERT_TRUE(console.allocConsole());
    EXPECT_NE(console.getStdHandle(korvel::os::STD_OUTPUT_HANDLE), nullptr);

    // A stream of our own onto the new console, so the test's standard output stays.
    korvel::test::TempDir dir;
    FILE* own = std::fopen(dir.file("stream.txt").c_str(), "w");
    ASSERT_NE(own, nullptr);
    FILE* reopened = console.reopenStream("conout$", "w", own);
    ASSERT_EQ(reopened, own);
    EXPECT_GE(std::fputs("through the console\n", reopened), 0);
    console.closeStream(reopened);

    EXPECT_EQ(console.reopenStream(nullptr, "w", stdout), nullptr);
    EXPECT_TRUE(console.freeConsole());
    EXPECT_FALSE(console.freeConsole());
}

TEST(WindowsMessageBox, TestHookSeesTheBoxInsteadOfTheDesktop) {
    std::vector<std::pair<std::string, std::string>> shown;
    korvel::os::MessageBox::setTestHook(
        [&shown](const std::string& caption, const std::string& text) {
            shown.emplace_back(caption, text);
        });
    EXPECT_EQ(
        korvel::os::MessageBox::show("NDIreceiver", "Cannot run NDI\nNDILib initialization failed"),
        korvel::os::MessageBoxOk);
    korvel::os::MessageBox::setTestHook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "NDIreceiver");
    EXPECT_EQ(shown[0].second, "Cannot run NDI\nNDILib initialization failed");
}

TEST(WindowsDebugOutput, TestHookSeesTheWideText) {
    std::vector<std::wstring> seen;
    korvel::os::DebugOutput::setTestHook(
        [&seen](const std::wstring& text) { seen.push_back(text); });
    korvel::os::DebugOutput::write(L"wide text \u00e4\u20ac");
    korvel::os::DebugOutput::write(static_cast<const wchar_t*>(nullptr));
    korvel::os::DebugOutput::write(static_cast<const char*>(nullptr));
    korvel::os::DebugOutput::write("narrow");
    korvel::os::DebugOutput::setTestHook(nullptr);
    // Without a hook the text goes to the system's debugger channel; nothing to see here.
    korvel::os::DebugOutput::write(L"to the debugger");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], L"wide text \u00e4\u20ac");
    EXPECT_EQ(seen[1], L"narrow");
}

}  // namespace
