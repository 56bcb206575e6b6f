// How the DOS build gives up the rest of its time slice, by the system DetectOS found. Plain DOS
// has nobody to hand the processor to, so nothing is done there and nothing is paid for it.
#pragma once

#include <cstdint>

#include "platform/dos/detect_os.h"

namespace korvant::dos {

enum class TTimeSliceAction {
  None,            // plain DOS
  ReleaseVmSlice,  // Windows, OS/2: int 2Fh AX=1680h
  DesqViewPause,   // DESQview, TopView: int 15h AX=1000h
};

// The software interrupt behind an action; Interrupt 0 for None.
struct TInterruptCall {
  std::uint8_t Interrupt = 0;
  std::uint16_t Ax = 0;
};

TTimeSliceAction GiveUpTimeSliceAction(TOsKind osKind);
TInterruptCall InterruptFor(TTimeSliceAction action);

}  // namespace korvant::dos
