/*
 * Checks what callGuarded returns for the ways its body can end: a status comes back as its
 * number, an exception derived from std::exception becomes 1 with its text logged as an error, and
 * other thrown types reach the caller with nothing logged.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ndi/api/CallGuard.h"
#include "tests/support/LogCapture.h"

using korvel::logging::Error;

TEST(CallGuard, StandardExceptionsBecomeStatusOneWithTheirTextLogged) {
    struct Case {
        std::function<void()> raise;
        std::string text;
    };
    // The what() text of system_error and bad_alloc varies between standard libraries, so the
    // expected text comes from an equal exception.
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("Error allocating memory for buffer"); },
         "Error allocating memory for buffer"},
        {[] {
             throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                     "lock");
         },
         std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "lock")
             .what()},
        {[] { throw std::out_of_range("index 7"); }, "index 7"},
        {[] { throw std::bad_alloc(); }, std::bad_alloc().what()},
    };
    korvel::test::LogCapture capture;
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_EQ(callGuarded([&] {
                      c.raise();
                      return ExportStatus::Success;
                  }),
                  1)
            << c.text;
        EXPECT_TRUE(capture.contains(Error, c.text)) << c.text;
        // ASSERT ends the test here if no line was logged, since the next check indexes
        // lines()[0].
        ASSERT_EQ(capture.lines().size(), 1u) << c.text;
        EXPECT_NE(capture.lines()[0].text.find("korvel NDI"), std::string::npos);
    }
}

TEST(CallGuard, TheBodysResultPassesUnchanged) {
    EXPECT_EQ(callGuarded([] { return ExportStatus::Success; }), 0);
    EXPECT_EQ(callGuarded([] { return ExportStatus::NotInitialized; }), 3);
}

TEST(CallGuard, WithoutLoggerTheExceptionIsStillTurnedIntoOne) {
    // With only a throw in the body the lambda would deduce void, hence the written return type.
    EXPECT_EQ(callGuarded([]() -> ExportStatus { throw std::runtime_error("quiet"); }), 1);
}

TEST(CallGuard, OtherExceptionTypesAreNotCaught) {
    korvel::test::LogCapture capture;
    struct NotStandard {};
    EXPECT_THROW(callGuarded([]() -> ExportStatus { throw 42; }), int);
    EXPECT_THROW(callGuarded([]() -> ExportStatus { throw NotStandard(); }), NotStandard);
    EXPECT_TRUE(capture.lines().empty());
}
