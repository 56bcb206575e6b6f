/*
 * Pins the fixed texts of the OS/2 build and the one millisecond it sleeps when giving up time.
 */
#include "platform/os2/os2_platform.h"

#include <gtest/gtest.h>

namespace korvant::os2 {
namespace {

TEST(Os2Build, FixedTexts) {
  EXPECT_EQ("Betriebssystem: OS/2 Warp", OsLine());
  EXPECT_EQ("OS/2", BuildSuffix());
}

TEST(Os2Build, GiveUpTimeSliceSleepsOneMillisecond) {
  EXPECT_EQ(1u, GiveUpTimeSliceAction().Milliseconds);
}

}  // namespace
}  // namespace korvant::os2
