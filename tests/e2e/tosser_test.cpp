// The program's packets read by a real consumer: an independent FidoNet tosser (crashmail) tosses
// the new packets into *.MSG areas, and the stored messages are compared with what went into the
// inbound. A packet the tosser cannot read, a message in the wrong area, a lost or doubled message
// and a split whose parts do not join up again all show here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pktgen.h"
#include "run_program.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using pktgen::EchoText;
using pktgen::FidoDate;
using pktgen::MessageBytes;
using pktgen::PacketBytes;
using pktgen::THeaderForm;
using pktgen::TMsgForm;

const std::string CrashmailPath = "/usr/bin/crashmail";
constexpr int CrashmailTimeout = 60;   // seconds; a hanging tosser must not hang the suite

// Our echomail ends with these lines (EchoText); the tosser strips SEEN-BY and rewrites PATH.
const std::string TearAndOrigin = "--- pktgen\r * Origin: A test node (2:240/5)\r";

// The tosser cuts longer paths at about 80 characters, so its work directory sits directly
// under /tmp with a short name, whatever TMPDIR says.
class TShortDir {
 public:
  TShortDir() {
    char name[] = "/tmp/kcm.XXXXXX";
    if (::mkdtemp(name) != nullptr) Path_ = std::string(name) + "/";
  }
  ~TShortDir() {
    std::error_code ec;
    if (!Path_.empty()) fs::remove_all(Path_, ec);
  }
  TShortDir(const TShortDir&) = delete;
  TShortDir& operator=(const TShortDir&) = delete;
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

// One message as the tosser stored it (FTS-0001 stored message: 190-byte header, then the text).
struct TStoredMsg {
  std::string Area, From, To, Subject, Date, Text;
};

std::string CField(const std::string& bytes, std::size_t at, std::size_t width) {
  if (bytes.size() <= at) return "";
  std::string field = bytes.substr(at, width);
  return field.substr(0, field.find('\0'));
}

TStoredMsg ReadStoredMsg(const std::string& path, const std::string& area) {
  const std::string bytes = pktgen::ReadFile(path);
  TStoredMsg msg;
  msg.Area = area;
  msg.From = CField(bytes, 0, 36);
  msg.To = CField(bytes, 36, 36);
  msg.Subject = CField(bytes, 72, 72);
  msg.Date = CField(bytes, 144, 20);
  msg.Text = bytes.size() > 190 ? bytes.substr(190) : "";
  msg.Text = msg.Text.substr(0, msg.Text.find('\0'));
  return msg;
}

std::vector<std::string> SplitAtCr(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines a reader sees: kludges, the area line and SEEN-BY belong to the transport and may be
// added, stripped or rewritten by a tosser.
std::vector<std::string> VisibleLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitAtCr(text)) {
    if (line.starts_with('\x01') || line.starts_with("AREA:") || line.starts_with("SEEN-BY:"))
      continue;
    lines.push_back(line);
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += (all.empty() ? "" : "|") + line;
  return all;
}

// One line per message, for comparing multisets with a readable difference.
std::string Describe(const std::string& area, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& date,
                     const std::string& text) {
  return area + " <" + from + "> -> <" + to + "> [" + subject + "] " + date + ": " +
         Join(VisibleLines(text));
}

std::string Describe(const TStoredMsg& m) {
  return Describe(m.Area, m.From, m.To, m.Subject, m.Date, m.Text);
}

// A crashmail set up for 2:240/6 with *.MSG areas: one directory per echo area, NETMAIL and BAD.
class TTosser {
 public:
  explicit TTosser(const std::vector<std::string>& areas) {
    const std::string& base = Dir_.Path();
    std::error_code ec;
    for (const char* sub : {"in", "out", "tmp", "n", "bad"}) fs::create_directory(base + sub, ec);
    Areas_ = {{"NETMAIL", base + "n/"}, {"BAD", base + "bad/"}};
    std::string prefs =
        "SYSOP \"Test\"\n"
        "LOGFILE \"" + base + "cm.log\"\n"
        "LOGLEVEL 3\n"
        "DUPEFILE \"" + base + "dupes\" 200\n"
        // Repeats are legitimate here: every message the program wrote must arrive.
        "DUPEMODE IGNORE\n"
        "INBOUND \"" + base + "in\"\n"
        "OUTBOUND \"" + base + "out\"\n"
        "TEMPDIR \"" + base + "tmp\"\n"
        "CREATEPKTDIR \"" + base + "tmp\"\n"
        "PACKETDIR \"" + base + "out\"\n"
        "STATSFILE \"" + base + "stats\"\n"
        "DEFAULTZONE 2\n"
        "IMPORTEMPTYNETMAIL\n"
        "NOROUTE\n"
        "AKA 2:240/6\n"
        "NETMAIL \"NETMAIL\" 2:240/6 MSG \"" + base + "n\"\n"
        "AREA \"BAD\" 2:240/6 MSG \"" + base + "bad\"\n";
    for (std::size_t i = 0; i < areas.size(); ++i) {
      const std::string dir = base + "a" + std::to_string(i);
      fs::create_directory(dir, ec);
      Areas_.emplace_back(areas[i], dir + "/");
      prefs += "AREA \"" + areas[i] + "\" 2:240/6 MSG \"" + dir + "\"\n";
    }
    pktgen::WriteFile(base + "cm.prefs", prefs);
  }

