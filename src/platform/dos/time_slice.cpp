/*
 * Two lookups in series: the detected system selects an action, and the action selects the
 * interrupt number and AX value. Neither issues the interrupt.
 */
#include "platform/dos/time_slice.h"

namespace korvant::dos {

TTimeSliceAction GiveUpTimeSliceAction(TOsKind osKind) {
  switch (osKind) {
    case TOsKind::Windows:
    case TOsKind::Os2:
      return TTimeSliceAction::ReleaseVmSlice;
    case TOsKind::DesqView:
    case TOsKind::TopView:
      return TTimeSliceAction::DesqViewPause;
    case TOsKind::Dos:
      break;
  }
  // A value that no case names also ends here, so it leads to no interrupt.
  return TTimeSliceAction::None;
}

TInterruptCall InterruptFor(TTimeSliceAction action) {
  switch (action) {
    case TTimeSliceAction::ReleaseVmSlice:
      return {0x2F, 0x1680};
    case TTimeSliceAction::DesqViewPause:
      return {0x15, 0x1000};
    case TTimeSliceAction::None:
      break;
  }
  return {};
}

}  // namespace korvant::dos
