// The whole sort run seen from outside: packets in an inbound directory, the real program, and
// what it leaves behind - new packets, old packets, console, log and exit status.
//
// Expected packets are built here from the input bytes and the ordering rules (area tag first as
// a field of its own, then date and/or subject), never from the program's own code. After every
// run on bad input the check ExpectNothingLost makes sure that no message vanished and none was
// doubled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using pktgen::THeaderForm;
using pktgen::TMsgForm;

// Ends in two line feeds, so an empty line follows the asterisks. The tests that compare the whole
// console put this text in front of their expected lines; one changed blank here fails all of
// them.
const std::string Banner = "KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName() + "\n" + std::string(60, '*') + "\n\n";

// The fixed clock of RunProgram, 1998-12-01 14:30:20, packed like a DOS file time: the number of
// the first new packet.
constexpr std::uint32_t PackedClock =
    (1998u - 1980u) << 25 | 12u << 21 | 1u << 16 | 14u << 11 | 30u << 5 | 20u / 2;

// "258173CA.PKT" for k = 0, the k-th number after it otherwise.
std::string NewName(std::uint32_t k, const std::string& ext = ".PKT") {
  // Eight hex digits and the NUL take nine bytes, so the buffer has room to spare. The fixed width
  // also makes the order of names the order of numbers: k = 1 gives "258173CB.PKT", which sorts
  // right after "258173CA.PKT".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", PackedClock + k);
  return buf + ext;
}

// The entries of a directory; the lock files of a run are gone once it has ended.
std::vector<std::string> Files(const std::string& dir) { return ListDir(dir); }

// The size test must come first. With a tail longer than the text the subtraction would wrap
// round, and compare throws when its start lies behind the end.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts overlapping places too, since the search goes on one character behind the last find: "aa"
// stands twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Messages and the order they must come out in.

struct TWhen {
  // An aggregate filled in the order year, month, day, so {1998, 11, 5, 10, 0, 0} is the fifth of
  // November at ten. Tests whose message is not meant to be read pass {} and get zeros.
  int Year, Month, Day, Hour, Minute, Second;   // Month 1..12
};

// The generator takes the day first and the year third, the reverse of the fields of TWhen.
// Handing the fields over in their own order would compile and build wrong dates.
std::string FidoDateOf(TWhen w) {
  return pktgen::FidoDate(w.Day, w.Month, w.Year, w.Hour, w.Minute, w.Second);
}

// An echomail message; `tag` makes its bytes unique (MSGID and body).
TMsgForm Echo(const std::string& area, const std::string& subject, TWhen when,
              const std::string& tag) {
  // The tag goes into the sender, the body and the MSGID, but not into area, subject or date. Two
  // messages can therefore have equal sort keys and still be told apart by their bytes, which the
  // tests on stable order and on lost messages need. Within a test each tag must be used once per
  // area and subject.
  TMsgForm m;
  m.Subject = subject;
  m.DateTime = FidoDateOf(when);
  m.From = "Sender " + tag;
  m.Text = pktgen::EchoText(area, "Text " + tag + "\r", "2:240/5 " + tag);
  return m;
}

TMsgForm Netmail(const std::string& subject, TWhen when, const std::string& tag) {
  TMsgForm m;
  m.To = "Sysop";
  m.Subject = subject;
  m.DateTime = FidoDateOf(when);
  m.Text = "\x01INTL 2:240/6 2:240/5\rNetmail " + tag + "\r";
  return m;
}

// An echomail message of exactly `size` packed bytes, type word to the NUL of the text.
TMsgForm Sized(std::size_t size, const std::string& subject, const std::string& tag) {
  // Area and date are the same for every message made here, so under the order SUBTIME only the
  // subject, and after it the arrival, decides its place.
  TMsgForm m = Echo("SIZED", subject, {1998, 11, 20, 12, 0, 0}, tag);
  // The message is packed once without filling to learn its length, then the text grows by one dot
  // per missing byte: with a base of 120 bytes and a size of 300 it gets 180 dots. A size below
  // the base leaves the message longer than asked, so callers must ask for enough.
  const std::size_t base = pktgen::MessageBytes(m).size();
  if (size > base) m.Text += std::string(size - base, '.');
  return m;
}

// The packed form is the identity of a message throughout these tests: expected and found messages
// are compared as these strings, so a single changed byte counts as another message.
std::string Bytes(const TMsgForm& m) { return pktgen::MessageBytes(m); }

std::vector<std::string> AllBytes(const std::vector<TMsgForm>& msgs) {
  std::vector<std::string> out;
  for (const TMsgForm& m : msgs) out.push_back(Bytes(m));
  return out;
}

// Adds up messages alone, without packet header and terminator. That is the figure the program
// prints as "Bytes", and added to the header length it gives the offset of the message that comes
// next.
std::int64_t SizeOf(const std::vector<TMsgForm>& msgs) {
  std::int64_t n = 0;
  for (const TMsgForm& m : msgs) n += static_cast<std::int64_t>(Bytes(m).size());
  return n;
}

// Touches a to z and nothing else, whatever the locale, so bytes above 0x7F such as umlauts stay
// as they are and compare by their raw value.
std::string Upper(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// What decides within one area; the area itself stands before each of these. SubTime is also what
// the tests expect of a run that is given no /S switch.
enum class TOrder { NoSort, Time, Subject, TimeSub, SubTime };

// The tag of the first line "AREA:...", upper-cased; a netmail has the single NUL.
std::string AreaKeyOf(const TMsgForm& m) {
  // Searching backwards from position 0 can match at the very start only, so this is a test for a
  // prefix: an AREA line further down does not make echomail. The single NUL sorts netmail in
  // front of areas whose tag begins with a printable character.
  if (m.Text.rfind("AREA:", 0) != 0) return std::string(1, '\0');
  // Five is the length of "AREA:". In "AREA:abc\r" the line ends at 8, so 8 - 5 = 3 characters are
  // taken and the key is "ABC". Tags that agree in their first 50 bytes count as one area.
  return Upper(m.Text.substr(5, m.Text.find('\r') - 5)).substr(0, 50);
}

// The subject with its NUL, upper-cased, without one leading reply marker and the blanks behind.
std::string SubjectKeyOf(const TMsgForm& m) {
  // The NUL belongs to the key because a date may follow it. Subjects "AB" and "AB C" would
  // otherwise compare as "AB98..." against "AB C", where the 9 sorts behind the blank and puts the
  // shorter subject last.
  std::string s = Upper(m.Subject) + '\0';
  // The marker goes before the blanks, and just once: "Re: x" becomes "X", "Re: Re: x" becomes
  // "RE: X", and a subject with a blank in front of "Re:" keeps its marker.
  if (s.rfind("RE:", 0) == 0) s.erase(0, 3);
  while (!s.empty() && s[0] == ' ') s.erase(0, 1);
  // The cut comes after the stripping, so what a reply marker took up is filled from behind. The
  // 72 bytes include the NUL.
  return s.substr(0, 72);
}

// "DD Mon YY  HH:MM:SS" -> YYMMDDHHMMSS.
std::string DateKeyOf(const TMsgForm& m) {
  // Three letters a month, so the position found divided by three is the month counted from 0:
  // "Nov" stands at 30, and 30 / 3 + 1 = 11.
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string& d = m.DateTime;
  char month[3];
  std::snprintf(month, sizeof month, "%02d",
                static_cast<int>(months.find(d.substr(3, 3)) / 3 + 1));
  // The offsets fit the two blanks between year and hour. "05 Nov 98  10:00:00" gives
  // "981105100000". All parts have a fixed width with leading zeros, so comparing the strings
  // compares the times.
  return d.substr(7, 2) + month + d.substr(0, 2) + d.substr(11, 2) + d.substr(14, 2) +
         d.substr(17, 2);
}

// The part of the key behind the area. Joining two keys into one string works because the date has
// a fixed length and the subject normally ends in its NUL, so the first field cannot run into the
// second.
std::string TailOf(const TMsgForm& m, TOrder order) {
  switch (order) {
    // An empty tail makes all messages of an area equal, and the stable sort then leaves them as
    // they arrived.
    case TOrder::NoSort: return "";
    case TOrder::Time: return DateKeyOf(m);
    case TOrder::Subject: return SubjectKeyOf(m);
    case TOrder::TimeSub: return DateKeyOf(m) + SubjectKeyOf(m);
    case TOrder::SubTime: return SubjectKeyOf(m) + DateKeyOf(m);
  }
  return "";
}

// The messages in the order of a batch: by area, then by the criterion; equal keys keep their
// order of arrival. std::string compares its bytes as unsigned values.
std::vector<TMsgForm> Sorted(std::vector<TMsgForm> arrival, TOrder order) {
  // The sort must be stable: with std::sort messages of equal keys could change places, and the
  // expected order of arrival would be lost.
  std::stable_sort(arrival.begin(), arrival.end(), [order](const TMsgForm& a, const TMsgForm& b) {
    const std::string areaA = AreaKeyOf(a), areaB = AreaKeyOf(b);
    // Area and tail are compared one after the other, never as one joined string. Joined, "ABCD"
    // with "AA FIRST" would sort before "ABC" with "MID", because D stands before M, and the areas
    // would mix.
    if (areaA != areaB) return areaA < areaB;
    return TailOf(a, order) < TailOf(b, order);
  });
  return arrival;
}

// The first list stays in front, so passing the messages of two packets in the order they are read
// gives the order of arrival that Sorted starts from.
template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Takes the half-open range from up to but without to. An end behind the list is cut back, so 200
// to 300 of 250 messages gives the last 50; the start is not checked and must lie within the list.
std::vector<TMsgForm> Slice(const std::vector<TMsgForm>& v, std::size_t from, std::size_t to) {
  return std::vector<TMsgForm>(v.begin() + static_cast<std::ptrdiff_t>(from),
                               v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size())));
}

// The header of a new packet: an input header with the clock's date and time put in.
std::string StampedHeader(const THeaderForm& input) {
  // Six words from offset 4 to 15 are replaced; password, product, addresses and the rest stay
  // those of the input. The numbers repeat the fixed clock by hand, so whoever moves that clock
  // must change them together with PackedClock.
  std::string h = pktgen::HeaderBytes(input);
  pktgen::PutLE16(h, 4, 1998);
  pktgen::PutLE16(h, 6, 11);   // December, counted from 0
  pktgen::PutLE16(h, 8, 1);
  pktgen::PutLE16(h, 10, 14);
  pktgen::PutLE16(h, 12, 30);
  pktgen::PutLE16(h, 14, 20);
  return h;
}

// The header must be that of the packet read last among those in the batch, and the messages must
// already be in their expected order. The two NULs at the end stand where the type word of another
// message would begin and mark the end of the packet.
std::string ExpectedPacket(const THeaderForm& lastInput, const std::vector<TMsgForm>& inOrder) {
  std::string bytes = StampedHeader(lastInput);
  for (const TMsgForm& m : inOrder) bytes += Bytes(m);
  return bytes + std::string(2, '\0');
}

