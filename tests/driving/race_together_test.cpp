// The chat lines of races together: written and read back, and what is not
// one of them left alone.
#include <gtest/gtest.h>

#include "driving/race_together.h"

namespace {

using driving::RaceLine;

TEST(GroupRaceLines, StartAndTimeLinesReadBack) {
  auto start = driving::readRaceLine(driving::startLine("Harbour Sprint", "harbour_sprint", 4242));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->kind, RaceLine::Kind::Start);
  EXPECT_EQ(start->race, 4242);
  EXPECT_EQ(start->route, "harbour_sprint");
  for (int32_t ms : {17240, 5, 60000, 3599990}) {
    auto time = driving::readRaceLine(driving::timeLine("Harbour Sprint", 4242, ms));
    ASSERT_TRUE(time) << ms;
    EXPECT_EQ(time->kind, RaceLine::Kind::Time);
    EXPECT_EQ(time->race, 4242);
    EXPECT_EQ(time->ms, ms / 10 * 10) << "hundredths travel";
  }
  EXPECT_EQ(driving::timeLine("Harbour Sprint", 7, 17240), "Finished Harbour Sprint #7 in 17.24 s");
  // A route name with a '#' of its own still reads.
  auto odd = driving::readRaceLine(driving::startLine("Route #9 (night)", "route_9", 12));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->race, 12);
  EXPECT_EQ(odd->route, "route_9");
}

TEST(GroupRaceLines, PlainChatAndDamagedLinesAreNoRaceLines) {
  for (const char* text :
       {"hello", "Race! Harbour Sprint", "Race! Harbour Sprint #x (harbour_sprint)",
        "Race! Harbour Sprint #0 (harbour_sprint)", "Race! Harbour Sprint #5 ()", "Finished Harbour Sprint #5 in 17 s",
        "Finished Harbour Sprint #5 in -1.00 s", "Finished Harbour Sprint #5 in 17.2 s",
        "Finished Harbour Sprint #5 in 99999999.00 s", "race! Harbour Sprint #5 (harbour_sprint)"})
    EXPECT_FALSE(driving::readRaceLine(text)) << text;
}

}  // namespace
