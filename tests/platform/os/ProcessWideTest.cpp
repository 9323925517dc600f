/*
 * Checks how process-wide objects are swapped for the length of a scope: current() gives the
 * process's own object until a Replacement is alive, and the end of a Replacement brings back what
 * was current before it. The first two tests use a small local type whose number tells the own
 * object from a replacement. The last one sends the layer's dialog, debug output and console
 * through the same steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/os/Console.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/ProcessWide.h"
#include "platform/os/scripted/ScriptedDebugOutput.h"
#include "platform/os/scripted/ScriptedMessageDialog.h"

namespace {

using korvel::os::ProcessWide;

// The process's own object answers 0, so a replacement with any other number can be told from it.
struct Part {
    virtual ~Part() = default;
    virtual int id() const { return 0; }
};

struct Numbered : Part {
    explicit Numbered(int number) : number(number) {}
    int id() const override { return number; }
    int number;
};

TEST(ProcessWide, ReplacementsNestAndEachPutsBackWhatWasThere) {
    const std::shared_ptr<Part> own = ProcessWide<Part>::current();
    ASSERT_TRUE(own);
    EXPECT_EQ(own, ProcessWide<Part>::current()) << "the process's own is made once";
    // Still empty although current() has already made the own object: only a living Replacement
    // counts here.
    EXPECT_FALSE(ProcessWide<Part>::replacement());
    {
        ProcessWide<Part>::Replacement outer(std::make_shared<Numbered>(1));
        EXPECT_EQ(ProcessWide<Part>::current()->id(), 1);
        {
            ProcessWide<Part>::Replacement inner(std::make_shared<Numbered>(2));
            EXPECT_EQ(ProcessWide<Part>::current()->id(), 2);
            EXPECT_EQ(ProcessWide<Part>::replacement()->id(), 2);
        }
        EXPECT_EQ(ProcessWide<Part>::current()->id(), 1);
    }
    EXPECT_FALSE(ProcessWide<Part>::replacement());
    // Compares pointers, so a second own object made after the replacements would fail.
    EXPECT_EQ(own, ProcessWide<Part>::current());
}

TEST(ProcessWide, OtherThreadsSeeTheReplacementWhileItLives) {
    auto replaced = std::make_shared<Numbered>(7);
    // The optional lets the test end the replacement at a chosen point, with reset(), instead of
    // at the end of the scope.
    std::optional<ProcessWide<Part>::Replacement> inPlace(std::in_place, replaced);
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&seen] {
            for (int n = 0; n < 1000; ++n) {
                // Asks for the object anew in each round; 4 threads of 1000 rounds must give 4000
                // hits, so one miss fails the test.
                if (ProcessWide<Part>::current()->id() == 7) {
                    ++seen;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Every thread has to finish before reset(), or late rounds would see the own object and
        // its 0.
        thread.join();
    }
    EXPECT_EQ(seen.load(), 4000);
    inPlace.reset();
    EXPECT_EQ(ProcessWide<Part>::current()->id(), 0);
}

// The layer's own objects go through the seam: what a test puts in place is what every
// caller gets, and the platform's own comes back afterwards.
TEST(ProcessWide, TheLayersProcessWideObjectsAreReplaceable) {
    const auto ownDialog = korvel::os::MessageDialog::current();
    const auto ownDebugger = korvel::os::DebugOutput::current();
    const auto ownConsole = korvel::os::Console::current();
    auto dialog = std::make_shared<korvel::os::ScriptedMessageDialog>();
    auto debugger = std::make_shared<korvel::os::ScriptedDebugOutput>();
    auto console = std::make_shared<korvel::os::Console>();
    {
        ProcessWide<korvel::os::MessageDialog>::Replacement boxes(dialog);
        ProcessWide<korvel::os::DebugOutput>::Replacement debugging(debugger);
        ProcessWide<korvel::os::Console>::Replacement consoles(console);
        EXPECT_EQ(korvel::os::MessageDialog::current()->show("caption", "text"),
                  korvel::os::MessageBoxOk);
        // The single byte 0xE4 must come out as U+00E4. It is not decoded as UTF-8, where it would
        // be an incomplete sequence.
        korvel::os::DebugOutput::current()->write("narrow \xe4");
        korvel::os::DebugOutput::current()->write(L"wide \u20ac");
        EXPECT_EQ(korvel::os::Console::current(), console);
    }
    // The replacements are gone by now; the test's own shared pointers keep the scripted objects
    // and their records alive.
    ASSERT_EQ(dialog->boxes().size(), 1u);
    EXPECT_EQ(dialog->boxes()[0].caption, "caption");
    EXPECT_EQ(dialog->boxes()[0].text, "text");
    EXPECT_EQ(debugger->texts(), (std::vector<std::wstring>{L"narrow \u00e4", L"wide \u20ac"}))
        << "narrow bytes are kept widened one by one";
    EXPECT_EQ(korvel::os::MessageDialog::current(), ownDialog);
    EXPECT_EQ(korvel::os::DebugOutput::current(), ownDebugger);
    EXPECT_EQ(korvel::os::Console::current(), ownConsole);
}

}  // namespace
