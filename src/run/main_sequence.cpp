#include "run/main_sequence.h"

#include "base/text.h"
#include "config/config.h"
#include "log/fatal_exit.h"
#include "log/log_file.h"
#include "log/reporter.h"
#include "pkt/msg_arena.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_msg.h"
#include "platform/platform.h"
#include "run/check_mode.h"
#include "run/help_text.h"
#include "run/run_context.h"
#include "run/sort_run.h"

namespace korvant {

std::string VersionText() { return "KORVANT  1.09.2 rev 981201 " + std::string(BuildSuffix()); }

void ShowBanner() {
  ConsoleLine(VersionText());
  ConsoleLine(FillStr('*', 60));
  ConsoleLine("");
}

// Reading a message is what needs the most memory, and a run that cannot take one message cannot
// do anything: the stream buffer of the packet being read is held (charged with two bytes more),
// the message's record and its block are charged, and the reader takes the block only while more
// than a stream buffer stays free behind it (before the block it asks for 2000 bytes beyond the
// buffer, less than a block). Finding the packets wants one stream buffer free, and writing less
// than reading: by then the packet's stream buffer is given back, and it alone is more than the
// output buffer and the batch's first list together. So close to the limit a batch may hold a
// single message, each written as it comes, but the run does its work.
std::int64_t SmallestMemoryLimitKB() {
  constexpr std::int64_t streamBuffer = std::int64_t{DiscoveryBufSize} + 2;
  constexpr std::int64_t bytes = streamBuffer + std::int64_t{sizeof(TPKTMsg)} +
                                 std::int64_t{MsgBlockSize} + std::int64_t{DiscoveryBufSize} + 1;
  return (bytes + 1023) / 1024;
}

std::string MemoryLimitTooSmall(const TConfig& config) {
  const std::int64_t smallest = SmallestMemoryLimitKB();
  if (config.MemoryLimit <= 0 || config.MemoryLimit >= smallest) return {};
  return "MEMORYLIMIT von " + IntToStr(config.MemoryLimit) + " KB ist zu klein f\x81r die Puffer, "
         "mindestens " + IntToStr(smallest) + " KB (" + config.OriginOf("MEMORYLIMIT") + ")";
}

namespace {

// A run as root in directories of another user leaves a log, lock files and packets that user
// cannot open or replace, so that every later run as the node's user fails. The program does
// not change owners itself; it says so once, in two short lines naming the place, the user and
// the fix.
void WarnIfRootAmongOthers(TRunContext& ctx) {
  if (!RunningAsSuperUser()) return;
  const TConfig& config = ctx.Settings;
  const std::string& logName = ctx.Report.Log().Name();
  const std::string logDir = SplitPath(logName).Dir;
  for (const std::string& place : {logDir, config.Inbound, config.Outbound, logName}) {
    const long owner = FileOwnerId(place);
    if (owner <= 0) continue;
    const std::string name = UserName(owner);
    const std::string user = UserText(owner);
    // runuser needs a name; a user the system has no name for is reached by its number.
    const std::string fix =
        name.empty() ? "setpriv --reuid=" + IntToStr(owner) + " --regid=" + IntToStr(owner) +
                           " --clear-groups korvant"
                     : "runuser -u " + name + " -- korvant";
    ctx.Report(0, "Warnung: KORVANT l\x84uft als root, aber [" +
                      (place.empty() ? std::string("./") : Shown(place)) + "] geh\x94rt " + user +
                      ": Dateien dieses Laufs geh\x94ren root.\rEin sp\x84terer Lauf als " + user +
                      " kann sie nicht \x94" "ffnen; besser: " + fix);
    return;
  }
}

// The log is held open to the end of the run. A log that cannot be used refuses the run before
// anything else is touched (ErrLogUnusable): there is no other name it would go to instead, and
// the way out writes to no log either.
void OpenRunLog(TRunContext& ctx) {
  TLogFile& log = ctx.Report.Log();
  TSysError error = 0;
  const std::string reason = log.OpenLog(error);
  if (reason.empty()) return;
  log.Silence();
  FatalExit(ctx, ErrLogUnusable, LogUnusableLine(log.Name(), reason, error));
}

}  // namespace

int MainSequence(const std::vector<std::string>& args) {
  return MainSequence(args, {SystemFileSystem(), SystemClock()});
}

int MainSequence(const std::vector<std::string>& args, const TSystemServices& system) {
  ConsoleInit();
  // Answered before the banner, the configuration and the log: asking leaves no trace.
  switch (FindInfoRequest(args)) {
    case TInfoRequest::Help:
      ShowHelp();
      return 0;
    case TInfoRequest::Version:
      ConsoleLine(VersionText());
      return 0;
    case TInfoRequest::None:
      break;
  }
  // The check reads the configuration exactly as a run does; the parser passes over its switch.
  bool check = false;
  for (const std::string& arg : args) check = check || IsCheckSwitch(arg);
  ShowBanner();
  TFileSystem& files = system.Files;
  TReporter report(files, system.Clock);
  TLogFile& log = report.Log();
  // The log has a name before the configuration is read, so that its errors can be logged.
  log.SetLogName(DefaultLogName);
  if (check) log.Silence();
  TConfig config;
  config.LoadConfig(files, args, ExecutablePath());
  for (const std::string& unknown : config.UnknownTexts) {
    ConsoleLine("");
    ConsoleLine(unknown);
  }
  if (config.UnknownCount > config.UnknownTexts.size()) {
    ConsoleLine("");
    ConsoleLine("... und " + IntToStr(static_cast<std::int64_t>(config.UnknownCount -
                                                                 config.UnknownTexts.size())) +
                " weitere unbekannte Angaben");
  }
  if (config.ErrorCode != 0) {
    // The error goes to the log the configuration names, as far as it was read, else to the
    // default one. A log that cannot be used (the default name in a directory closed to the
    // user, as from cron in "/") must not hide the error or change its exit status.
    log.SetCharset(config.LogCharset);
    log.SetLogName(config.LogFileName);
    TSysError error = 0;
    if (const std::string why = log.OpenLog(error); !why.empty())
      ConsoleLine("Log [" + Shown(log.Name()) + "] nicht beschreibbar: " + why);
    // The text at fault is the configuration's, as given: shown, so that it stays one line.
    FatalExit(report, config.ErrorCode,
              "Konfigurationsfehler\r" + config.ErrorText + "\r" + Shown(config.ErrorWhere) +
                  (config.ErrorHint.empty() ? "" : "\r" + Shown(config.ErrorHint)));
  }
  // The run's memory, and the arena of its messages, which outlives every message of the run.
  TMemoryBudget memory(static_cast<std::int64_t>(config.MemoryLimit) * 1024);
  TMsgArena arena(memory, system.ArenaChunks);
  TRunContext ctx{files, system.Clock, report, memory, arena, config};
  if (check) return CheckRun(ctx);
  // Held open to the end of the run; a log that cannot be used refuses the run here, before any
  // packet, lock or journal is touched.
  log.SetCharset(config.LogCharset);
  log.SetLogName(config.LogFileName);
  OpenRunLog(ctx);
  report.SetLevel(config.LogLevel);
  report.ToLog(0, VersionText());
  report.ToLog(0, OsLine());
  // The configuration was read before the log had its name; which file it came from is told
  // now, so that a sysop can see whether the node's file or a stray one was taken.
  report.ToLog(2, config.ConfigFileRead.empty()
                      ? std::string("Keine Konfigurationsdatei gelesen")
                      : "Konfiguration gelesen aus " + config.ConfigFileRead);
  // Before the locks and the inbound: a limit no run can work with changes nothing.
  if (const std::string tooSmall = MemoryLimitTooSmall(config); !tooSmall.empty())
    FatalExit(ctx, ErrBufferFit, tooSmall);
  WarnIfRootAmongOthers(ctx);
  SortRun(ctx);
  log.CloseLog();
  return 0;
}

}  // namespace korvant