  bool Ready() const { return !Dir_.Path().empty(); }

  // Copies the packets into the tosser's inbound under the only names it tosses (eight
  // characters and ".pkt" in lower case) and tosses them. False when a name does not fit or the
  // tosser failed; `Output` holds what it printed and its log.
  bool Toss(const std::vector<std::string>& packets) {
    Output_.clear();
    for (const std::string& path : packets) {
      std::string name = fs::path(path).filename().string();
      if (name.size() != 12 || !name.ends_with(".PKT")) {
        Output_ += "unexpected packet name " + name + "\n";
        return false;
      }
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::error_code ec;
      if (!fs::copy_file(path, Dir_.Path() + "in/" + name, ec)) {
        Output_ += "cannot copy " + path + "\n";
        return false;
      }
    }
    // The packets come from nodes the tosser has no link to; NOSECURITY takes them all the same.
    const std::string command = "timeout " + std::to_string(CrashmailTimeout) + " " +
                                CrashmailPath + " SETTINGS " + Dir_.Path() +
                                "cm.prefs TOSS NOSECURITY </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) Output_.append(buf, got);
    const int status = ::pclose(pipe);
    Output_ += "\n--- exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
               "\n--- log:\n" + pktgen::ReadFile(Dir_.Path() + "cm.log");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  const std::string& Output() const { return Output_; }

  // Every message stored in any area, BAD included.
  std::vector<TStoredMsg> Messages() const {
    std::vector<TStoredMsg> all;
    for (const auto& [area, dir] : Areas_) {
      for (const std::string& name : ListDir(dir)) {
        if (name.ends_with(".msg")) all.push_back(ReadStoredMsg(dir + name, area));
      }
    }
    return all;
  }

  std::vector<std::string> Inbound() const { return ListDir(Dir_.Path() + "in"); }

 private:
  TShortDir Dir_;
  std::vector<std::pair<std::string, std::string>> Areas_;   // tag, directory
  std::string Output_;
};

// One input packet: its header and its messages, and the area each message belongs in.
struct TInPacket {
  std::string Name;
  THeaderForm Header;
  std::vector<TMsgForm> Messages;
};

std::string AreaOf(const TMsgForm& m) {
  if (!m.Text.starts_with("AREA:")) return "NETMAIL";
  return m.Text.substr(5, m.Text.find('\r') - 5);
}

std::string Describe(const TMsgForm& m) {
  return Describe(AreaOf(m), m.From, m.To, m.Subject, m.DateTime, m.Text);
}

TMsgForm Echo(const std::string& area, const std::string& from, const std::string& subject,
              int day, int hour, const std::string& body, std::uint16_t origNode = 5) {
  static int serial = 0;
  TMsgForm m;
  m.OrigNode = origNode;
  m.From = from;
  m.Subject = subject;
  m.DateTime = FidoDate(day, 12, 1998, hour, 10, 0);
  m.Text = EchoText(area, body, "2:240/" + std::to_string(origNode) + " " +
                                    std::to_string(10000000 + ++serial));
  return m;
}

TMsgForm Netmail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body) {
  TMsgForm m;
  m.OrigNode = 7;
  m.To = to;
  m.From = from;
  m.Subject = subject;
  m.DateTime = FidoDate(2, 12, 1998, 9, 0, 0);
  m.Text = "\x01INTL 2:240/6 2:240/7\r" + body;
  return m;
}

// Two groups: 2:240/5 -> 2:240/6 (2+ headers) and 2:240/7 -> 2:240/6 (plain headers).
THeaderForm GroupA() { return THeaderForm{}; }
THeaderForm GroupB() {
  THeaderForm header;
  header.Orig = {2, 240, 7, 0};
  header.TwoPlus = false;
  return header;
}

// Runs the program on the packets and returns the new packets' paths; fails the test when the
// run does not end cleanly.
std::vector<std::string> SortPackets(const TTempDir& dir, const std::vector<TInPacket>& inbound,
                                     const std::vector<std::string>& switches) {
  std::error_code ec;
  fs::create_directory(dir / "in", ec);
  fs::create_directory(dir / "out", ec);
  for (const TInPacket& p : inbound) {
    pktgen::WriteFile(dir / ("in/" + p.Name), PacketBytes(p.Header, p.Messages));
  }
  pktgen::WriteFile(dir / "k.cfg", "LOGLEVEL=1\n");
  std::vector<std::string> args = {"/C" + dir / "k.cfg", "/I" + dir / "in", "/O" + dir / "out"};
  args.insert(args.end(), switches.begin(), switches.end());
  const TRunResult run = RunProgram(dir.Path(), args);
  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  std::vector<std::string> packets;
  // The new packets; the outbound may hold other files of the program's own (its lock file).
  for (const std::string& name : ListDir(dir / "out")) {
    if (name.ends_with(".PKT")) packets.push_back(dir / ("out/" + name));
  }
  EXPECT_FALSE(packets.empty()) << run.Console;
  return packets;
}

class TossThroughCrashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    if (fs::exists(CrashmailPath, ec)) return;
    if (std::getenv("CI") != nullptr) {
      FAIL() << CrashmailPath << " is missing; CI installs it with apt-get (package crashmail)";
    }
    GTEST_SKIP() << CrashmailPath << " is not installed";
  }
};

