#include "run/main_sequence.h"

#include "base/text.h"
#include "config/config.h"
#include "log/fatal_exit.h"
#include "log/log_file.h"
#include "log/report.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_msg.h"
#include "platform/platform.h"
#include "run/check_mode.h"
#include "run/help_text.h"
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
void WarnIfRootAmongOthers(const TConfig& config) {
  if (!RunningAsSuperUser()) return;
  const std::string logDir = SplitPath(Log().Name()).Dir;
  for (const std::string& place : {logDir, config.Inbound, config.Outbound, Log().Name()}) {
    const long owner = FileOwnerId(place);
    if (owner <= 0) continue;
    const std::string name = UserName(owner);
    const std::string user = UserText(owner);
    // runuser needs a name; a user the system has no name for is reached by its number.
    const std::string fix =
        name.empty() ? "setpriv --reuid=" + IntToStr(owner) + " --regid=" + IntToStr(owner) +
                           " --clear-groups korvant"
                     : "runuser -u " + name + " -- korvant";
    Report(0, "Warnung: KORVANT l\x84uft als root, aber [" +
                  (place.empty() ? std::string("./") : Shown(place)) + "] geh\x94rt " + user +
                  ": Dateien dieses Laufs geh\x94ren root.\rEin sp\x84terer Lauf als " + user +
                  " kann sie nicht \x94" "ffnen; besser: " + fix);
    return;
  }
}

// The log is held open to the end of the run. A log that cannot be used refuses the run before
// anything else is touched (ErrLogUnusable): there is no other name it would go to instead, and
// the way out writes to no log either.
void OpenRunLog() {
  TSysError error = 0;
  const std::string reason = Log().OpenLog(error);
  if (reason.empty()) return;
  Log().Silence();
  FatalExit(ErrLogUnusable, LogUnusableLine(Log().Name(), reason, error));
}

}  // namespace

int MainSequence(const std::vector<std::string>& args) {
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
  // The log has a name before the configuration is read, so that its errors can be logged.
  Log().SetLogName(DefaultLogName);
  if (check) Log().Silence();
  TConfig& config = Config();
  config.LoadConfig(args, ExecutablePath());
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
    Log().SetCharset(config.LogCharset);
    Log().SetLogName(config.LogFileName);
    TSysError error = 0;
    if (const std::string why = Log().OpenLog(error); !why.empty())
      ConsoleLine("Log [" + Shown(Log().Name()) + "] nicht beschreibbar: " + why);
    // The text at fault is the configuration's, as given: shown, so that it stays one line.
    FatalExit(config.ErrorCode,
              "Konfigurationsfehler\r" + config.ErrorText + "\r" + Shown(config.ErrorWhere) +
                  (config.ErrorHint.empty() ? "" : "\r" + Shown(config.ErrorHint)));
  }
  SetMemoryBudget(static_cast<std::int64_t>(config.MemoryLimit) * 1024);
  if (check) return CheckRun(config);
  // Held open to the end of the run; a log that cannot be used refuses the run here, before any
  // packet, lock or journal is touched.
  Log().SetCharset(config.LogCharset);
  Log().SetLogName(config.LogFileName);
  OpenRunLog();
  SetReportLevel(config.LogLevel);
  ReportToLog(0, VersionText());
  ReportToLog(0, OsLine());
  // The configuration was read before the log had its name; which file it came from is told
  // now, so that a sysop can see whether the node's file or a stray one was taken.
  ReportToLog(2, config.ConfigFileRead.empty()
                    ? std::string("Keine Konfigurationsdatei gelesen")
                    : "Konfiguration gelesen aus " + config.ConfigFileRead);
  // Before the locks and the inbound: a limit no run can work with changes nothing.
  if (const std::string tooSmall = MemoryLimitTooSmall(config); !tooSmall.empty())
    FatalExit(ErrBufferFit, tooSmall);
  WarnIfRootAmongOthers(config);
  SortRun();
  Log().CloseLog();
  return 0;
}

}  // namespace korvant
