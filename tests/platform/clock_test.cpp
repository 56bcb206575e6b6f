// The fixed clock of the environment: only a moment of the calendar, written exactly as
// "YYYY-MM-DD HH:MM:SS", stops the clock; anything else is refused and leaves it running.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "test_system.h"

namespace korvant {
namespace {

TEST(ClockSetting, OnlyAMomentOfTheCalendarInTheExactFormIsTaken) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"1998-12-01 14:30:20", true},
      {"2024-02-29 23:59:59", true},    // leap year
      {"2000-02-29 00:00:00", true},    // divisible by 400
      {"1900-02-29 12:00:00", false},   // divisible by 100 only
      {"2023-02-29 12:00:00", false},
      {"2026-04-31 12:00:00", false},
      {"2026-12-31 12:00:00", true},
      {"2026-13-45 99:99:99", false},
      {"2026-00-10 12:00:00", false},
      {"2026-01-00 12:00:00", false},
      {"2026-01-10 24:00:00", false},
      {"2026-01-10 23:60:00", false},
      {"2026-01-10 23:00:60", false},
      {"garbage", false},
      {"", false},
      {"2026-1-10 12:00:00", false},     // two digits each, nothing shorter
      {"2026-01-10 12:00:00 ", false},   // nothing behind
      {" 2026-01-10 12:00:00", false},   // nothing before
      {"2026-01-10T12:00:00", false},
      {"2026/01/10 12:00:00", false},
      {"+026-01-10 12:00:00", false},
      {"2026-01-10 12:00:0x", false},
      {std::string("2026-01-10 12:00:00\0", 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    TDateTime when;
    EXPECT_EQ(c.valid, ParseClockSetting(c.text, when));
  }
  TDateTime when;
  ASSERT_TRUE(ParseClockSetting("2024-02-29 07:08:09", when));
  EXPECT_EQ(2024, when.Year);
  EXPECT_EQ(2, when.Month);
  EXPECT_EQ(29, when.Day);
  EXPECT_EQ(7, when.Hour);
  EXPECT_EQ(8, when.Minute);
  EXPECT_EQ(9, when.Second);
  EXPECT_EQ(0, when.Hundredths);
}

// A value that is no moment does not stop the clock at some moment of its own.
TEST(ClockSetting, AnInvalidValueLeavesTheSystemsClockRunning) {
  testing::SetEnv("KORVANT_CLOCK", "2026-13-45 99:99:99");
  EXPECT_EQ("2026-13-45 99:99:99", ClockSetting());
  const TDateTime now = SystemClock().Now();
  EXPECT_GE(now.Year, 2024);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_LE(now.Hour, 23);
  EXPECT_GT(SystemClock().MonotonicSeconds(), 0.0);
  testing::SetEnv("KORVANT_CLOCK", "1999-03-05 09:07:03");
  EXPECT_EQ(1999, SystemClock().Now().Year);
  EXPECT_EQ(0.0, SystemClock().MonotonicSeconds());
  testing::SetEnv("KORVANT_CLOCK", "");
  EXPECT_EQ("", ClockSetting());
  EXPECT_GE(SystemClock().Now().Year, 2024);
}

}  // namespace
}  // namespace korvant