TEST_F(TossThroughCrashmail, EveryMessageArrivesInItsAreaExactlyOnce) {
  // Three areas spread over two groups and four packets, out of date order, with a reply, a
  // name in code page 437, a netmail, and one message that legitimately comes twice (the same
  // bytes in two packets of one group): the program passes both on.
  const TMsgForm repeated =
      Echo("TOSS.TWO", "Carla Cross", "Twice sent", 3, 8, "Token T2-REPEAT\rsecond line\r");
  const std::vector<TInPacket> inbound = {
      {"0000A001.PKT", GroupA(),
       {Echo("TOSS.ONE", "Anna Alpha", "Kickoff", 4, 10, "Token T1-A1\rmore text\r"),
        Echo("TOSS.TWO", "Bert Beta", "Hardware", 2, 11, "Token T2-A1\r"),
        repeated,
        Echo("TOSS.ONE", "J\x81rgen M\x81ller", "Re: Kickoff", 5, 9, "Token T1-A2\r")}},
      {"0000A002.PKT", GroupA(),
       {Echo("TOSS.THREE", "Dora Delta", "Announcement", 1, 7, "Token T3-A1\rline two\r"),
        Echo("TOSS.ONE", "Anna Alpha", "Kickoff", 3, 12, "Token T1-A3\r"),
        repeated}},
      {"0000B001.PKT", GroupB(),
       {Echo("TOSS.TWO", "Emil Echo", "Hardware", 1, 6, "Token T2-B1\r", 7),
        Netmail("Fritz Fox", "Sysop", "Hello", "Token NET-B1\rby netmail\r")}},
      {"0000B002.PKT", GroupB(),
       {Echo("TOSS.THREE", "Gina Golf", "Re: Announcement", 2, 14, "Token T3-B1\r", 7),
        Echo("TOSS.ONE", "Hugo Hotel", "Other topic", 6, 15, "Token T1-B1\r", 7)}},
  };
  std::vector<std::string> expected;
  for (const TInPacket& p : inbound) {
    for (const TMsgForm& m : p.Messages) expected.push_back(Describe(m));
  }
  std::sort(expected.begin(), expected.end());

  // Once as configured by default, once with packets of at most two messages, so that the
  // tosser also reads a group spread over several packets.
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"/PC2"}}) {
    SCOPED_TRACE(switches.empty() ? "default" : switches.front());
    TTempDir dir;
    const std::vector<std::string> packets = SortPackets(dir, inbound, switches);
    TTosser tosser({"TOSS.ONE", "TOSS.TWO", "TOSS.THREE"});
    ASSERT_TRUE(tosser.Ready());
    ASSERT_TRUE(tosser.Toss(packets)) << tosser.Output();
    EXPECT_THAT(tosser.Inbound(), ::testing::IsEmpty()) << tosser.Output();

    std::vector<std::string> stored;
    for (const TStoredMsg& m : tosser.Messages()) stored.push_back(Describe(m));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(expected, stored) << tosser.Output();
  }
}