// Two decimals, as in the result line of the program: 3 messages in 0.01 seconds give "300.00".
std::string Rate(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// An inbound and an outbound directory of a test's own, and the program run on them.

struct TInput {
  std::string Name, Bytes;
};

// Holds a new packet both raw and parsed: the raw bytes for comparing files whole, the parsed form
// for counting and naming its messages.
struct TOutput {
  std::string Name, Bytes;
  TParsedPkt Pkt;
};

// One object stands for one run: a test adds its packets, starts the program and then reads the
// outbound, the log and the renamed inputs through it. Both directory names end in a slash, so a
// file name can be appended directly. Files written past Add, straight into In(), are unknown to
// ExpectNothingLost.
class TMailDirs {
 public:
  TMailDirs() {
    fs::create_directory(In());
    fs::create_directory(Out());
  }

  std::string Root() const { return Dir_.Path(); }
  std::string In() const { return Dir_ / "in/"; }
  std::string Out() const { return Dir_ / "out/"; }

  // An input packet; it takes part in the check that nothing is lost.
  std::string Add(const std::string& name, const std::string& bytes) {
    // Written and remembered together, since ExpectNothingLost later compares the file with the
    // bytes noted here. They are returned so that a test can also hold them against the renamed
    // file.
    pktgen::WriteFile(In() + name, bytes);
    Inputs_.push_back({name, bytes});
    return bytes;
  }
  std::string Add(const std::string& name, const THeaderForm& header,
                  const std::vector<TMsgForm>& msgs) {
    // Packs a well-formed packet. Cut or otherwise broken packets must go through the overload
    // that takes finished bytes.
    return Add(name, pktgen::PacketBytes(header, msgs));
  }

  TRunResult Run(std::vector<std::string> args = {}) const {
    // Goes in front of the test's own switches; RunWithout then puts /C before these. The program
    // thus sees configuration, inbound, outbound, and the arguments of the test last.
    args.insert(args.begin(), {"/I" + In(), "/O" + Out()});
    return RunWithout(args);
  }
  // Without the inbound and outbound switches. An empty configuration file of the test's own
  // keeps a node's configuration out.
  TRunResult RunWithout(std::vector<std::string> args) const {
    // Written anew before each run. The file therefore shows up in listings of the root directory,
    // and its name in the log from level 2 on.
    pktgen::WriteFile(Config(), "");
    args.insert(args.begin(), "/C" + Config());
    return RunProgram(Root(), args);
  }
  std::string Config() const { return Dir_ / "test.cfg"; }

  // The log is looked for in the root directory, which is also the directory handed to RunProgram.
  std::string LogText() const { return pktgen::ReadFile(Dir_ / "KORVANT.LOG"); }
  std::vector<std::string> Log() const { return LogEntries(LogText()); }
  std::string InFile(const std::string& name) const { return pktgen::ReadFile(In() + name); }

  // The new packets (".PKT" in the outbound), by name.
  std::vector<TOutput> Outputs() const {
    // Looks at names ending in a capital ".PKT". A temporary ".$KT" left behind is passed over
    // here, so a test that wants to rule one out has to list the directory with Files.
    std::vector<TOutput> result;
    for (const std::string& name : Files(Out())) {
      if (!EndsWith(name, ".PKT")) continue;
      TOutput o{name, pktgen::ReadFile(Out() + name), {}};
      o.Pkt = ParsePacket(o.Bytes);
      result.push_back(std::move(o));
    }
    return result;
  }

  // Runs all packets together, in order of name and then of place in the packet. Where one packet
  // ends and the next begins is lost; OutputCounts gives those borders.
  std::vector<std::string> OutputMessages() const {
    std::vector<std::string> all;
    for (const TOutput& o : Outputs()) {
      for (const TParsedMsg& m : o.Pkt.Messages) all.push_back(m.Bytes);
    }
    return all;
  }

  std::vector<std::size_t> OutputCounts() const {
    std::vector<std::size_t> counts;
    for (const TOutput& o : Outputs()) counts.push_back(o.Pkt.Messages.size());
    return counts;
  }

  // Every message of every input packet is either in exactly one new packet - and then its old
  // packet is no longer under its old name, where the next run would read it again - or its
  // input bytes are still in the inbound, under the old name or as NAME.PK$ / NAME.n.PK$.
  // No new packet holds a message that no input had.
  void ExpectNothingLost() const {
    // Messages are counted by their bytes, so it does not matter which new packet holds one or at
    // which place.
    std::map<std::string, int> inOutputs;
    for (const std::string& bytes : OutputMessages()) ++inOutputs[bytes];
    std::map<std::string, int> inInputs;
    const std::vector<std::string> inNames = Files(In());
    for (const TInput& input : Inputs_) {
      SCOPED_TRACE("input " + input.Name);
      // Cuts at the last dot, so "B.PKT" gives "B" and the extension may be written in any case.
      const std::string stem = input.Name.substr(0, input.Name.rfind('.'));
      const bool inPlace = fs::exists(In() + input.Name);
      if (inPlace) {
        EXPECT_EQ(input.Bytes, InFile(input.Name)) << "an old packet was changed";
      }
      bool kept = inPlace;
      for (const std::string& name : inNames) {
        // Name and content must both fit. A file that already stood under the .PK$ name before the
        // run has other bytes and so does not pass for the old packet.
        if (IsKeptName(name, stem) && InFile(name) == input.Bytes) kept = true;
      }
      // The input is parsed from the remembered bytes, not from the disk, so this works for
      // packets that were renamed or deleted. For a broken packet it covers the messages the
      // parser gets out of it.
      for (const TParsedMsg& m : ParsePacket(input.Bytes).Messages) {
        ++inInputs[m.Bytes];
        const int copies = inOutputs.count(m.Bytes) ? inOutputs.at(m.Bytes) : 0;
        EXPECT_LE(copies, 1) << "a message is in more than one new packet";
        if (copies == 0) {
          // Applies to mail that was left alone on purpose as well: point mail in place, or a
          // message behind the point where reading stopped, is kept because its packet still
          // exists byte for byte.
          EXPECT_TRUE(kept) << "a message is in no new packet, and its old packet is gone";
        } else {
          // Whether a renamed copy exists is not asked here: with /D the old packet may be gone
          // for good once its messages are written.
          EXPECT_FALSE(inPlace) << "a message was written, but its old packet is still a .PKT";
        }
      }
    }
    // With the same message in two inputs, two copies in the outbound would be right and one copy
    // could hide a loss, so the counts above would prove nothing. That is why each message needs
    // its own tag.
    for (const auto& [bytes, n] : inInputs) ASSERT_EQ(1, n) << "test inputs must be unique";
    // Also catches a changed message: its altered bytes are found in no input, while the original
    // is reported as missing by the loop above.
    for (const auto& [bytes, n] : inOutputs) {
      EXPECT_EQ(1u, inInputs.count(bytes)) << "a new packet holds a message of no input";
    }
  }

 private:
  static bool IsKeptName(const std::string& name, const std::string& stem) {
    // Must be tested before the numbered form. The plain name also begins with the stem and a dot
    // and ends in ".PK$", and the length worked out below would then fall under zero and wrap.
    if (name == stem + ".PK$") return true;
    if (name.rfind(stem + ".", 0) != 0 || !EndsWith(name, ".PK$")) return false;
    // The 5 is the dot behind the stem and the four characters of ".PK$". For "OLD.1.PK$" and stem
    // "OLD" that is 9 - 3 - 5 = 1 character from position 4, the "1".
    const std::string number = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
    // all_of is true for an empty range, so without the first test "OLD..PK$" would pass as a
    // numbered name.
    return !number.empty() && std::all_of(number.begin(), number.end(),
                                          [](char ch) { return ch >= '0' && ch <= '9'; });
  }

  TTempDir Dir_;
  std::vector<TInput> Inputs_;
};

// With the default nodes each call gives the same addresses and thus the same group; another node
// number opens a new group. The form's 2+ flag is left at its default, and Plain turns it off.
THeaderForm TwoPlus(std::uint16_t origNode = 5, std::uint16_t destNode = 6) {
  THeaderForm h;
  h.Orig = {2, 240, origNode, 0};
  h.Dest = {2, 240, destNode, 0};
  // ConsoleAndLogAtEachLogLevel spells out the product name the program prints for this code, so
  // the two must be changed together.
  h.ProdCodeLo = 0x0C;
  return h;
}

THeaderForm Plain(std::uint16_t origNode = 5, std::uint16_t destNode = 6) {
  // Differs from TwoPlus in the flag alone, so a test can show that the kind of header is enough
  // to separate two groups. Called with equal nodes it gives what the program takes for point
  // mail.
  THeaderForm h = TwoPlus(origNode, destNode);
  h.TwoPlus = false;
  return h;
}

// Numbered messages whose subjects already stand in sort order.
std::vector<TMsgForm> SizedRun(std::size_t count, std::size_t size, const std::string& prefix) {
  // Since arrival and sort order agree, tests can compare the output with the list as it is. The
  // prefix keeps the tags of two packets in one test apart; the subjects start from S00000 in
  // each, so merged packets interleave.
  std::vector<TMsgForm> msgs;
  for (std::size_t i = 0; i < count; ++i) {
    char subject[32];
    // The leading zeros make text order equal to number order: without them S10 would sort before
    // S9. Five digits carry this up to 99999.
    std::snprintf(subject, sizeof subject, "S%05zu", i);
    msgs.push_back(Sized(size, subject, prefix + std::to_string(i)));
  }
  return msgs;
}

// ---------------------------------------------------------------------------------------------
// Merging and grouping

TEST(SortRunMerge, TwoPacketsOfAGroupBecomeOnePacketByteForByte) {
  TMailDirs dirs;
  // The two headers agree in addresses and in kind but in little else. They must still form one
  // group, and the new packet has to take password, product, revision and the other fields from
  // the second.
  THeaderForm first = TwoPlus();
  first.Password = "ONE";
  first.Year = 1997, first.Month = 2, first.Day = 3, first.Hour = 4, first.Minute = 5;
  THeaderForm last = TwoPlus();
  last.Password = "TWO";
  last.ProdCodeLo = 0x1A, last.ProdCodeHi = 0x01, last.RevMajor = 2, last.RevMinor = 7;
  last.AuxNet = 999;
  last.Year = 1998, last.Month = 10, last.Day = 30, last.Hour = 23, last.Second = 58;

  const std::vector<TMsgForm> a = {Echo("AREA1", "Delta", {1998, 11, 1, 1, 0, 0}, "a1"),
                                   Echo("AREA1", "Bravo", {1998, 11, 2, 1, 0, 0}, "a2")};
  const std::vector<TMsgForm> b = {Echo("AREA1", "Charlie", {1998, 11, 3, 1, 0, 0}, "b1"),
                                   Echo("AREA1", "Alpha", {1998, 11, 4, 1, 0, 0}, "b2")};
  const std::string bytesB = dirs.Add("B.PKT", last, b);   // B sorts after A: its header counts
  const std::string bytesA = dirs.Add("A.PKT", first, a);

  TRunResult run = dirs.Run();

  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  ASSERT_THAT(Files(dirs.Out()), ElementsAre(NewName(0)));
  // By subject: Alpha, Bravo, Charlie, Delta, taken in turn from both packets. By date the order
  // would be Delta, Bravo, Charlie, Alpha, so the expected packet also shows that the subject
  // comes before the time.
  const std::vector<TMsgForm> order = {b[1], a[1], b[0], a[0]};
  EXPECT_EQ(ExpectedPacket(last, order), pktgen::ReadFile(dirs.Out() + NewName(0)));
  // The line names the temporary file, because the packet gets its .PKT name later in the run, and
  // the directory above already shows the final one. The byte figure leaves out header and
  // terminator.
  EXPECT_THAT(run.Console, HasSubstr("Geschrieben 258173CA.$KT: 4 Msgs " +
                                     std::to_string(SizeOf(order)) + " Bytes\n"));
  EXPECT_THAT(Files(dirs.In()), ElementsAre("A.PK$", "B.PK$"));
  EXPECT_EQ(bytesA, dirs.InFile("A.PK$"));
  EXPECT_EQ(bytesB, dirs.InFile("B.PK$"));
  dirs.ExpectNothingLost();
}

TEST(SortRunMerge, GroupsAreNeverMergedAndAPlainHeaderIsAGroupOfItsOwn) {
  TMailDirs dirs;
  // Same addresses, 2+ and plain header: two groups. Node 7: a third.
  const THeaderForm g1 = TwoPlus(5, 6), g2 = Plain(5, 6), g3 = TwoPlus(7, 6);
  // Zulu arrives before Alpha in each packet, so none is in order beforehand. Area and subjects
  // are alike in all groups; messages merged across a group would slip in unnoticed but for the
  // tag.
  auto msgs = [](const std::string& tag) {
    return std::vector<TMsgForm>{Echo("SAME", "Zulu " + tag, {1998, 11, 1, 0, 0, 0}, tag + "z"),
                                 Echo("SAME", "Alpha " + tag, {1998, 11, 1, 0, 0, 0}, tag + "a")};
  };
  const auto p1 = msgs("p1"), p2 = msgs("p2"), p3 = msgs("p3"), p4 = msgs("p4"), p5 = msgs("p5");
  // The packets of the first two groups alternate by name, so joining neighbours is not enough: P1
  // has to find P3 and P2 has to find P4.
  dirs.Add("P1.PKT", g1, p1);
  dirs.Add("P2.PKT", g2, p2);
  dirs.Add("P3.PKT", g1, p3);
  dirs.Add("P4.PKT", g2, p4);
  dirs.Add("P5.PKT", g3, p5);

  TRunResult run = dirs.Run();

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  // The list is ordered by group key: 2+ 5->6, then plain 5->6, then 2+ 7->6.
  ASSERT_THAT(Files(dirs.Out()), ElementsAre(NewName(0), NewName(1), NewName(2)));
  // Equal first words are ordered by what follows: Alpha p1, Alpha p3, Zulu p1, Zulu p3. P1 and P3
  // have identical headers, so it does not show here which of them was used.
  EXPECT_EQ(ExpectedPacket(g1, Sorted(Concat(p1, p3), TOrder::SubTime)),
            pktgen::ReadFile(dirs.Out() + NewName(0)));
  EXPECT_EQ(ExpectedPacket(g2, Sorted(Concat(p2, p4), TOrder::SubTime)),
            pktgen::ReadFile(dirs.Out() + NewName(1)));
  EXPECT_EQ(ExpectedPacket(g3, Sorted(p5, TOrder::SubTime)),
            pktgen::ReadFile(dirs.Out() + NewName(2)));
  dirs.ExpectNothingLost();
}

// ---------------------------------------------------------------------------------------------
// Sort criteria

struct TCriterion {
  // The text behind /S, which is also the name of the test case. Googletest allows letters, digits
  // and underscores there, so a switch with other characters would need a name of its own.
  const char* Switch;
  TOrder Order;
};

class SortRunCriterion : public ::testing::TestWithParam<TCriterion> {};

TEST_P(SortRunCriterion, OrdersByAreaFirstThenByTheCriterion) {
  // ABC and ABCD: a tag that begins another must not interleave with it under any criterion.
  const std::vector<TMsgForm> a = {
      Echo("ABC", "ZZ top", {1998, 11, 5, 10, 0, 0}, "1"),
      Echo("ABCD", "AA first", {1998, 11, 3, 10, 0, 0}, "2"),
      Netmail("Netmail", {1998, 11, 9, 10, 0, 0}, "3"),
      Echo("ABC", "Re: x", {1998, 11, 2, 10, 0, 0}, "4"),
      Echo("abc", "x", {1998, 11, 7, 10, 0, 0}, "5"),   // lower-case tag: the same area
  };
  const std::vector<TMsgForm> b = {
      Echo("ABC", "Mid", {1998, 11, 2, 10, 0, 0}, "6"),
      Echo("ABCD", "Zulu", {1998, 11, 1, 10, 0, 0}, "7"),
      Echo("ABC", "x", {1998, 11, 2, 10, 0, 0}, "8"),        // equal to message 4 in every key
      Echo("ABC", "ZZ top", {1998, 11, 1, 10, 0, 0}, "9"),
  };
  const std::vector<TMsgForm> arrival = Concat(a, b);
  // Numbering the messages 1 to 9 as they arrive, message 3 as netmail is first each time. Area
  // ABC then follows as 1 4 5 6 8 9 for NOSORT, 9 4 6 8 1 5 for TIME, 6 4 5 8 1 9 for SUBJECT, 9 6
  // 4 8 1 5 for TIMESUB and 6 4 8 5 9 1 for SUBTIME. Area ABCD ends the list with 7 2 where the
  // date leads and 2 7 otherwise.
  const std::vector<std::string> expected = AllBytes(Sorted(arrival, GetParam().Order));
  // The data must tell the criteria apart, or a criterion could be ignored unnoticed.
  for (TOrder other : {TOrder::NoSort, TOrder::Time, TOrder::Subject, TOrder::TimeSub,
                       TOrder::SubTime}) {
    if (other != GetParam().Order) {
      // Holds for the test data alone, before the program runs. Whoever changes a subject or date
      // above and makes two criteria agree is stopped here.
      ASSERT_NE(expected, AllBytes(Sorted(arrival, other)));
    }
  }

  TMailDirs dirs;
  dirs.Add("A.PKT", TwoPlus(), a);
  dirs.Add("B.PKT", TwoPlus(), b);
  // With /PC0 there is no limit on messages per packet, so the whole batch lands in one file; the
  // last check of this test confirms it.
  TRunResult run = dirs.Run({std::string("/S") + GetParam().Switch, "/PC0"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(dirs.OutputMessages(), ElementsAreArray(expected));
  EXPECT_EQ(1u, dirs.Outputs().size());
}

INSTANTIATE_TEST_SUITE_P(All, SortRunCriterion,
                         ::testing::Values(TCriterion{"NOSORT", TOrder::NoSort},
                                           TCriterion{"TIME", TOrder::Time},
                                           TCriterion{"SUBJECT", TOrder::Subject},
                                           TCriterion{"TIMESUB", TOrder::TimeSub},
                                           TCriterion{"SUBTIME", TOrder::SubTime}),
                         [](const auto& info) { return std::string(info.param.Switch); });

// ---------------------------------------------------------------------------------------------
// Batch limits

TEST(SortRunBatch, MaxMessageCountWritesBatchesOf100And100And50) {
  // Subjects in falling order, so that every batch visibly sorts on its own.
  std::vector<TMsgForm> all;
  for (int i = 0; i < 250; ++i) {
    // The subjects run from S1000 down to S751 and compare as text: in the first batch S1000 comes
    // before S901, because 1 sorts before 9. Sorted follows the same rule, so the expectation
    // needs no special case.
    all.push_back(Echo("AREA", "S" + std::to_string(1000 - i), {1998, 11, 1, 0, 0, 0},
                       std::to_string(i)));
  }
  TMailDirs dirs;
  // The passwords are the one difference between the headers. They do not split the group, but
  // they show afterwards from which input a new packet took its header.
  THeaderForm headerA = TwoPlus(), headerB = TwoPlus();
  headerA.Password = "AAA";
  headerB.Password = "BBB";
  dirs.Add("A.PKT", headerA, Slice(all, 0, 150));
  dirs.Add("B.PKT", headerB, Slice(all, 150, 250));

  TRunResult run = dirs.Run({"/MC100"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  ASSERT_THAT(Files(dirs.Out()), ElementsAre(NewName(0), NewName(1), NewName(2)));
  // A batch carries the header of the packet read last when it is written.
  const std::vector<TOutput> outputs = dirs.Outputs();
  // The first hundred messages come from A alone. The second batch takes 50 from A and 50 from B,
  // so B was read last when it was written, and the third holds the remaining 50 of B.
  EXPECT_EQ(StampedHeader(headerA), outputs[0].Pkt.Header);
  EXPECT_EQ(StampedHeader(headerB), outputs[1].Pkt.Header);
  EXPECT_EQ(StampedHeader(headerB), outputs[2].Pkt.Header);
  std::vector<std::string> expected;
  // Each hundred is sorted by itself. Sorting all 250 at once would put S751 near the front of the
  // first packet, which must not happen, as that message had not been read when the packet was
  // written.
  for (std::size_t from : {0u, 100u, 200u}) {
    for (const std::string& m : AllBytes(Sorted(Slice(all, from, from + 100), TOrder::SubTime)))
      expected.push_back(m);
  }
  EXPECT_THAT(dirs.OutputMessages(), ElementsAreArray(expected));
  EXPECT_THAT(dirs.OutputCounts(), ElementsAre(100u, 100u, 50u));
  // The read line counts the messages of the packet being read, not of the batch.
  EXPECT_THAT(run.Console, HasSubstr("\nGelesen A.PKT: 100 Msgs " +
                                     std::to_string(SizeOf(Slice(all, 0, 100))) + " Bytes\n"));
  EXPECT_THAT(run.Console, HasSubstr("\nGelesen B.PKT: 50 Msgs " +
                                     std::to_string(SizeOf(Slice(all, 150, 200))) + " Bytes\n"));
  // The line appears when a full batch interrupts the reading of a packet, here after message 100
  // and after message 200. The third batch ends together with B.PKT and adds none.
  EXPECT_EQ(2u, CountOf(run.Console, "Gelesen "));
  dirs.ExpectNothingLost();
}

TEST(SortRunBatch, AGroupThatEndsWithAFullBatchIsNoEmptyPacket) {
  TMailDirs dirs;
  dirs.Add("A.PKT", TwoPlus(), SizedRun(3, 300, "a"));
  dirs.Add("B.PKT", TwoPlus(), SizedRun(3, 300, "b"));

  // Three and three messages reach the limit of six exactly with the last message of the group, so
  // the batch is written and nothing is left over for the end of the group.
  TRunResult run = dirs.Run({"/MC6"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(dirs.OutputCounts(), ElementsAre(6u));
  // This is the message of a group without mail. It would show up here if the end of the group
  // started one more batch after the full one.
  EXPECT_THAT(run.Console, Not(HasSubstr("Leeres PKT")));
  dirs.ExpectNothingLost();
}

TEST(SortRunBatch, MaxMessageSizeWritesOutAtTheMessageThatReachesTheLimit) {
  TMailDirs dirs;
  dirs.Add("A.PKT", TwoPlus(), SizedRun(7, 300, "m"));   // 300, 600, 900, 1200: the 4th

  TRunResult run = dirs.Run({"/MS1"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  // /MS1 is 1024 bytes. After three messages the batch holds 900, with the fourth 1200, and that
  // message still belongs to it. The last three make 900 again and are written because the group
  // ends.
  EXPECT_THAT(dirs.OutputCounts(), ElementsAre(4u, 3u));
  EXPECT_THAT(run.Console, HasSubstr("\nGelesen A.PKT: 4 Msgs 1200 Bytes\n"));
  // One interruption only: the second batch stays below the limit and ends with the packet.
  EXPECT_EQ(1u, CountOf(run.Console, "Gelesen "));
  dirs.ExpectNothingLost();
}

TEST(SortRunBatch, ABatchIsWrittenOutAt16370Messages) {
  std::vector<TMsgForm> all;
  // Thirty messages more than the limit. The messages are as small as they can be, and the running
  // number as text keeps their bytes different while all sort keys are equal.
  for (int i = 0; i < 16400; ++i) {
    TMsgForm m;
    m.To = "a";
    m.From = "b";
    m.Subject = "T";
    m.Text = std::to_string(i);   // netmail, equal keys: the order of arrival stays
    all.push_back(m);
  }
  TMailDirs dirs;
  dirs.Add("A.PKT", TwoPlus(), all);

  TRunResult run = dirs.Run({"/PC0"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  // No /MC is given, so the border at 16370 is the program's own, and the 30 messages behind it
  // form a second batch.
  EXPECT_THAT(dirs.OutputCounts(), ElementsAre(16370u, 30u));
  EXPECT_THAT(run.Console, HasSubstr("\nGelesen A.PKT: 16370 Msgs " +
                                     std::to_string(SizeOf(Slice(all, 0, 16370))) + " Bytes\n"));
  // Compared with == inside EXPECT_TRUE, so a failure does not print thousands of messages. As all
  // keys are equal, the order must be that of arrival across both packets.
  EXPECT_TRUE(dirs.OutputMessages() == AllBytes(all));
}

// ---------------------------------------------------------------------------------------------
// Packet limits

TEST(SortRunPacket, MessageAndKilobyteLimitsPerNewPacket) {
  struct Case {
    std::vector<std::string> args;
    std::size_t msgs;   // of 300 bytes each
    std::vector<std::size_t> counts;
  };
  // The first two rows take the count limit exactly and one beyond: 1000 messages fill one packet,
  // the 1001st opens another. A limit of 0 means none.
  const Case cases[] = {
      {{"/PC1000"}, 1000, {1000}},
      {{"/PC1000"}, 1001, {1000, 1}},
      {{"/PC0", "/PS0"}, 1001, {1001}},
      {{"/PC0", "/PS1"}, 7, {4, 3}},       // 1200 bytes reach 1 KB with the 4th message
      {{"/PC0", "/PS1"}, 4, {4}},          // the last message begins no empty packet
      {{"/PC3", "/PS1"}, 7, {3, 3, 1}},    // the count is reached first
      {{"/PC5", "/PS1"}, 7, {4, 3}},       // the size is reached first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " with " + std::to_string(c.msgs));
    TMailDirs dirs;
    const std::vector<TMsgForm> msgs = SizedRun(c.msgs, 300, "p");
    dirs.Add("A.PKT", TwoPlus(), msgs);
    TRunResult run = dirs.Run(c.args);
    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    std::vector<std::string> names;
    // The packets of one batch take consecutive numbers from the clock on, in the order of their
    // messages.
    for (std::uint32_t k = 0; k < c.counts.size(); ++k) names.push_back(NewName(k));
    EXPECT_THAT(Files(dirs.Out()), ElementsAreArray(names));
    EXPECT_THAT(dirs.OutputCounts(), ElementsAreArray(c.counts));
    // The messages arrive sorted and form one batch, so the packets read one after the other must
    // give the input list again. Splitting may neither reorder nor repeat one at a border.
    EXPECT_TRUE(dirs.OutputMessages() == AllBytes(msgs));
    // Every packet of the batch starts from the same stamped header.
    for (const TOutput& o : dirs.Outputs()) EXPECT_EQ(StampedHeader(TwoPlus()), o.Pkt.Header);
  }
}

// ---------------------------------------------------------------------------------------------
// Point mail and unusable files

TEST(SortRunInput, PointMailIsLeftAloneUnlessPointMailIsSet) {
  for (bool pointMail : {false, true}) {
    SCOPED_TRACE(pointMail ? "POINTMAIL" : "without POINTMAIL");
    TMailDirs dirs;
    const std::vector<TMsgForm> normal = {Echo("AREA", "Normal", {1998, 11, 1, 0, 0, 0}, "n")};
    const std::vector<TMsgForm> point = {Echo("AREA", "Point", {1998, 11, 1, 0, 0, 0}, "p")};
    // A 2+ header between a node and its point has equal net and node too, but is no point mail.
    const std::vector<TMsgForm> twoPlus = {Echo("AREA", "TwoPlus", {1998, 11, 1, 0, 0, 0}, "t")};
    // The sender is point 1 of node 2:240/5 and the receiver the node itself. Net and node agree
    // on both sides as in point mail, but the 2+ header carries the point number that tells them
    // apart.
    THeaderForm toPoint = TwoPlus(5, 5);
    toPoint.Orig.Point = 1;
    dirs.Add("N.PKT", TwoPlus(), normal);
    // Equal net and node in a plain header, which cannot name a point: this is the packet the
    // program leaves alone without POINTMAIL.
    const std::string pointBytes = dirs.Add("P.PKT", Plain(5, 5), point);
    dirs.Add("T.PKT", toPoint, twoPlus);

    TRunResult run = dirs.Run(pointMail ? std::vector<std::string>{"POINTMAIL"}
                                        : std::vector<std::string>{});

    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    const std::vector<std::string> out = dirs.OutputMessages();
    EXPECT_EQ(1, std::count(out.begin(), out.end(), Bytes(normal[0])));
    EXPECT_EQ(1, std::count(out.begin(), out.end(), Bytes(twoPlus[0])));
    if (pointMail) {
      EXPECT_THAT(Files(dirs.In()), ElementsAre("N.PK$", "P.PK$", "T.PK$"));
      EXPECT_EQ(1, std::count(out.begin(), out.end(), Bytes(point[0])));
      EXPECT_EQ(3u, dirs.Outputs().size());   // three groups
    } else {
      EXPECT_THAT(Files(dirs.In()), ElementsAre("N.PK$", "P.PKT", "T.PK$"));
      EXPECT_EQ(pointBytes, dirs.InFile("P.PKT"));
      EXPECT_EQ(0, std::count(out.begin(), out.end(), Bytes(point[0])));
      // The count in this line comes after the choice: the point packet is left out of it and not
      // merely skipped during reading.
      EXPECT_THAT(run.Console, HasSubstr("Lese 2 PKT-Datei(en)\n"));
    }
    dirs.ExpectNothingLost();
  }
}

TEST(SortRunInput, UnusableFilesAreLeftUntouchedAndLowerCaseExtensionsAreFound) {
  TMailDirs dirs;
  const std::vector<TMsgForm> good = {Echo("AREA", "Good", {1998, 11, 1, 0, 0, 0}, "g")};
  const std::vector<TMsgForm> lower = {Echo("AREA", "Lower", {1998, 11, 1, 0, 0, 0}, "l")};
  dirs.Add("GOOD.PKT", TwoPlus(), good);
  dirs.Add("low.pkt", TwoPlus(), lower);

  // A faultless packet. Where it is used below, the name or the place is the one reason to pass it
  // over, so a program that went by content would give itself away with the subject "Hidden".
  const std::string valid = pktgen::PacketBytes(TwoPlus(), {Echo("AREA", "Hidden", {}, "h")});
  THeaderForm version1 = TwoPlus();
  version1.PktVer = 1;
  // One row for each way of being unusable: 57 bytes are one less than a packet header, the
  // version is wrong, the file is empty, the name begins with a dot, the extension is another or
  // there is none.
  const std::map<std::string, std::string> unusable = {
      {"SHORT.PKT", valid.substr(0, 57)},
      {"V1.PKT", pktgen::PacketBytes(version1, {Echo("AREA", "V1", {}, "v")})},
      {"ZERO.PKT", ""},
      {".hidden.pkt", valid},
      {"note.txt", valid},
      {"PKT", valid},
  };
  // Written past Add, because these files are checked one by one below and are not meant to take
  // part in the count of ExpectNothingLost.
  for (const auto& [name, bytes] : unusable) pktgen::WriteFile(dirs.In() + name, bytes);
  // A directory whose name fits the search, with a valid packet inside. The run must neither open
  // it as a file nor go down into it.
  fs::create_directory(dirs.In() + "D.PKT");
  pktgen::WriteFile(dirs.In() + "D.PKT/INNER.PKT", valid);

  // Run with /D so that a mistake shows: a file wrongly taken as read would now be deleted, while
  // a rename alone would be easier to miss.
  TRunResult run = dirs.Run({"/D"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("Lese 2 PKT-Datei(en)\n"));
  for (const auto& [name, bytes] : unusable) {
    EXPECT_EQ(bytes, dirs.InFile(name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(dirs.In() + "D.PKT"));
  EXPECT_EQ(valid, dirs.InFile("D.PKT/INNER.PKT"));
  // GOOD.PKT and low.pkt are gone, so both were taken. The listing is in byte order, with the dot
  // first and capitals before small letters.
  EXPECT_THAT(Files(dirs.In()),
              ElementsAre(".hidden.pkt", "D.PKT", "PKT", "SHORT.PKT", "V1.PKT", "ZERO.PKT",
                          "note.txt"));
  EXPECT_THAT(dirs.OutputMessages(), ElementsAre(Bytes(good[0]), Bytes(lower[0])));
  dirs.ExpectNothingLost();
}

// Root may write to a file of mode 0444, so there the program runs as "nobody" through setpriv.
// Without mode bits (Windows) there is no such run.
std::optional<TRunResult> RunWithoutPrivileges(const TMailDirs& dirs,
                                               const std::vector<std::string>& args,
                                               unsigned outMode = 0777) {
  // An empty result means that no run without privileges can be made on this machine. Callers must
  // check for it and skip the test; it does not stand for a failed run.
  if (!HasModeBits()) return std::nullopt;
  if (!IsSuperUser()) {
    // An ordinary user is bound by the mode bits anyway, so the outbound's mode is all that has to
    // change. It goes back to 0755 after the run so that the test can work in the directory again.
    SetMode(dirs.Out(), outMode);
    TRunResult run = dirs.Run(args);
    SetMode(dirs.Out(), 0755);
    return run;
  }
  if (!fs::exists("/usr/bin/setpriv")) return std::nullopt;
  // The copy lies in the test's own directory, which is opened to everyone below. User 65534 can
  // start it there even if the build directory is closed to others.
  const std::string bin = dirs.Root() + "korvant";
  const std::string wrapper = dirs.Root() + "as-nobody";
  fs::copy_file(ProgramPath(), bin);
  // With exec the shell gives way to the program, so its exit status reaches the test unchanged,
  // and the quoted "$@" hands over arguments with blanks in one piece.
  pktgen::WriteFile(wrapper, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 "
                             "--clear-groups " + bin + " \"$@\"\n");
  SetMode(wrapper, 0755);
  SetMode(bin, 0755);
  // The program now runs as a stranger to these directories. It must be able to create the log in
  // the root and to rename packets in the inbound, which on POSIX takes write access to the
  // directory, not to the file.
  for (const std::string& dir : {dirs.Root(), dirs.In()}) SetMode(dir, 0777);
  SetMode(dirs.Out(), outMode);
  // ProgramPath follows KORVANT_BIN, so pointing the variable at the wrapper makes RunProgram
  // start that instead. The old path is put back afterwards, or later tests in this process would
  // run a wrapper from a directory of this one.
  const std::string saved = ProgramPath();
  SetEnv("KORVANT_BIN", wrapper);
  TRunResult run = dirs.Run(args);
  SetEnv("KORVANT_BIN", saved);
  return run;
}

TEST(SortRunInput, AReadOnlyPacketIsReadAndRenamed) {
  TMailDirs dirs;
  const std::vector<TMsgForm> msgs = {Echo("AREA", "Read only", {1998, 11, 1, 0, 0, 0}, "r")};
  const std::string bytes = dirs.Add("RO.PKT", TwoPlus(), msgs);
  ASSERT_TRUE(MakeReadOnly(dirs.In() + "RO.PKT"));

  // Windows has no root: its read-only attribute binds every user, so the plain run shows it.
  const std::optional<TRunResult> run =
      HasModeBits() ? RunWithoutPrivileges(dirs, {}) : std::optional(dirs.Run({}));
  if (!run) GTEST_SKIP() << "running as root without setpriv: a mode of 0444 does not bind";

  ASSERT_EQ(0, run->ExitStatus) << run->Console << run->Errors;
  // The log belongs to whoever ran the program. Owner 0 would mean root, whom mode 0444 does not
  // hold back, and the test would pass without having tested anything.
  if (HasModeBits()) {
    ASSERT_NE(0u, FileOwner(dirs.Root() + "KORVANT.LOG"))
        << "the program ran as root: the mode proves nothing";
  }
  // Reading needs no write access to the packet, and the rename is a matter of the directory, so a
  // read-only packet goes the same way as others. Opening it for writing would fail here.
  EXPECT_THAT(Files(dirs.In()), ElementsAre("RO.PK$"));
  EXPECT_EQ(bytes, dirs.InFile("RO.PK$"));
  EXPECT_THAT(dirs.OutputMessages(), ElementsAre(Bytes(msgs[0])));
  dirs.ExpectNothingLost();
}

TEST(SortRunInput, AnUnreadablePacketIsLeftAloneAndTheOthersAreSorted) {
  TMailDirs dirs;
  const std::string secret =
      dirs.Add("NOREAD.PKT", TwoPlus(), {Echo("AREA", "Secret", {1998, 11, 1, 0, 0, 0}, "s")});
  const std::vector<TMsgForm> msgs = {Echo("AREA", "Open", {1998, 11, 1, 0, 0, 0}, "o")};
  // A plain header, so this packet is a group of its own and does not depend on the unreadable
  // one. Both names match the search, and access alone makes the difference.
  dirs.Add("OPEN.PKT", Plain(), msgs);
  ::chmod((dirs.In() + "NOREAD.PKT").c_str(), 0000);

  const std::optional<TRunResult> run = RunWithoutPrivileges(dirs, {});
  ::chmod((dirs.In() + "NOREAD.PKT").c_str(), 0644);
  if (!run) GTEST_SKIP() << "running as root without setpriv: a mode of 0000 does not bind";

  ASSERT_EQ(0, run->ExitStatus) << run->Console << run->Errors;
  // The unreadable packet is already missing from the count of packets to read, so it is dropped
  // while the list is made and does not stop the run later.
  EXPECT_THAT(run->Console, HasSubstr("Lese 1 PKT-Datei(en)\n"));
  EXPECT_THAT(Files(dirs.In()), ElementsAre("NOREAD.PKT", "OPEN.PK$"));
  EXPECT_EQ(secret, dirs.InFile("NOREAD.PKT"));
  EXPECT_THAT(dirs.OutputMessages(), ElementsAre(Bytes(msgs[0])));
}

TEST(SortRunInput, AnEmptyPacketIsReportedAndWritesNoFile) {
  TMailDirs dirs;
  // Just a header and the terminator, which is a valid packet with nothing in it.
  dirs.Add("E.PKT", TwoPlus(), {});

  TRunResult run = dirs.Run();

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("\nFertig E.PKT: 0 Msgs 0 Bytes  [PKT ist leer!]\n\n"
                                     "Keine Nachrichten vorhanden! Leeres PKT???\n\n"));
  EXPECT_THAT(Files(dirs.Out()), ElementsAre());
  // A packet without mail counts as read completely and is renamed like others; otherwise it would
  // be reported again on each later run.
  EXPECT_THAT(Files(dirs.In()), ElementsAre("E.PK$"));
  EXPECT_THAT(dirs.Log(), ::testing::Contains("1 Keine Nachrichten vorhanden! Leeres PKT???"));
}

// ---------------------------------------------------------------------------------------------
// Broken packets

TEST(SortRunBroken, APacketThatBreaksOffKeepsItsBytesAndGivesUpItsWholeMessages) {
  const std::vector<TMsgForm> head = {Echo("AREA", "One", {1998, 11, 1, 0, 0, 0}, "b1"),
                                      Echo("AREA", "Two", {1998, 11, 1, 0, 0, 0}, "b2")};
  const TMsgForm third = Echo("AREA", "Three", {1998, 11, 1, 0, 0, 0}, "b3");
  const std::string whole = pktgen::PacketBytes(TwoPlus(), Concat(head, {third}));
  // The 58 bytes of the packet header and the two messages before it. The program prints the same
  // position when it refuses the third message, so the number is used again in the expected text.
  const std::size_t thirdAt = 58 + static_cast<std::size_t>(SizeOf(head));
  // 262144 bytes are 256 times 1024. One byte more is refused and exactly that size is still
  // taken, so both sides of the border are covered.
  const std::string big = Bytes(Sized(262145, "Big", "big"));
  const std::string biggest = Bytes(Sized(262144, "Biggest", "biggest"));
  const std::string afterBig = Bytes(third);

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> read;   // the messages that must come out
    bool cut;                        // the "Unerwartetes Ende" warning
    bool tooBig;
    bool kept;                       // never deleted
  };
  const std::string headBytes = whole.substr(0, thirdAt);
  // With the terminator missing, all three messages are whole and come out, yet the packet still
  // counts as cut and is kept. Behind the oversized message a good one follows that is not
  // expected: reading of this packet stops at the refused message, and what comes after stays in
  // the kept file.
  const Case cases[] = {
      {"cut in a message header", headBytes + afterBig.substr(0, 10), AllBytes(head), true,
       false, true},
      {"cut in the text", headBytes + afterBig.substr(0, afterBig.size() - 5), AllBytes(head),
       true, false, true},
      {"no terminator", headBytes + afterBig, AllBytes(Concat(head, {third})), true, false, true},
      {"a message of 262145 bytes", headBytes + big + afterBig + std::string(2, '\0'),
       AllBytes(head), false, true, true},
      {"a message of 262144 bytes", headBytes + biggest + std::string(2, '\0'),
       {Bytes(head[0]), Bytes(head[1]), biggest}, false, false, false},
  };
  ASSERT_EQ(262145u, big.size());
  ASSERT_EQ(262144u, biggest.size());
  const std::vector<TMsgForm> good = {Echo("AREA", "Good", {1998, 11, 1, 0, 0, 0}, "g")};

  for (const Case& c : cases) {
    for (bool deleteOld : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (deleteOld ? " with /D" : ""));
      TMailDirs dirs;
      dirs.Add("BROKEN.PKT", c.bytes);
      dirs.Add("GOOD.PKT", TwoPlus(), good);   // read after BROKEN.PKT: the run goes on

      TRunResult run = dirs.Run(deleteOld ? std::vector<std::string>{"/D"}
                                          : std::vector<std::string>{});

      ASSERT_EQ(0, run.ExitStatus) << run.Console;
      const std::vector<std::string> out = dirs.OutputMessages();
      for (const std::string& m : c.read) EXPECT_EQ(1, std::count(out.begin(), out.end(), m));
      // The one more is the message of GOOD.PKT. Together with the counts above this rules out a
      // fragment of the cut message being written as mail.
      EXPECT_EQ(c.read.size() + 1, out.size());
      const std::vector<std::string> log = dirs.Log();
      const std::string cutLines =
          "\nUnerwartetes Ende der Datei BROKEN.PKT\nFehler wird ignoriert\n";
      if (c.cut) {
        EXPECT_THAT(run.Console, HasSubstr(cutLines));
        EXPECT_THAT(log, ::testing::IsSupersetOf({"1 Unerwartetes Ende der Datei BROKEN.PKT",
                                                  "1 Fehler wird ignoriert"}));
      } else {
        EXPECT_THAT(run.Console, Not(HasSubstr("Unerwartetes Ende")));
      }
      // Byte 0xE1 is the German sharp s in the DOS code page 437; the other escapes in the
      // expected texts are umlauts of the same code page. The program writes these bytes as they
      // are, not as UTF-8.
      const std::string bigLine = "Message zu gro\xE1 in Datei BROKEN.PKT an Position " +
                                  std::to_string(thirdAt);
      if (c.tooBig) {
        EXPECT_THAT(run.Console, HasSubstr("\n" + bigLine + "\nFehler wird ignoriert\n"));
        EXPECT_THAT(log, ::testing::IsSupersetOf(
                             std::vector<std::string>{"1 " + bigLine, "1 Fehler wird ignoriert"}));
      } else {
        EXPECT_THAT(run.Console, Not(HasSubstr("Message zu gro")));
      }
      std::vector<std::string> left;
      // An incomplete packet is renamed even with /D, since its unread rest exists nowhere else. A
      // packet read to its end is deleted. BROKEN is entered before GOOD to match the order of the
      // listing.
      if (c.kept || !deleteOld) left.push_back("BROKEN.PK$");
      if (!deleteOld) left.push_back("GOOD.PK$");
      EXPECT_THAT(Files(dirs.In()), ElementsAreArray(left));
      if (c.kept || !deleteOld) {
        EXPECT_EQ(c.bytes, dirs.InFile("BROKEN.PK$"));
      }
      // With /D and a kept packet both treatments occur in one run: the whole packets are deleted,
      // the incomplete one is named as not deleted, and the log then reports its renaming. The
      // matcher looks for the three entries in any order.
      if (deleteOld && c.kept) {
        EXPECT_THAT(log, ::testing::IsSupersetOf(
                             {"0 Alte *.PKT gel\x94scht",
                              "1 Datei BROKEN.PKT nicht vollst\x84ndig gelesen, wird nicht "
                              "gel\x94scht",
                              "0 Unvollst\x84ndige *.PKT in *.PK$ umbenannt"}));
      }
      dirs.ExpectNothingLost();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Old packets, new names

TEST(SortRunReplace, OldPacketsAreRenamedOrDeleted) {
  for (bool deleteOld : {false, true}) {
    SCOPED_TRACE(deleteOld ? "/D" : "without /D");
    TMailDirs dirs;
    const std::string a =
        dirs.Add("A.PKT", TwoPlus(), {Echo("AREA", "A", {1998, 11, 1, 0, 0, 0}, "a")});
    const std::string b =
        dirs.Add("B.PKT", Plain(), {Echo("AREA", "B", {1998, 11, 1, 0, 0, 0}, "b")});
    // Left over from an earlier run: only "*.PKT" is searched.
    const std::string earlier =
        pktgen::PacketBytes(TwoPlus(), {Echo("AREA", "Old", {1998, 11, 1, 0, 0, 0}, "o")});
    // Written past Add, because its message must not turn up in a new packet and is no part of the
    // count. Its bytes are compared at the end of the loop.
    pktgen::WriteFile(dirs.In() + "OLDER.PK$", earlier);

    TRunResult run = dirs.Run(deleteOld ? std::vector<std::string>{"/D"}
                                        : std::vector<std::string>{});

    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(Files(dirs.Out()), ElementsAre(NewName(0), NewName(1)));
    // Expected directly in front of the line about the old packets. This fixes the order: the new
    // packets have their final names before an old one is renamed or deleted, so a stop in between
    // leaves the mail in at least one place.
    const std::string renamed = "Tempor\x84r erzeugte *.$KT in *.PKT umbenannt\n";
    if (deleteOld) {
      EXPECT_THAT(Files(dirs.In()), ElementsAre("OLDER.PK$"));
      EXPECT_THAT(run.Console, HasSubstr(renamed + "Alte *.PKT gel\x94scht\n\n"));
      EXPECT_THAT(dirs.Log(), ::testing::Contains("0 Alte *.PKT gel\x94scht"));
    } else {
      EXPECT_THAT(Files(dirs.In()), ElementsAre("A.PK$", "B.PK$", "OLDER.PK$"));
      EXPECT_EQ(a, dirs.InFile("A.PK$"));
      EXPECT_EQ(b, dirs.InFile("B.PK$"));
      EXPECT_THAT(run.Console, HasSubstr(renamed + "Alte *.PKT in *.PK$ umbenannt\n\n"));
      EXPECT_THAT(dirs.Log(), ::testing::Contains("0 Alte *.PKT in *.PK$ umbenannt"));
    }
    EXPECT_EQ(earlier, dirs.InFile("OLDER.PK$"));
    dirs.ExpectNothingLost();
  }
}

TEST(SortRunReplace, TakenNewPacketNamesAreSkipped) {
  struct Case {
    std::vector<std::string> files, dirs;   // in the outbound before the run
    std::uint32_t first;                     // number of the new packet
  };
  // A number is taken if either of its two names exists, .PKT or .$KT. In the last row the first
  // number is blocked by a temporary name and the second by a packet, so the search arrives at 2.
  const Case cases[] = {
      {{NewName(0, ".PKT")}, {}, 1},
      {{NewName(0, ".PKT"), NewName(1, ".PKT")}, {}, 2},
      // A ".$KT" that the start cannot clear away: the name is taken all the same.
      {{}, {NewName(0, ".$KT")}, 1},
      {{NewName(1, ".PKT")}, {NewName(0, ".$KT")}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files) + ::testing::PrintToString(c.dirs));
    TMailDirs dirs;
    const std::vector<TMsgForm> msgs = {Echo("AREA", "New", {1998, 11, 1, 0, 0, 0}, "n")};
    dirs.Add("A.PKT", TwoPlus(), msgs);
    // The content repeats the file's own name, so overwriting or swapping two of them would be
    // seen below.
    for (const std::string& name : c.files) pktgen::WriteFile(dirs.Out() + name, "earlier " + name);
    for (const std::string& name : c.dirs) fs::create_directory(dirs.Out() + name);

    TRunResult run = dirs.Run();

    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    // The listing comes back in order of name, and the lists joined here do not: "$" sorts before
    // "P", but the directories are entered last. Hence the sort before comparing.
    std::vector<std::string> expected = Concat(c.files, c.dirs);
    expected.push_back(NewName(c.first));
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(Files(dirs.Out()), ElementsAreArray(expected));
    for (const std::string& name : c.files) {
      EXPECT_EQ("earlier " + name, pktgen::ReadFile(dirs.Out() + name));
    }
    for (const std::string& name : c.dirs) EXPECT_TRUE(fs::is_directory(dirs.Out() + name));
    EXPECT_EQ(ExpectedPacket(TwoPlus(), msgs), pktgen::ReadFile(dirs.Out() + NewName(c.first)));
    EXPECT_THAT(run.Console, HasSubstr("Geschrieben " + NewName(c.first, ".$KT") + ": 1 Msgs"));
    dirs.ExpectNothingLost();
  }
}

TEST(SortRunReplace, InboundAndOutboundMayBeOneDirectory) {
  TMailDirs dirs;
  // Out of order, so that the packet is written anew (one in order would be left as it is).
  const std::vector<TMsgForm> msgs = {Echo("AREA", "Zulu", {1998, 11, 1, 0, 0, 0}, "z"),
                                      Echo("AREA", "Alpha", {1998, 11, 1, 0, 0, 0}, "a")};
  // An input packet under the first name a new packet would get.
  const std::string old = dirs.Add(NewName(0), TwoPlus(), msgs);

  // Run would name Out() as the outbound, so the switches are given by hand. ExpectNothingLost
  // looks for new packets in Out(), which stays empty here; the files are therefore compared
  // directly.
  TRunResult run = dirs.RunWithout({"/I" + dirs.In(), "/O" + dirs.In()});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  // The first number was still taken by the input packet when the new name was chosen, so the new
  // packet gets the second. Afterwards the input is renamed and its number stands free beside it.
  EXPECT_THAT(Files(dirs.In()), ElementsAre(NewName(0, ".PK$"), NewName(1)));
  EXPECT_EQ(old, dirs.InFile(NewName(0, ".PK$")));
  EXPECT_EQ(ExpectedPacket(TwoPlus(), Sorted(msgs, TOrder::SubTime)), dirs.InFile(NewName(1)));
}

TEST(SortRunReplace, ATempPacketLeftByAnInterruptedRunIsRemovedAtTheStart) {
  TMailDirs dirs;
  const std::vector<TMsgForm> msgs = {Echo("AREA", "New", {1998, 11, 1, 0, 0, 0}, "n")};
  dirs.Add("A.PKT", TwoPlus(), msgs);
  // Stands under the very temporary name this run would pick first, with content that is no
  // packet.
  pktgen::WriteFile(dirs.Out() + NewName(0, ".$KT"), "half written");

  TRunResult run = dirs.Run();

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  const std::string note =
      "Datei " + dirs.Out() + NewName(0, ".$KT") + " eines abgebrochenen Laufs gel\x94scht";
  EXPECT_THAT(run.Console, HasSubstr("\n" + note + "\n"));
  EXPECT_THAT(dirs.Log(), ::testing::Contains("0 " + note));
  // Number 0 is in use again, so the leftover was removed before the name was chosen. Had it still
  // been there, the new packet would have become number 1, as with the directories in
  // TakenNewPacketNamesAreSkipped.
  EXPECT_THAT(Files(dirs.Out()), ElementsAre(NewName(0)));
  EXPECT_EQ(ExpectedPacket(TwoPlus(), msgs), pktgen::ReadFile(dirs.Out() + NewName(0)));
  dirs.ExpectNothingLost();
}

TEST(SortRunReplace, AnOldPacketWhosePkDollarNameIsTakenGetsTheNextFreeNumber) {
  struct Case {
    std::vector<std::string> taken;
    std::string target;
  };
  const Case cases[] = {
      {{"OLD.PK$"}, "OLD.1.PK$"},
      {{"OLD.PK$", "OLD.1.PK$"}, "OLD.2.PK$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TMailDirs dirs;
    const std::string old =
        dirs.Add("OLD.PKT", TwoPlus(), {Echo("AREA", "Now", {1998, 11, 1, 0, 0, 0}, "now")});
    for (const std::string& name : c.taken) pktgen::WriteFile(dirs.In() + name, "from " + name);

    TRunResult run = dirs.Run();

    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    // The files in the way keep their content: on POSIX a plain rename would replace an existing
    // target without a word.
    for (const std::string& name : c.taken) EXPECT_EQ("from " + name, dirs.InFile(name));
    EXPECT_EQ(old, dirs.InFile(c.target));
    EXPECT_FALSE(fs::exists(dirs.In() + "OLD.PKT"));
    // The note names OLD.PK$ as the obstacle in both cases, even where OLD.1.PK$ was taken as
    // well; just the target at its end changes.
    const std::string note = "Datei OLD.PK$ existiert bereits: OLD.PKT umbenannt in " + c.target;
    EXPECT_THAT(run.Console, HasSubstr("\n" + note + "\nAlte *.PKT in *.PK$ umbenannt\n"));
    EXPECT_THAT(dirs.Log(), ::testing::Contains("0 " + note));
    dirs.ExpectNothingLost();
  }
}

// ---------------------------------------------------------------------------------------------
// Nothing to do

TEST(SortRunNothing, NoUsablePacketEndsTheRunWithStatus0AndTouchesNothing) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"an empty inbound", {}},
      {"only point mail and a stranger",
       {{"P.PKT", pktgen::PacketBytes(Plain(5, 5), {Echo("AREA", "P", {}, "p")})},
        {"X.TXT", "hello"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMailDirs dirs;
    // Written past Add, as no run result is expected; the files are compared with their bytes at
    // the end of the loop instead.
    for (const auto& [name, bytes] : c.files) pktgen::WriteFile(dirs.In() + name, bytes);

    TRunResult run = dirs.Run();

    EXPECT_EQ(0, run.ExitStatus);
    const std::string line = "Keine PKT-Datei oder PointMail in [" + dirs.In() + "]";
    EXPECT_EQ(Banner + line + "\nProgramm beendet!\n", run.Console);
    std::vector<std::string> log = dirs.Log();
    // Guards the index 2 used next. An ASSERT leaves the test here, where an EXPECT would go on
    // and read behind the end of a shorter log.
    ASSERT_EQ(5u, log.size()) << dirs.LogText();
    EXPECT_EQ(0u, log[2].rfind("0 Betriebssystem: " + korvant::testing::SystemName() + " ", 0));
    // The rest of this entry describes the machine and differs from one to the next. Its beginning
    // has been checked, so a fixed word takes its place for the comparison of the whole log.
    log[2] = "OS";
    EXPECT_THAT(log, ElementsAre("1 Start", "0 KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName(), "OS",
                                 "0 " + line, "1 Ende"));
    // The complete list of what may lie beside the two directories; the configuration file comes
    // from the test itself.
    EXPECT_THAT(ListDir(dirs.Root()), ElementsAre("KORVANT.LOG", "in", "out", "test.cfg"));
    EXPECT_THAT(Files(dirs.Out()), ElementsAre());
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(bytes, dirs.InFile(name));
    EXPECT_EQ(c.files.size(), Files(dirs.In()).size());
  }
}

TEST(SortRunNothing, ARunWithNothingToDoCreatesNoFileButTheLog) {
  // Both directories start out empty, so whatever the run leaves there, a lock file for example,
  // shows at once.
  TMailDirs dirs;

  TRunResult run = dirs.Run();

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(ListDir(dirs.Root()), ElementsAre("KORVANT.LOG", "in", "out", "test.cfg"));
  EXPECT_THAT(ListDir(dirs.In()), ElementsAre()) << "nothing may be left in the inbound";
  EXPECT_THAT(ListDir(dirs.Out()), ElementsAre()) << "nothing may be left in the outbound";
}

// ---------------------------------------------------------------------------------------------
// Console and log at each log level

TEST(SortRunReport, ConsoleAndLogAtEachLogLevel) {
  // /ML1000 gives the limit in kilobytes, 1000 * 1024 = 1024000 bytes. With a limit of its own the
  // program prints the same memory figures on each machine, and they can stand in the expected
  // text.
  constexpr std::int64_t Budget = 1000 * 1024;   // /ML1000: fixed memory figures
  const std::string memory =
      "MemAvail: " + std::to_string(Budget) + "  MaxAvail: " + std::to_string(Budget);
  const std::vector<TMsgForm> a = {Echo("AREA", "Bravo", {1998, 11, 1, 0, 0, 0}, "a1"),
                                   Echo("AREA", "Delta", {1998, 11, 1, 0, 0, 0}, "a2")};
  const std::vector<TMsgForm> b = {Echo("AREA", "Alpha", {1998, 11, 1, 0, 0, 0}, "b1")};
  // Sorted by subject: Alpha from B, then Bravo and Delta from A. The progress lines of the writer
  // are built in this order, since their running byte sums depend on it.
  const std::vector<TMsgForm> written = {b[0], a[0], a[1]};
  const std::int64_t total = SizeOf(written);
  const std::string route = "2:240/5.0 -> 2:240/6.0";

  // The expectations below change at 1, 2, 3 and 9. These five values take each of the steps and
  // level 0 beneath them.
  for (int level : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE("LOGLEVEL=" + std::to_string(level));
    TMailDirs dirs;
    dirs.Add("A.PKT", TwoPlus(), a);
    dirs.Add("B.PKT", TwoPlus(), b);

    TRunResult run = dirs.Run({"LOGLEVEL=" + std::to_string(level), "/ML1000"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console;

    // What the rules say, level by level.
    std::string console = Banner;
    std::vector<std::string> log = {"1 Start", "0 KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName(), "OS"};
    if (level >= 2) log.push_back("2 Konfiguration gelesen aus " + dirs.Config());
    // For lines that go to console and log with the same text; the log puts the level of the entry
    // in front. Whether an entry is due at the current level is decided by the caller, as the
    // rules differ: "Start" and "Ende" carry a 1 and yet stand in the log at level 0.
    auto both = [&](int entryLevel, const std::string& text) {
      console += text + "\n";
      log.push_back(std::to_string(entryLevel) + " " + text);
    };
    if (level >= 3) both(3, memory);
    both(0, "Lese 2 PKT-Datei(en)");
    if (level >= 3) {
      for (const char* name : {"A.PKT", "B.PKT"}) {
        log.push_back("3 " + dirs.In() + name + ":");
        log.push_back("3   " + route);
      }
      log.push_back("3 ");
    }
    for (const auto& [name, msgs] : {std::pair{"A.PKT", a}, std::pair{"B.PKT", b}}) {
      const std::string packetLine =
          "Lese " + std::string(name) + ": " + route + " (FrontDoor 1.0 [2+])";
      if (level >= 1) {
        // Ends in a carriage return without a line feed, so on a screen the progress lines
        // overwrite it. The log gets the line once and the progress lines not at all.
        console += packetLine + "\r";
        log.push_back("1 " + packetLine);
      }
      // Begins anew for each packet, so count and sum in the progress line and in the closing line
      // belong to that packet alone.
      std::int64_t bytes = 0;
      for (std::size_t k = 0; k < msgs.size(); ++k) {
        bytes += static_cast<std::int64_t>(Bytes(msgs[k]).size());
        if (level >= 2) {
          console += "Lese " + std::string(name) + ": " + route + "  " + std::to_string(k + 1) +
                     " Msgs  " + std::to_string(bytes) + " Bytes\r";
        }
      }
      if (level >= 1) {
        const std::string done = "Fertig " + std::string(name) + ": " +
                                 std::to_string(msgs.size()) + " Msgs " + std::to_string(bytes) +
                                 " Bytes";
        // The line feed in front closes the line that the carriage returns kept overwriting. From
        // level 1 the console has this text, while the log takes it from level 2 on.
        console += "\n" + done + "\n\n";
        if (level >= 2) {
          log.push_back("2 " + done);
          log.push_back("2 ");
        }
      }
    }
    // The two N stand for figures that depend on how much the batch holds. The same replacement is
    // made in the real output further down before the comparison.
    if (level >= 9) both(9, "StreamBufSize: 32000  MaxAvail: N/MemAvail: N");
    if (level >= 3) {
      const std::string amount = "3 Msgs mit " + std::to_string(total) + " Bytes";
      console += "zu schreiben: 2:240/5 -> 2:240/6=" + amount + "\n";
      log.push_back("3 zu schreiben: 2:240/5 -> 2:240/6=");
      // The log splits the line in two. The 14 blanks are as wide as "zu schreiben: ", so the
      // amount stands under the route.
      log.push_back("3 " + std::string(14, ' ') + amount);
      std::int64_t bytes = 0;
      for (std::size_t k = 0; k < written.size(); ++k) {
        bytes += static_cast<std::int64_t>(Bytes(written[k]).size());
        console += dirs.Out() + NewName(0, ".$KT") + ":" + std::to_string(k + 1) + " Msgs " +
                   std::to_string(bytes) + " Bytes\r";
      }
      console += "\n";
    }
    // Printed at level 0 too, and it gives the bare file name, while the progress lines before it
    // carry the path of the outbound.
    both(0, "Geschrieben 258173CA.$KT: 3 Msgs " + std::to_string(total) + " Bytes");
    both(0, "");
    both(0, "Tempor\x84r erzeugte *.$KT in *.PKT umbenannt");
    both(0, "Alte *.PKT in *.PK$ umbenannt");
    // This line goes to the console only.
    console += "\nSortieren beendet \n";
    both(0, "Timer: 0.00 sec");
    // A run of no measurable length counts as one hundredth of a second.
    const std::string result = "Ergebnis: 3 Msgs / " + std::to_string(total) + " Bytes ";
    const std::string rates = Rate(3 / 0.01) + " Msgs/sec / " +
                              Rate(static_cast<double>(total) / 0.01 / 1024) + " KBytes/sec";
    console += result + "=> " + rates + "\n";
    log.push_back("0 " + result);
    // Indented by 10 blanks, the width of "Ergebnis: ". On the console both parts stand in one
    // line, joined by "=> ".
    log.push_back("0 " + std::string(10, ' ') + rates);
    if (level >= 2) both(2, "1 neue Files angelegt");
    if (level >= 9) {
      // All four lines expect the full budget: by the time the lists are freed, the memory charged
      // for the batch has been given back. A charge that was never returned would show here.
      both(9, "Vor Free Processed " + memory);
      both(9, "Nach Free ProcessedList " + memory);
      both(9, "Vor Free InPKTList " + memory);
      both(9, "Nach Free InPKTList " + memory);
    }
    if (level >= 3) both(3, memory);
    log.push_back("1 Ende");

    // The writer's buffer line shows what the batch holds: any figure below the budget.
    std::string actualConsole = run.Console;
    std::string actualLog = dirs.LogText();
    const std::regex bufLine("StreamBufSize: 32000  MaxAvail: (\\d+)/MemAvail: (\\d+)");
    std::smatch match;
    // Checked before the figures are replaced. The two must agree and lie under the budget,
    // because the batch is still in memory when the writer prints them.
    if (level >= 9 && std::regex_search(actualConsole, match, bufLine)) {
      EXPECT_EQ(match[1], match[2]);
      EXPECT_LT(std::stoll(match[1]), Budget);
    }
    actualConsole = std::regex_replace(actualConsole, bufLine,
                                       "StreamBufSize: 32000  MaxAvail: N/MemAvail: N");
    actualLog = std::regex_replace(actualLog, bufLine,
                                   "StreamBufSize: 32000  MaxAvail: N/MemAvail: N");
    std::vector<std::string> actual = LogEntries(actualLog);
    // Makes sure that index 2, the entry about the operating system, exists before it is read and
    // replaced.
    ASSERT_GE(actual.size(), 3u);
    EXPECT_EQ(0u, actual[2].rfind("0 Betriebssystem: " + korvant::testing::SystemName() + " ", 0)) << actual[2];
    actual[2] = "OS";
    // Compares the console as one string, so order, blanks and carriage returns all count, not
    // just the presence of the lines.
    EXPECT_EQ(console, actualConsole);
    EXPECT_THAT(actual, ElementsAreArray(log));
  }
}

// ---------------------------------------------------------------------------------------------
// Fatal stops and short memory

TEST(SortRunFatal, AMissingOutboundStopsBeforeAnythingIsTouched) {
  TMailDirs dirs;
  const std::string bytes =
      dirs.Add("A.PKT", TwoPlus(), {Echo("AREA", "A", {1998, 11, 1, 0, 0, 0}, "a")});
  const std::string outbound = dirs.Root() + "nowhere/";

  TRunResult run = dirs.RunWithout({"/I" + dirs.In(), "/O" + outbound});

  // The system keeps the low 8 bits of an exit status: 10012 is 39 * 256 + 28, and 256 - 28 = 228.
  EXPECT_EQ(228, run.ExitStatus);   // -10012 in its low 8 bits
  const std::string message = "Verzeichnis [" + outbound + "] nicht gefunden !";
  EXPECT_EQ(Banner + "Fehler -10012: Verzeichnis nicht gefunden\n" + message +
                "\nProgramm wird abgebrochen !\n",
            run.Console);
  const std::vector<std::string> log = dirs.Log();
  // The iterators below step back three entries from the end, so at least three must exist.
  ASSERT_GE(log.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("0 Fehler -10012: Verzeichnis nicht gefunden", "0 " + message,
                          "1 Ende"));
  EXPECT_THAT(ListDir(dirs.In()), ElementsAre("A.PKT"));
  EXPECT_EQ(bytes, dirs.InFile("A.PKT"));
  // The program reports the missing directory and does not create it.
  EXPECT_FALSE(fs::exists(outbound));
}

TEST(SortRunFatal, AnOutboundThatTakesNoNewFileStopsWithTheStreamCode) {
  TMailDirs dirs;
  const std::string bytes =
      dirs.Add("A.PKT", TwoPlus(), {Echo("AREA", "A", {1998, 11, 1, 0, 0, 0}, "a")});
  // The lock can be taken, but no packet can be created beside it.
  const std::string lock = dirs.Out() + "KORVANT.LCK";
  // The file exists beforehand and can be written by everyone, so taking the lock needs no right
  // to create a file in the outbound. The stop then comes where the test wants it, at the first
  // new packet.
  pktgen::WriteFile(lock, "");
  SetMode(lock, 0666);

  const std::optional<TRunResult> run = RunWithoutPrivileges(dirs, {}, 0555);
  if (!run)
    GTEST_SKIP() << "running as root without setpriv, or on Windows, where a directory takes "
                    "new files whatever its attributes: a mode of 0555 does not bind";

  // An empty result would have ended in the skip above, so the value can be used here. 256 - 4 =
  // 252.
  EXPECT_EQ(252, run->ExitStatus) << run->Console;   // -4: the system refused to create
  const std::string message =
      "Fehler beim Erzeugen der Datei [" + dirs.Out() + NewName(0, ".$KT") + "] !";
  // The first line names the stream's code, its text and the system's refusal.
  const std::string errorLine = "Fehler -4: Fehler beim \x99" "ffnen, Anlegen oder Schlie\xE1" "en "
                                "einer Datei (" + std::string(std::strerror(EACCES)) + ")";
  // The literals of errorLine are split behind \x99 and \xE1 because the letters f and e are hex
  // digits and would be drawn into the escape. Comparing the end of the console also shows that
  // nothing is printed after the stop.
  EXPECT_TRUE(EndsWith(run->Console, "\n" + errorLine + "\n" + message +
                                         "\nProgramm wird abgebrochen !\n"))
      << run->Console;
  const std::vector<std::string> log = dirs.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("0 " + errorLine, "0 " + message, "1 Ende"));
  EXPECT_THAT(Files(dirs.In()), ElementsAre("A.PKT"));
  EXPECT_EQ(bytes, dirs.InFile("A.PKT"));
  // Only the lock file the test made: a directory that takes no file gives none up either.
  EXPECT_THAT(Files(dirs.Out()), ElementsAre("KORVANT.LCK"));
}

TEST(SortRunFatal, NoMemoryForASingleMessageStopsWithErrNoMem) {
  TMailDirs dirs;
  // One message of 100000 bytes, so there is no smaller batch to fall back on: the run can only
  // stop, while ShortMemoryWritesSmallerBatches shows the case where writing out frees room.
  const std::string bytes = dirs.Add("A.PKT", TwoPlus(), {Sized(100000, "A", "a")});

  // 145 KB, the smallest limit a run starts with: enough for the input buffer and a message of
  // one block with the room the reader keeps free behind it, not for a message of several.
  TRunResult run = dirs.Run({"/ML145"});

  // 10002 is 39 * 256 + 18, and 256 - 18 = 238.
  EXPECT_EQ(238, run.ExitStatus);   // -10002 in its low 8 bits
  // The position is left open: how far the reader gets depends on how it divides the message into
  // blocks.
  EXPECT_THAT(run.Console, HasSubstr("\nFehler -10002: Nicht genug freier Speicher\n"
                                     "Datei A.PKT an Position "));
  EXPECT_TRUE(EndsWith(run.Console, "Programm wird abgebrochen !\n"));
  EXPECT_THAT(dirs.Log(), ::testing::Contains("0 Fehler -10002: Nicht genug freier Speicher"));
  EXPECT_THAT(Files(dirs.In()), ElementsAre("A.PKT"));
  EXPECT_EQ(bytes, dirs.InFile("A.PKT"));
  EXPECT_THAT(Files(dirs.Out()), ElementsAre());
}

TEST(SortRunFatal, ShortMemoryWritesSmallerBatchesAndEveryMessageArrivesOnce) {
  std::vector<TMsgForm> all;
  for (int i = 0; i < 60; ++i) {
    // Falling subjects: each batch is sorted on its own.
    all.push_back(Sized(3000, "S" + std::to_string(100 - i), "mem" + std::to_string(i)));
  }
  TMailDirs dirs;
  // The group spans two packets, so a batch may also begin in the one and end in the other.
  dirs.Add("A.PKT", TwoPlus(), Slice(all, 0, 40));
  dirs.Add("B.PKT", TwoPlus(), Slice(all, 40, 60));

  // About 200 KB: input buffer, list and the 64000 bytes reserve leave room for a few messages.
  TRunResult run = dirs.Run({"/ML200", "/PC0"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  const std::vector<TOutput> outputs = dirs.Outputs();
  // A lower bound, as the exact number depends on how the program accounts for its memory. The 60
  // messages of 3000 bytes make 180000 bytes, far more than is left beside the reserve.
  EXPECT_GE(outputs.size(), 3u);
  EXPECT_THAT(run.Console, HasSubstr("\nGelesen A.PKT: "));
  // Counts the messages already seen in earlier packets. With /PC0 a batch is one packet, so each
  // packet must hold exactly the next stretch of the input.
  std::size_t from = 0;
  for (const TOutput& o : outputs) {
    // Each packet holds the next run of messages, sorted within itself.
    const std::size_t n = o.Pkt.Messages.size();
    std::vector<std::string> got;
    for (const TParsedMsg& m : o.Pkt.Messages) got.push_back(m.Bytes);
    // Recomputed from the input for each packet. A message lost or doubled would shift the
    // following stretches too, so the first packet reported is the one to look at.
    EXPECT_EQ(AllBytes(Sorted(Slice(all, from, from + n), TOrder::SubTime)), got) << o.Name;
    from += n;
  }
  EXPECT_EQ(all.size(), from);
  dirs.ExpectNothingLost();
}

// ---------------------------------------------------------------------------------------------
// Packets of other FidoNet software

// The packets live in the repository (tests/data/realworld, with their provenance in SOURCE.md).
fs::path RealWorldDir() { return fs::path(KORVANT_SOURCE_DIR) / "tests" / "data" / "realworld"; }

// Origin and destination as the header variant names them.
std::string GroupOf(const std::string& header) {
  // A header counts as 2+ if the word at 44 is not zero and the word at 40 is the same with its
  // bytes swapped: 0x0001 and 0x0100 fit. Without the first test two zero words would pass. The
  // cast drops the bits that the shift to the left pushes above 16, since the arithmetic is done
  // in int.
  const bool twoPlus = pktgen::GetLE16(header, 44) != 0 &&
                       pktgen::GetLE16(header, 44) ==
                           static_cast<std::uint16_t>(pktgen::GetLE16(header, 40) >> 8 |
                                                      pktgen::GetLE16(header, 40) << 8);
  // The beginning keeps both kinds apart, as the program does. The fields from 4 to 15 are not in
  // the key: they hold the date and time a new packet gets, and with them no output could match
  // its input.
  std::string key = twoPlus ? "2+" + header.substr(46, 8) : "2" + header.substr(34, 4);
  return key + header.substr(0, 4) + header.substr(20, 4);
}

TEST(SortRunRealWorld, EveryMessageComesOutOnceAndGroupedByArea) {
  const fs::path source = RealWorldDir();
  ASSERT_TRUE(fs::is_directory(source)) << "no test data at " << source;
  TMailDirs dirs;
  std::map<std::string, int> expected;   // message bytes -> copies in all inputs
  std::map<std::string, std::string> groupOfMsg;
  std::set<std::string> groups;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const std::string ext = Upper(entry.path().extension().string());
    if (!entry.is_regular_file() || ext != ".PKT") continue;
    const std::string name = entry.path().filename().string();
    // The packets are gathered from subdirectories into one inbound. Two of the same name would
    // overwrite each other, so new test data needs names that are unique across the whole tree.
    ASSERT_FALSE(fs::exists(dirs.In() + name)) << name;
    const std::string bytes = pktgen::ReadFile(entry.path().string());
    // Not through Add: packets from the field may hold the same message more than once, which
    // ExpectNothingLost does not allow. This test counts copies instead.
    pktgen::WriteFile(dirs.In() + name, bytes);
    const TParsedPkt pkt = ParsePacket(bytes);
    // A packet without its end would be treated as broken by the program; the expectations below
    // are for whole packets.
    ASSERT_TRUE(pkt.Terminated) << name;
    groups.insert(GroupOf(pkt.Header));
    for (const TParsedMsg& m : pkt.Messages) {
      ++expected[m.Bytes];
      // Keeps one group for each message. Test data must therefore not hold the same message in
      // two groups, or the comparison below would fail for one of its copies.
      groupOfMsg[m.Bytes] = GroupOf(pkt.Header);
    }
  }
  // Keeps the test from passing on an empty or nearly empty data directory, where all loops would
  // have nothing to check.
  ASSERT_GE(expected.size(), 20u);

  TRunResult run = dirs.Run({"/PC0"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  const std::vector<TOutput> outputs = dirs.Outputs();
  EXPECT_EQ(groups.size(), outputs.size());   // one packet per group: no limits
  std::map<std::string, int> got;
  for (const TOutput& o : outputs) {
    SCOPED_TRACE(o.Name);
    EXPECT_TRUE(o.Pkt.Terminated);
    // Starts empty, which is not greater than any area, so the first message always passes. After
    // that the areas may stay equal or rise; the same cut at 50 bytes as in AreaKeyOf applies.
    std::string previousArea;
    for (const TParsedMsg& m : o.Pkt.Messages) {
      ++got[m.Bytes];
      // A message that no input had is not in the map. The access then creates an empty group,
      // which differs from each real key, so such a message fails here as well.
      EXPECT_EQ(GroupOf(o.Pkt.Header), groupOfMsg[m.Bytes]) << "a message left its group";
      const std::string area = Upper(m.Area).substr(0, 50);
      EXPECT_LE(previousArea, area) << "the areas are not grouped";
      previousArea = area;
    }
  }
  // Compares messages and number of copies in both directions at once, so a lost copy of a message
  // that occurs twice is noticed too.
  EXPECT_TRUE(got == expected) << "messages lost, doubled or changed";
  for (const std::string& name : Files(dirs.In())) EXPECT_TRUE(EndsWith(name, ".PK$")) << name;
}

}  // namespace
}  // namespace korvant::testing
