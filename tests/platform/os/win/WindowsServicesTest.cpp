// The OS layer's Windows services that shared code reaches through it: the log file, the
// environment, wide text, thread ids and the host name, shared libraries, and the
// reader/writer lock.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Environment.h"
#include "platform/os/SharedLibrary.h"
#include "platform/os/SharedMutex.h"
#include "platform/os/SystemInfo.h"
#include "platform/os/TextFile.h"
#include "platform/os/WideText.h"
#include "tests/support/TempDir.h"

namespace {

using korvel::os::Environment;
using korvel::os::SharedLibrary;
using korvel::os::WideText;

// Lines are written with a bare \n and read back as raw bytes, so the expected \r\n shows the
// translation happening inside TextFile. The inner scope destroys the first file object before the
// bytes are read.
TEST(WindowsTextFile, WritesWindowsLineEndsAndTruncatesWhenOpenedAgain) {
    korvel::test::TempDir dir;
    const std::string path = dir.file("korvel_Log.log");
    {
        korvel::os::TextFile file;
        ASSERT_TRUE(file.open(path));
        int error = 0;
        ASSERT_TRUE(file.write("first line\nsecond line\n", error)) << error;
        // A line end that arrives alone in its own call is translated too, which gives the final
        // empty line in the expected bytes.
        ASSERT_TRUE(file.write("\n", error)) << error;
    }
    const std::vector<uint8_t> written = korvel::test::readBytes(path);
    EXPECT_EQ(std::string(written.begin(), written.end()), "first line\r\nsecond line\r\n\r\n");

    // Reopening the same path must drop the old content: only the three bytes of "x\r\n" remain,
    // with nothing left of the longer first text.
    korvel::os::TextFile again;
    ASSERT_TRUE(again.open(path));
    int error = 0;
    ASSERT_TRUE(again.write("x\n", error));
    again.close();
    const std::vector<uint8_t> replaced = korvel::test::readBytes(path);
    EXPECT_EQ(std::string(replaced.begin(), replaced.end()), "x\r\n");

    // The parent folders do not exist and open() must not create them. A write to the object that
    // never opened then reports failure instead of crashing.
    korvel::os::TextFile missing;
    EXPECT_FALSE(missing.open(dir.file("no/such/folder/log.txt")));
    EXPECT_FALSE(missing.write("lost", error));
    EXPECT_FALSE(korvel::os::TextFile::describe(ERROR_PATH_NOT_FOUND).empty());
}

// A log path that names a pipe (whose writer blocks once nobody reads it) or a device is
// refused like a path that cannot be opened.
TEST(WindowsTextFile, APipeOrADeviceIsRefused) {
    // The process id keeps the pipe name distinct when several test processes run at once.
    const std::string pipe = "\\\\.\\pipe\\korvel-log-" + std::to_string(::GetCurrentProcessId());
    // An inbound pipe lets a client open it for writing, and this instance is free, so an ordinary
    // open would succeed. The refusal therefore has to come from checking what kind of object the
    // path names.
    HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::string& path : {pipe, std::string("NUL"), std::string("CON")}) {
        SCOPED_TRACE(path);
        korvel::os::TextFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_FALSE(file.isOpen());
    }
    ::CloseHandle(server);
}

TEST(WindowsEnvironment, SetsReadsAndRemovesVariablesInUtf8) {
    const char* name = "KORVEL_TEST_VARIABLE";
    // The value holds a space, a two-byte character and a four-byte one; the last needs a
    // surrogate pair in the system's UTF-16 block.
    const std::string value = "C:\\Program Files\\NDI \xc3\xa9\xf0\x9f\x8e\xa5";
    ASSERT_TRUE(Environment::set(name, value));
    EXPECT_EQ(Environment::get(name), value);
    // The system's own block, which programs started later inherit.
    wchar_t wide[128] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"KORVEL_TEST_VARIABLE", wide, 128), 0u);
    EXPECT_EQ(WideText::toUtf8(wide), value);
    // 5000 characters do not fit a small fixed buffer, so get() has to cope with the length the
    // system reports.
    const std::string longValue(5000, 'v');
    ASSERT_TRUE(Environment::set(name, longValue));
    EXPECT_EQ(Environment::get(name), longValue);
    EXPECT_TRUE(Environment::unset(name));
    EXPECT_EQ(Environment::get(name), "");
    // Removing a variable that is already gone counts as success, and reading an absent or null
    // name gives an empty string.
    EXPECT_TRUE(Environment::unset(name));
    EXPECT_EQ(Environment::get(nullptr), "");
}