// --- splitting ----------------------------------------------------------------------------

constexpr std::size_t SplitSize = 4000;

// `count` numbered lines of about 60 characters.
std::string BodyLines(const std::string& tag, int count) {
  std::string body;
  for (int i = 1; i <= count; ++i) {
    body += tag + " line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\r";
  }
  return body;
}

// An echomail whose packed size is exactly `size` bytes: a filler line makes up the rest.
TMsgForm EchoOfSize(const std::string& area, const std::string& from, const std::string& subject,
                    const std::string& body, std::size_t size) {
  TMsgForm m = Echo(area, from, subject, 7, 10, body + "Fill \r");
  const std::size_t base = MessageBytes(m).size();
  if (base < size) {
    m = Echo(area, from, subject, 7, 10, body + "Fill " + std::string(size - base, 'x') + "\r");
  }
  return m;
}

// The body as the program cuts it: behind the head lines (area line and kludges at the start)
// and before the first tear line, origin, SEEN-BY or kludge line that follows.
std::string BodyOf(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\x01' || text.compare(pos, 5, "AREA:") == 0)) {
    pos = text.find('\r', pos) + 1;
  }
  std::size_t end = text.find(TearAndOrigin, pos);
  if (end == std::string::npos) end = text.size();
  return text.substr(pos, end - pos);
}

// The body slice of one stored part: between the split kludge line and the tail lines, without
// the one CR that ends every slice. Empty, with a reason in `why`, when the part is not built so.
std::string SliceOf(const std::string& text, bool echomail, std::string& why) {
  const std::size_t kludge = text.find("\x01SPLIT: ");
  if (kludge == std::string::npos) {
    why = "no split kludge";
    return "";
  }
  const std::size_t start = text.find('\r', kludge) + 1;
  std::string rest = text.substr(start);
  // Kludges and SEEN-BY that the tosser keeps or adds behind the text.
  while (!rest.empty()) {
    const std::size_t lineStart = rest.find_last_of('\r', rest.size() - 2);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string line = rest.substr(from);
    if (!line.starts_with('\x01') && !line.starts_with("SEEN-BY:")) break;
    rest.erase(from);
  }
  if (echomail) {
    if (!rest.ends_with(TearAndOrigin)) {
      why = "no tear line and origin at the end";
      return "";
    }
    rest.erase(rest.size() - TearAndOrigin.size());
  }
  if (!rest.ends_with('\r')) {
    why = "slice without its closing CR";
    return "";
  }
  rest.pop_back();
  return rest;
}

