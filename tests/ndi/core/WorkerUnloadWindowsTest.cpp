// The host unloads a DLL of ours while one of its workers still runs, and the worker then
// ends by itself. The worker's module reference kept the DLL loaded; its end releases the
// last reference, so the DLL's static destructors run on that very thread, and the owner's
// destructor joins the thread it runs on. The process must live on.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;

namespace {

constexpr const wchar_t* ModuleName = L"korvel_self_ending_worker.dll";

}  // namespace

TEST(WorkerUnload, AWorkerEndingAfterTheUnloadTearsItsModuleDownOnItselfAndTheProcessLives) {
    korvel::test::Watchdog watchdog("the worker's end after the unload", 20s);
    HMODULE module = ::LoadLibraryW(ModuleName);
    ASSERT_NE(nullptr, module) << "system error " << ::GetLastError();
    using Start = void (*)(unsigned);
    const auto start = reinterpret_cast<Start>(
        reinterpret_cast<void*>(::GetProcAddress(module, "StartSelfEndingWorker")));
    ASSERT_NE(nullptr, start);
    start(300);
    ASSERT_NE(FALSE, ::FreeLibrary(module));
    EXPECT_NE(nullptr, ::GetModuleHandleW(ModuleName)) << "the running worker holds its module";

    // The worker ends, its module goes with it, and this process is still here to see it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::GetModuleHandleW(ModuleName) != nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(nullptr, ::GetModuleHandleW(ModuleName)) << "the module was never unloaded";
    // Time for anything the teardown set off to end the process, if it would.
    std::this_thread::sleep_for(200ms);
}
