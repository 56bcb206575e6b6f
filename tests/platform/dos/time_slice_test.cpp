/*
 * Checks in two steps how waiting time is given back: the kind of system selects an action, and
 * the action selects the interrupt and AX value to call, with zeros where nothing is to be called.
 */
#include "platform/dos/time_slice.h"

#include <gtest/gtest.h>

namespace korvant::dos {
namespace {

TEST(GiveUpTimeSlice, ActionByOsKind) {
  struct Case {
    TOsKind kind;
    TTimeSliceAction action;
    std::uint8_t interrupt;
    std::uint16_t ax;
  };
  const Case cases[] = {
      {TOsKind::Dos, TTimeSliceAction::None, 0, 0},
      {TOsKind::Windows, TTimeSliceAction::ReleaseVmSlice, 0x2F, 0x1680},
      {TOsKind::Os2, TTimeSliceAction::ReleaseVmSlice, 0x2F, 0x1680},
      {TOsKind::DesqView, TTimeSliceAction::DesqViewPause, 0x15, 0x1000},
      {TOsKind::TopView, TTimeSliceAction::DesqViewPause, 0x15, 0x1000},
  };
  for (const Case& c : cases) {
    // The kind's numeric value indexes OsNames, so both must keep the same order.
    SCOPED_TRACE(OsNames[static_cast<int>(c.kind)]);
    const TTimeSliceAction action = GiveUpTimeSliceAction(c.kind);
    EXPECT_EQ(c.action, action);
    const TInterruptCall call = InterruptFor(action);
    EXPECT_EQ(c.interrupt, call.Interrupt);
    EXPECT_EQ(c.ax, call.Ax);
  }
}

}  // namespace
}  // namespace korvant::dos