// The split kludge line of a stored part, without its CR; empty when there is none.
std::string SplitKludgeOf(const std::string& text) {
  const std::size_t kludge = text.find("\x01SPLIT: ");
  if (kludge == std::string::npos) return "";
  return text.substr(kludge, text.find('\r', kludge) - kludge);
}

std::string TwoDigits(int number) { return (number < 10 ? "0" : "") + std::to_string(number); }

// Where two texts first differ, for a readable failure on 20 KB bodies.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "equal";
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + ": \"" + a.substr(at, 40) +
         "\" vs \"" + b.substr(at, 40) + "\"";
}

TEST_F(TossThroughCrashmail, SplitPartsArriveInTheirAreaAndJoinUpToTheBody) {
  // Below, exactly at and above the split size (that one with a subject that leaves no room
  // for the part prefix), one message of about 20 KB with a line longer than a part can carry,
  // and a big netmail that has no tail lines at all. The split messages have senders of their
  // own: that is how their parts are found.
  const TMsgForm below =
      EchoOfSize("SPLIT.ONE", "Bea Below", "Just below", BodyLines("Below", 5), SplitSize - 1);
  const TMsgForm at =
      EchoOfSize("SPLIT.ONE", "Sam Size", "Exactly at", BodyLines("At", 5), SplitSize);
  const TMsgForm small = Echo("SPLIT.TWO", "Tim Tiny", "Small one", 3, 9, "Token SMALL\r");
  const TMsgForm above =
      Echo("SPLIT.TWO", "Ulla Upper",
           "Somewhat above the split size, and a subject that nearly fills it", 4, 9,
           BodyLines("Above", 100));
  const TMsgForm big =
      Echo("SPLIT.THREE", "Berta Big", "The big one", 5, 9,
           BodyLines("Big", 150) + "Long " + std::string(5000, 'L') + "\r" +
               "Umlaute \x84\x94\x81\x8E\x99\x9A\xE1 in the middle\r" + BodyLines("Tail", 120));
  const TMsgForm bigNetmail =
      Netmail("Nora Net", "Sysop", "Long netmail", BodyLines("Net", 150));
  ASSERT_EQ(SplitSize - 1, MessageBytes(below).size());
  ASSERT_EQ(SplitSize, MessageBytes(at).size());
  ASSERT_GT(MessageBytes(big).size(), 20000u);
  ASSERT_GT(above.Subject.size() + std::string("[1 of 2] ").size(), 71u);

  const std::vector<TInPacket> inbound = {
      {"0000A001.PKT", GroupA(), {below, big, small}},
      {"0000A002.PKT", GroupA(), {above, at}},
      {"0000B001.PKT", GroupB(), {bigNetmail}},
  };
  TTempDir dir;
  const std::vector<std::string> packets =
      SortPackets(dir, inbound, {"/SS" + std::to_string(SplitSize)});
  TTosser tosser({"SPLIT.ONE", "SPLIT.TWO", "SPLIT.THREE"});
  ASSERT_TRUE(tosser.Ready());
  ASSERT_TRUE(tosser.Toss(packets)) << tosser.Output();
  EXPECT_THAT(tosser.Inbound(), ::testing::IsEmpty()) << tosser.Output();
  const std::vector<TStoredMsg> stored = tosser.Messages();

  // Messages below the split size arrive whole, with their own subject.
  for (const TMsgForm* m : {&below, &small}) {
    SCOPED_TRACE(m->Subject);
    EXPECT_EQ(1, std::count_if(stored.begin(), stored.end(), [&](const TStoredMsg& s) {
                return Describe(s) == Describe(*m);
              })) << tosser.Output();
  }

  // Every other message arrives as parts "[i of n] subject" in its area, i from 1 to n once
  // each, and their slices laid end to end give back its body.
  std::size_t partsSeen = 0;
  std::vector<std::string> echoIdentities;
  for (const TMsgForm* m : {&at, &above, &big, &bigNetmail}) {
    SCOPED_TRACE(m->Subject);
    std::map<int, const TStoredMsg*> parts;
    int partCount = 0;
    for (const TStoredMsg& s : stored) {
      int i = 0;
      int n = 0;
      int used = 0;
      if (s.From != m->From) continue;
      if (std::sscanf(s.Subject.c_str(), "[%d of %d] %n", &i, &n, &used) != 2 || used == 0) {
        ADD_FAILURE() << "not a part: " << s.Subject;
        continue;
      }
      // A reader takes subjects of up to 71 characters: the prefix goes first, and as much of
      // the subject as still fits.
      EXPECT_EQ(("[" + std::to_string(i) + " of " + std::to_string(n) + "] " + m->Subject)
                    .substr(0, 71),
                s.Subject);
      EXPECT_EQ(AreaOf(*m), s.Area) << s.Subject;
      EXPECT_EQ(m->To, s.To) << s.Subject;
      EXPECT_EQ(m->DateTime, s.Date) << s.Subject;
      EXPECT_TRUE(parts.emplace(i, &s).second) << "part " << i << " came twice";
      if (partCount == 0) partCount = n;
      EXPECT_EQ(partCount, n) << s.Subject;
      ++partsSeen;
    }
    ASSERT_GE(partCount, 1) << "no part arrived\n" << tosser.Output();
    // Each part carries at most the split size of head, tail and body bytes.
    const std::string body = BodyOf(m->Text);
    EXPECT_GE(static_cast<std::size_t>(partCount) * SplitSize, body.size());
    ASSERT_EQ(static_cast<std::size_t>(partCount), parts.size());
    EXPECT_EQ(1, parts.begin()->first);
    // A reader that joins parts keys them on the split kludge: the same message identity in
    // every part (date of the run, destination, number in its batch), then "ii/nn".
    std::string identity;
    std::string joined;
    for (const auto& [i, part] : parts) {
      const std::string kludge = SplitKludgeOf(part->Text);
      const std::string count = " " + TwoDigits(i) + "/" + TwoDigits(partCount) + " +++++++++++";
      EXPECT_TRUE(kludge.starts_with("\x01SPLIT: 01 Dec 98 14:30:20 @240/6 ")) << kludge;
      EXPECT_TRUE(kludge.ends_with(count)) << kludge;
      if (identity.empty()) identity = kludge.substr(0, kludge.size() - count.size());
      EXPECT_EQ(identity, kludge.substr(0, kludge.size() - count.size()));
      std::string why;
      joined += SliceOf(part->Text, AreaOf(*m) != "NETMAIL", why);
      EXPECT_EQ("", why) << "part " << i << ": " << part->Text.substr(0, 300);
    }
    EXPECT_TRUE(joined == body) << FirstDifference(body, joined);
    if (AreaOf(*m) != "NETMAIL") echoIdentities.push_back(identity);
  }
  // The split echomail came in one batch: each has an identity of its own.
  std::sort(echoIdentities.begin(), echoIdentities.end());
  EXPECT_EQ(echoIdentities.end(), std::adjacent_find(echoIdentities.begin(), echoIdentities.end()));
  EXPECT_EQ(2 + partsSeen, stored.size()) << tosser.Output();
}

}  // namespace
}  // namespace korvant::testing
