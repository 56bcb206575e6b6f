// What an operation below run/ met, as one value: the result code, the system's error behind it
// and the file it concerns. Every layer below run/ returns one; the caller tests it at once or
// hands it up, and nothing keeps a "last error" on the side. Only run/ turns a status into words
// for the sysop, and into the fatal exit.
#pragma once

#include <string>
#include <utility>

#include "base/result_codes.h"
#include "platform/platform.h"

namespace korvant {

struct [[nodiscard]] TStatus {
  TStatus() = default;
  TStatus(TResult code, TSysError sysError = 0, std::string file = {}, TResult cause = 0)
      : Code(code), SysError(sysError), File(std::move(file)), Cause(cause) {}

  TResult Code = ErrOk;     // ErrNoMem, ErrPktEnd, a packet stream's seRead ... (0: success)
  TSysError SysError = 0;   // errno or GetLastError, 0 where none
  std::string File;         // the file it concerns, where one does
  // The code beneath Code where a failure of one layer stands for one of the layer below: the
  // packet stream's own code (seOpenClose, seWrite ...) behind a packet file's ErrFileAccess;
  // 0 where none.
  TResult Cause = 0;

  explicit operator bool() const { return Code != ErrOk; }
};

}  // namespace korvant
