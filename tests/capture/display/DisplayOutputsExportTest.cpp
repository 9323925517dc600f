// The output list a host chooses its display from, on a private Xvfb with two monitors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "capture/DesktopCapture.h"
#include "capture/DisplayOutputsExport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XvfbServer.h"

TEST(GetDisplayOutputs, ListsEachMonitorWithAHandleThatCaptureAccepts) {
    korvel::test::XvfbServer server(640, 200);
    // Width and height are given as pixels/millimetres, then the offset: two 320-pixel halves side
    // by side fill the 640-pixel screen.
    ASSERT_TRUE(korvel::test::XvfbServer::setMonitor(server.display(), "LEFT", "320/100x200/60+0+0",
                                                     "screen"));
    ASSERT_TRUE(korvel::test::XvfbServer::setMonitor(server.display(), "RIGHT",
                                                     "320/100x200/60+320+0", "none"));
    // Neither the export nor the default-constructed capture below takes a display name, so the
    // environment names the server.
    setenv("DISPLAY", server.display().c_str(), 1);

    int32_t count = -1;
    // A null array with zero places asks for the count alone; -1 beforehand shows that the call
    // wrote it.
    ASSERT_EQ(GetDisplayOutputs(nullptr, 0, &count), 0);
    ASSERT_EQ(count, 2);
    // One zeroed place more than there are monitors, to show that nothing is written past the
    // count.
    DisplayOutputInfo outputs[3] = {};
    ASSERT_EQ(GetDisplayOutputs(outputs, 3, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ((std::set<std::string>{outputs[0].name, outputs[1].name}),
              (std::set<std::string>{"LEFT", "RIGHT"}));
    EXPECT_NE(outputs[0].monitor, nullptr);
    EXPECT_NE(outputs[0].monitor, outputs[1].monitor);
    EXPECT_EQ(outputs[2].monitor, nullptr);

    // Fewer places than outputs: the first ones, and the full count.
    DisplayOutputInfo first = {};
    ASSERT_EQ(GetDisplayOutputs(&first, 1, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first.monitor, outputs[0].monitor);

    korvel::test::LogCapture log;
    // Picked by name, as the order of the list is not assumed.
    const DisplayOutputInfo& right =
        std::string(outputs[0].name) == "RIGHT" ? outputs[0] : outputs[1];
    DesktopCapture capture;
    ASSERT_TRUE(capture.setupDuplication(right.monitor));
    EXPECT_TRUE(log.contains(korvel::logging::Debug, "Desktop Duplication set up for RIGHT"));
}

TEST(GetDisplayOutputs, BadArgumentsAndNoDisplayAreStatusOne) {
    // A value none of these calls yields, so the zero below proves that failure resets the count.
    int32_t count = 7;
    DisplayOutputInfo one = {};
    EXPECT_EQ(GetDisplayOutputs(&one, 1, nullptr), 1);
    // Null is refused here because one place is claimed; with zero places it is accepted.
    EXPECT_EQ(GetDisplayOutputs(nullptr, 1, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetDisplayOutputs(&one, -1, &count), 1);

    setenv("DISPLAY", ":9987", 1);  // no server there
    korvel::test::LogCapture log;
    count = 7;
    EXPECT_EQ(GetDisplayOutputs(&one, 1, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.contains(korvel::logging::Error, "Failed to list display outputs"));
}
