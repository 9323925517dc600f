#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Com.h"
#include "platform/os/Console.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/ProcessWide.h"
#include "platform/os/RiffFile.h"
#include "platform/os/WideText.h"
#include "platform/os/scripted/ScriptedDebugOutput.h"
#include "platform/os/scripted/ScriptedMessageDialog.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TempDir.h"

namespace {

using korvel::os::Console;

TEST(WindowsCom, InitialisesApartmentsLikeTheSystem) {
    // Each test runs in a fresh process, so the thread starts uninitialised.
    ASSERT_EQ(korvel::os::comInitializationCount(), 0);
    // S_OK marks the thread's first initialisation and S_FALSE a repeat with the same model; both
    // count as successes and need a matching uninitialisation. The third call asks for another
    // model and is refused, so the count afterwards is 2, not 3.
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(korvel::os::comInitializationCount(), 2);

    // A block from the task allocator goes back to it.
    void* block = korvel::os::coTaskMemAlloc(64);
    ASSERT_NE(block, nullptr);
    korvel::os::coTaskMemFree(block);

    // Two calls for the two successes; the refused request has nothing to balance.
    korvel::os::coUninitialize();
    korvel::os::coUninitialize();
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);
    // Undone: another model is accepted again.
    EXPECT_EQ(korvel::os::coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    korvel::os::coUninitialize();
    // An extra uninitialisation is not passed on.
    korvel::os::coUninitialize();
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);
}

TEST(WindowsConsole, FindsTheProcessConsoleAndAllocatesOneWhenItHasNone) {
    Console console;
    const HANDLE output = console.getStdHandle(STD_OUTPUT_HANDLE);
    EXPECT_NE(output, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Console::currentProcessId(), ::GetCurrentProcessId());
    // A console program has its console already: neither attaching nor allocating works.
    EXPECT_FALSE(console.attachConsole(Console::currentProcessId()));
    EXPECT_FALSE(console.allocConsole());
    EXPECT_FALSE(console.freeConsole()) << "only a console this object allocated is freed";

    // Goes straight to the system, because the object has just refused to free a console it did
    // not allocate. A process has at most one console, so allocConsole() can succeed only after
    // this.
    ASSERT_TRUE(::FreeConsole());
    ASSERT_TRUE(console.allocConsole());
    EXPECT_NE(console.getStdHandle(STD_OUTPUT_HANDLE), nullptr);

    // A stream of our own onto the new console, so the test's standard output stays.
    korvel::test::TempDir dir;
    FILE* own = std::fopen(dir.file("stream.txt").c_str(), "w");
    ASSERT_NE(own, nullptr);
    // The same FILE is pointed at the console instead of the temporary file. Since reopened and
    // own are one stream, it is closed once, through closeStream().
    FILE* reopened = console.reopenStream("conout$", "w", own);
    ASSERT_EQ(reopened, own);
    EXPECT_GE(std::fputs("through the console\n", reopened), 0);
    console.closeStream(reopened);

    EXPECT_EQ(console.reopenStream(nullptr, "w", stdout), nullptr);
    EXPECT_TRUE(console.freeConsole());
    // The first call gave up the console allocated above, so nothing of this object's is left to
    // free.
    EXPECT_FALSE(console.freeConsole());
}

// A console the process allocated (a host that shows its log in one) cannot end the process:
// the system's control events reach the OS layer's handler, and closing the window frees the
// console instead. Wine delivers Ctrl+C to a console with a window, but its console host
// sends no close event: the close is the handler's own call here.
TEST(WindowsConsole, AnAllocatedConsoleCannotEndTheProcess) {
    // Ctrl+C in a child's console; a process the default handler ended would not say 42.
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring child(self, length);
    child = child.substr(0, child.find_last_of(L"\\/") + 1) + L"korvel_console_child.exe";
    korvel::test::TempDir dir;
    const korvel::test::ChildResult result =
        korvel::test::runChild({korvel::os::WideText::toUtf8(child.c_str())}, dir.file("child.txt"),
                               std::chrono::seconds(30));
    EXPECT_TRUE(result.exitedWith(42)) << result.describe();

    // The window closed: the console goes, the process stays.
    DWORD processes[4];
    ASSERT_TRUE(::FreeConsole());
    Console console;
    ASSERT_TRUE(console.allocConsole());
    ASSERT_GE(::GetConsoleProcessList(processes, 4), 1u) << "attached to the new console";
    EXPECT_TRUE(Console::handleControlEvent(CTRL_CLOSE_EVENT));
    EXPECT_EQ(::GetConsoleProcessList(processes, 4), 0u) << "the process has left its console";
    EXPECT_FALSE(Console::handleControlEvent(CTRL_SHUTDOWN_EVENT)) << "left to the system";
    // The sink lets go of its console later, when it is gone already; logging to a console
    // again then gets a new one.
    console.freeConsole();
    EXPECT_TRUE(console.allocConsole());
    EXPECT_GE(::GetConsoleProcessList(processes, 4), 1u);
    EXPECT_TRUE(console.freeConsole());
}

TEST(WindowsMessageBox, AReplacementSeesTheBoxInsteadOfTheDesktop) {
    auto dialog = std::make_shared<korvel::os::ScriptedMessageDialog>();
    {
        korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement inPlace(dialog);
        EXPECT_EQ(korvel::os::MessageDialog::current()->show(
                      "NDIreceiver", "Cannot run NDI\nNDILib initialization failed"),
                  korvel::os::MessageBoxOk);
    }
    // The test holds its own reference to dialog, so the recorded boxes can still be read after
    // the replacement has ended.
    EXPECT_NE(korvel::os::MessageDialog::current(), dialog) << "the system's box is back";
    const auto boxes = dialog->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "NDIreceiver");
    EXPECT_EQ(boxes[0].text, "Cannot run NDI\nNDILib initialization failed");
}

TEST(WindowsDebugOutput, AReplacementSeesTheText) {
    auto debugger = std::make_shared<korvel::os::ScriptedDebugOutput>();
    {
        korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement inPlace(debugger);
        const auto output = korvel::os::DebugOutput::current();
        // Four writes leave two entries: null text of either width is skipped, and the narrow
        // string is stored widened, so texts() returns wide strings in call order.
        output->write(L"wide text \u00e4\u20ac");
        output->write(static_cast<const wchar_t*>(nullptr));
        output->write(static_cast<const char*>(nullptr));
        output->write("narrow");
    }
    // Without a replacement the text goes to the system's debugger channel; nothing to see here.
    korvel::os::DebugOutput::current()->write(L"to the debugger");
    const auto seen = debugger->texts();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], L"wide text \u00e4\u20ac");
    EXPECT_EQ(seen[1], L"narrow");
}

}  // namespace