TEST(WindowsWideText, RoundTripsAndReplacesWhatIsNotText) {
    // The text covers UTF-8 sequences of one, two, three and four bytes. As wchar_t has 16 bits on
    // Windows, the last character becomes two units and must come back as one.
    const std::string text = "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5";
    const std::wstring wide = WideText::fromUtf8(text);
    EXPECT_EQ(wide, L"plain \u00e9 \u20ac \U0001F3A5");
    EXPECT_EQ(WideText::toUtf8(wide.c_str()), text);
    // The byte 0xFF cannot occur in UTF-8, so it turns into U+FFFD while its neighbours survive.
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(WideText::fromUtf8("a\xff"
                                 "b"),
              L"a\uFFFD"
              L"b");
    // 0xD800 is a high surrogate with no low one after it. It becomes U+FFFD, which is EF BF BD in
    // UTF-8, and the b behind it is not swallowed.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(WideText::toUtf8(lone),
              "a\xef\xbf\xbd"
              "b");
}

TEST(WindowsSystemInfo, NamesTheThreadAndTheHostAsTheSystemDoes) {
    EXPECT_EQ(korvel::os::SystemInfo::currentThreadId(), ::GetCurrentThreadId());
    uint32_t other = 0;
    DWORD otherSystem = 0;
    // The join makes the plain variables safe to read afterwards. The calling thread is alive
    // throughout, so the system cannot have given its id to the other thread.
    std::thread([&] {
        other = korvel::os::SystemInfo::currentThreadId();
        otherSystem = ::GetCurrentThreadId();
    }).join();
    EXPECT_EQ(other, otherSystem);
    EXPECT_NE(other, ::GetCurrentThreadId());

    char name[256] = {};
    // The size goes in as the buffer's capacity and comes back as the name's length.
    DWORD size = sizeof name;
    ASSERT_TRUE(::GetComputerNameExA(ComputerNameDnsHostname, name, &size));
    EXPECT_EQ(korvel::os::SystemInfo::hostName(), std::string(name));
}

TEST(WindowsSharedLibrary, LoadsByPathLooksUpFunctionsAndTellsItsFolder) {
    // An address in this program.
    static const int inProgram = 0;
    // The address of a static object lies inside the executable's image, so the module that owns
    // it is the test program itself.
    const std::string folder = SharedLibrary::folderOf(&inProgram);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.find('/'), std::string::npos) << folder;
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::string programPath = WideText::toUtf8(program);
    // Cutting before the last backslash turns C:\t\a.exe into C:\t, so folderOf() returns no
    // trailing separator and callers add their own.
    EXPECT_EQ(programPath.substr(0, programPath.find_last_of('\\')), folder);

    SharedLibrary runtime;
    std::string error;
    // The bundled runtime, built beside the test programs.
    ASSERT_TRUE(
        runtime.open(folder + SharedLibrary::separator() + "korvel_ndi_runtime.dll", &error))
        << error;
    EXPECT_NE(runtime.symbol("NDIlib_initialize"), nullptr);
    EXPECT_EQ(runtime.symbol("NDIlib_no_such_function"), nullptr);
    // The function's address belongs to the DLL, so this asks for the DLL's folder; it has to
    // happen while the library is still loaded.
    EXPECT_EQ(SharedLibrary::folderOf(runtime.symbol("NDIlib_initialize")), folder);
    runtime.close();
    EXPECT_FALSE(runtime.isOpen());

    SharedLibrary missing;
    EXPECT_FALSE(missing.open(folder + "\\Processing.NDI.Lib.x64.dll", &error));
    EXPECT_FALSE(error.empty());
}

