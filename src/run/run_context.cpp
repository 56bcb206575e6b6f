#include "run/run_context.h"

#include <utility>

#include "log/fatal_exit.h"

namespace korvant {

void FatalExit(TRunContext& ctx, TResult code, std::string_view message, TSysError sysError) {
  // Once: a cleanup that itself ends on an error must not run again.
  if (std::function<void()> cleanup = std::exchange(ctx.FatalCleanup, nullptr)) cleanup();
  FatalExit(ctx.Report, code, message, sysError);
}

}  // namespace korvant