// A library loaded by its full path finds the libraries it imports in its own folder, the
// program's and the system's, never in the working folder; a relative path is not loaded.
TEST(WindowsSharedLibrary, ImportsComeFromTheLibrarysOwnFolderNeverTheWorkingFolder) {
    static const int inProgram = 0;
    // The two DLLs are built in a subfolder because the program's own folder is searched for
    // imports, and a copy there would satisfy the load in every case.
    const std::string built = SharedLibrary::folderOf(&inProgram) + "\\dependency-test";
    korvel::test::TempDir dir;
    const std::string own = dir.file("own");
    const std::string working = dir.file("working");
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(working);
    // The own folder gets the dependent DLL alone, while the working folder gets both, so the
    // first load can succeed only by searching the working folder.
    std::filesystem::copy_file(built + "\\korvel_test_dependent.dll",
                               own + "\\korvel_test_dependent.dll");
    std::filesystem::copy_file(built + "\\korvel_test_dependency.dll",
                               working + "\\korvel_test_dependency.dll");
    std::filesystem::copy_file(built + "\\korvel_test_dependent.dll",
                               working + "\\korvel_test_dependent.dll");
    // The old working folder is put back at the end, since Windows will not delete a folder that
    // is a process's current one and the temporary folder has to go.
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(::SetCurrentDirectoryW(WideText::fromUtf8(working).c_str()));

    std::string error;
    SharedLibrary dependent;
    EXPECT_FALSE(dependent.open(own + "\\korvel_test_dependent.dll", &error))
        << "its import came from the working folder";
    // Both names would resolve in the working folder, where the DLL and its import are present, so
    // the exact error text shows the path was refused for its form.
    for (const char* relative : {"korvel_test_dependent.dll", ".\\korvel_test_dependent.dll"}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(dependent.open(relative, &error));
        EXPECT_EQ(error, "is not a full path");
    }

    // With the import now beside the dependent DLL, the same full path loads, which shows that the
    // missing file was the only obstacle before.
    std::filesystem::copy_file(built + "\\korvel_test_dependency.dll",
                               own + "\\korvel_test_dependency.dll");
    ASSERT_TRUE(dependent.open(own + "\\korvel_test_dependent.dll", &error)) << error;
    const auto call = reinterpret_cast<int (*)()>(dependent.symbol("korvelTestDependent"));
    ASSERT_NE(call, nullptr);
    // The dependency returns 42 and the dependent adds 1, so 43 proves the call went through the
    // import.
    EXPECT_EQ(call(), 43);
    dependent.close();
    ASSERT_TRUE(::SetCurrentDirectoryW(before));
}

// winpthreads' std::shared_mutex loses updates when its first use is contended; the lock the
// shared code takes must not.
TEST(WindowsSharedMutex, ContendedWritersAndReadersLoseNoUpdate) {
    // Each round makes a new lock, because the loss being tested for appears at a lock's first use
    // and an already used lock would not show it.
    for (int round = 0; round < 20; ++round) {
        korvel::os::SharedMutex lock;
        int64_t value = 0;
        std::atomic<bool> go{false};
        std::atomic<int> badReads{0};
        std::vector<std::thread> threads;
        constexpr int Writers = 4;
        constexpr int Increments = 2000;
        for (int t = 0; t < Writers; ++t) {
            threads.emplace_back([&] {
                // Threads spin here until all eight exist, so that their first lock calls fall
                // together.
                while (!go) {
                }
                for (int i = 0; i < Increments; ++i) {
                    std::unique_lock<korvel::os::SharedMutex> exclusive(lock);
                    value += 2;
                }
            });
            threads.emplace_back([&] {
                while (!go) {
                }
                for (int i = 0; i < Increments; ++i) {
                    std::shared_lock<korvel::os::SharedMutex> shared(lock);
                    // Readers hold the lock at the same time as each other, so their shared
                    // counter has to be atomic.
                    badReads += value % 2 != 0 ? 1 : 0;
                }
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Four writers each add 2 two thousand times, so the total must be 16000; a lost update
        // leaves it lower.
        ASSERT_EQ(value, int64_t{2} * Writers * Increments) << "round " << round;
        ASSERT_EQ(badReads, 0);
    }
}

}  // namespace
