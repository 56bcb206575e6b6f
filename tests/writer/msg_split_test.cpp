#include "writer/msg_split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "failing_file_system.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_msg.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "test_services.h"
#include "test_system.h"
#include "writer/line_list.h"

namespace korvant {
namespace {

namespace fs = std::filesystem;
using pktgen::TMsgForm;

// 5 March 1999, 09:07:03: every split kludge line of these tests carries this moment.
class TFixedClock final : public TClock {
 public:
  TDateTime Now() override { return TDateTime{1999, 3, 5, 9, 7, 3, 0}; }
  double MonotonicSeconds() override { return 0.0; }
};

// The head and tail of the echomail message most tests split.
const std::string Head = std::string("AREA:TEST.ECHO\r") +
                         "\x01MSGID: 2:240/5 12345678\r" +
                         "\x01" "EID: 1f2e3d4c\r" +
                         "\x01PID: Writer 1.0\r";
// The head expected from part 2 on: the MSGID and EID lines go out in part 1 alone, while the
// others are repeated. It is 40 bytes shorter than Head, yet the share of later parts does not
// grow by that.
const std::string HeadWithoutIds = std::string("AREA:TEST.ECHO\r") + "\x01PID: Writer 1.0\r";
const std::string Tail = std::string("--- Writer 1.0\r") +
                         " * Origin: Somewhere (2:240/5)\r" +
                         "SEEN-BY: 240/1 5 6\r" +
                         "\x01PATH: 240/5\r";

// Attribute bit 4 (file attached) and two others that must stay in every part.
constexpr std::uint16_t BigAttribute = 0x0111;

// `size` body bytes in lines of 60 characters, each ending with CR; the last line, perhaps
// shorter, too, so that what follows begins a line of its own.
std::string Body(std::size_t size) {
  // Body(1000) builds 17 lines, 1020 bytes, cuts them to 1000 and makes the last byte a CR. The
  // lines begin with "Line ", so none of them is taken for a head or tail line. Size 0 gives an
  // empty body.
  std::string body;
  for (std::size_t line = 0; body.size() < size; ++line) {
    std::string text = "Line " + std::to_string(line) + ": ";
    text.resize(59, static_cast<char>('a' + line % 26));
    body += text + '\r';
  }
  body.resize(size);
  if (!body.empty()) body.back() = '\r';
  return body;
}

TMsgForm EchoSpec(const std::string& text) {
  // The destination must stay 240/6, the address written out in Kludge. To and From are left at
  // the form's defaults, which the tests expect to be "All" and "Sysop".
  TMsgForm form;
  form.DestNet = 240;
  form.DestNode = 6;
  form.Attribute = BigAttribute;
  form.Subject = "A big one";
  form.Text = text;
  return form;
}

// The kludge line that part `part` of `count` of message 7 to 240/6 carries.
std::string Kludge(unsigned part, unsigned count) {
  // Part and count get at least two digits, as in "02/03". The spaces behind the message number 7
  // fill its field up to six characters.
  char numbers[16];
  std::snprintf(numbers, sizeof numbers, "%02u/%02u", part, count);
  return std::string("\x01SPLIT: 05 Mar 99 09:07:03 @240/6       7     ") + numbers +
         " +++++++++++\r";
}

// One packed message as a reader finds it in the output.
struct TPart {
  std::string Fixed;          // type word and the 32 header bytes
  std::string To, From;       // as stored, with their NULs
  std::string Subject;        // as stored, with its NUL when one came within 72 bytes
  std::string Text;           // without its NUL
  std::uint16_t Attribute() const { return pktgen::GetLE16(Fixed, 10); }
};

// Packed messages back to back, read with the field limits of a reader (names 40 bytes, the
// subject 72, NULs included); independent of the program's own reader.
std::vector<TPart> ParseParts(const std::string& bytes) {
  std::vector<TPart> parts;
  std::size_t at = 0;
  // Takes one field and moves `at` behind it. The field ends behind its NUL if that comes within
  // the limit, otherwise at the limit: a subject of 72 characters without NUL is followed directly
  // by the text. When no NUL is found, npos is not below `end`, so the limit holds.
  const auto field = [&](std::size_t limit) {
    std::size_t end = std::min(bytes.size(), at + limit);
    const std::size_t nul = bytes.find('\0', at);
    if (nul < end) end = nul + 1;
    std::string value = bytes.substr(at, end - at);
    at = end;
    return value;
  };
  while (at < bytes.size()) {
    // A message needs at least the type word and 32 header bytes. The parts read before a cut are
    // still returned, so a caller can compare their number.
    if (bytes.size() - at < 34) {
      ADD_FAILURE() << "cut message at " << at;
      break;
    }
    TPart part;
    part.Fixed = bytes.substr(at, 34);
    at += 34;
    part.To = field(40);
    part.From = field(40);
    part.Subject = field(72);
    const std::size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) {
      ADD_FAILURE() << "text without NUL at " << at;
      break;
    }
    part.Text = bytes.substr(at, nul - at);
    at = nul + 1;
    parts.push_back(part);
  }
  return parts;
}

class MsgSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir_ = korvant::testing::MakeTempDir("korvant_split_");
    ASSERT_FALSE(Dir_.empty());
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(Dir_, error);
  }

  // The message as the program's reader takes it out of a packet holding only it.
  std::unique_ptr<TPKTMsg> ReadMessage(const TMsgForm& form) {
    const std::string path = (Dir_ / "in.pkt").string();
    EXPECT_TRUE(pktgen::WriteFile(path, pktgen::PacketBytes(pktgen::THeaderForm{}, {form})));
    auto msg = TPKTMsg::Make(Memory_.Arena);
    TPacketReader in(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path);
    bool end = false;
    EXPECT_EQ(ErrOk, in.Open().Code);
    EXPECT_EQ(ErrOk, in.SeekFirstMsg().Code);
    EXPECT_EQ(ErrOk, in.ReadMsg(*msg, end).Code);
    EXPECT_FALSE(end);
    EXPECT_EQ(ErrOk, in.Close().Code);
    return msg;
  }

  // Splits `msg` into a fresh file and returns that file's bytes; `result` gets the code.
  std::string Split(TPKTMsg& msg, std::uint32_t msgNo, std::uint16_t splitSize,
                    TResult& result) {
    const std::string path = (Dir_ / "out.pkt").string();
    TPKTFile out(SystemFileSystem(), Memory_.Budget, path, DiscoveryBufSize);
    EXPECT_EQ(ErrOk, out.OpenWrite().Code);
    result = WriteMsgSplit(msg, msgNo, splitSize, out, Clock_).Code;
    EXPECT_EQ(ErrOk, out.Close().Code);
    return pktgen::ReadFile(path);
  }

  std::vector<TPart> SplitOk(TPKTMsg& msg, std::uint32_t msgNo, std::uint16_t splitSize) {
    TResult result = ErrOk;
    const std::string bytes = Split(msg, msgNo, splitSize, result);
    EXPECT_EQ(ErrOk, result);
    return ParseParts(bytes);
  }

  testing::TMemory Memory_;
  fs::path Dir_;
  TFixedClock Clock_;
};

// ---- ScanLines ------------------------------------------------------------------------------

// Where each expected line stands in `text`, searched in order, as LinePos/LineLen pairs.
void ExpectLines(const TPKTMsg& msg, const std::string& text, const TLineList& list,
                 const std::vector<std::string>& lines, std::size_t searchFrom) {
  ASSERT_EQ(lines.size(), list.LineCount);
  std::uint32_t bytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // The search resumes behind the previous match. Otherwise a short line such as a lone "\r"
    // would be found at the end of an earlier line.
    const std::size_t offset = text.find(lines[i], searchFrom);
    ASSERT_NE(std::string::npos, offset);
    searchFrom = offset + lines[i].size();
    // LinePos is one less than the position of the line's first byte, while FirstPos is that
    // position itself. For a line at text offset 15, LinePos is TextOfs() + 14; for a first line
    // at offset 0, FirstPos is TextOfs().
    EXPECT_EQ(msg.TextOfs() + offset - 1, list.Lines[i].LinePos);
    EXPECT_EQ(lines[i].size(), list.Lines[i].LineLen);
    if (i == 0) {
      EXPECT_EQ(list.Lines[i].LinePos + 1, list.FirstPos);
    }
    bytes += static_cast<std::uint32_t>(lines[i].size());
  }
  EXPECT_EQ(bytes, list.LineBytes);
  // FirstPos 0 stands for an empty list.
  if (lines.empty()) {
    EXPECT_EQ(0u, list.FirstPos);
  }
}

TEST_F(MsgSplitTest, ScanLinesSortsHeadAndTailLines) {
  const std::string longKludge = "\x01X-LONG: " + std::string(291, 'k') + "\r";   // 301 bytes
  const std::string longSeenBy = "SEEN-BY: " + std::string(291, '9') + "\r";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> head, tail;
  };
  const Case cases[] = {
      {"echomail", Head + "\r" + "Hello\rWorld\r" + Tail,
       {"AREA:TEST.ECHO\r", "\x01MSGID: 2:240/5 12345678\r", "\x01" "EID: 1f2e3d4c\r",
        "\x01PID: Writer 1.0\r"},
       {"--- Writer 1.0\r", " * Origin: Somewhere (2:240/5)\r", "SEEN-BY: 240/1 5 6\r",
        "\x01PATH: 240/5\r"}},
      {"empty head lines skipped", "AREA:X\r\r\r\x01PID: 1\r\rBody\r", {"AREA:X\r", "\x01PID: 1\r"},
       {}},
      {"line ends 0x8D", "AREA:X\x8D\x8D" "Body\x8D--- t\x8D", {"AREA:X\x8D"}, {"--- t\x8D"}},
      // A first line that is not "AREA:" is the first body line; the kludge behind it is tail.
      {"area only in capitals", "area:x\r\x01PID: 1\r", {}, {"\x01PID: 1\r"}},
      {"netmail", "Hello\rWorld\r", {}, {}},
      {"head only", "AREA:X\r\x01MSGID: 1\r", {"AREA:X\r", "\x01MSGID: 1\r"}, {}},
      {"empty text", "", {}, {}},
      {"first body line is never a tail mark", "--- first\rSEEN-BY: 1\rmore\r", {},
       {"SEEN-BY: 1\r", "more\r"}},
      {"kludge early in the body makes the rest tail", "AREA:X\rBody\r\x01" "FLAGS A\rtext\r\rend",
       {"AREA:X\r"}, {"\x01" "FLAGS A\r", "text\r", "\r", "end"}},
      {"short lines never open the tail", "Body\r\x01X\r--\rSEEN\r---", {}, {}},
      {"tear line of exactly four characters", "Body\r---\rafter\r", {}, {"---\r", "after\r"}},
      {"tear line without CR at the end", "Body\r--- x", {}, {"--- x"}},
      {"four dashes are no tear line", "Body\r----\r", {}, {}},
      {"origin opens the tail", "Body\r * Origin: x\r", {}, {" * Origin: x\r"}},
      {"long lines stay whole", "AREA:X\r" + longKludge + "Body\r" + longSeenBy + "\x01PATH: 1\r",
       {"AREA:X\r", longKludge}, {longSeenBy, "\x01PATH: 1\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = ReadMessage(EchoSpec(c.text));
    TLineList head;
    TLineList tail;
    ASSERT_EQ(ErrOk, ScanLines(*msg, head, tail));
    ExpectLines(*msg, c.text, head, c.head, 0);
    const std::size_t headEnd =
        c.head.empty() ? 0 : c.text.find(c.head.back()) + c.head.back().size();
    ExpectLines(*msg, c.text, tail, c.tail, headEnd);
    // The line's bytes as they stand in the message (its position is the byte in front of it).
    const auto lineText = [&msg](const TLineItem& line) {
      return MsgBytes(*msg, line.LinePos + 1, line.LineLen);
    };
    for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(c.head[i], lineText(head.Lines[i]));
    for (std::size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ(c.tail[i], lineText(tail.Lines[i]));
  }
}

TEST_F(MsgSplitTest, HundredLinesFitAndOneMoreOverflows) {
  // The tear line and 99 PATH lines make exactly 100 tail lines; head100 holds 100 kludge lines
  // without an AREA line. The cases with 101 add one line to each.
  std::string tail100 = "--- x\r";
  for (int i = 1; i < 100; ++i) tail100 += "\x01PATH: " + std::to_string(i) + "\r";
  std::string head100;
  for (int i = 0; i < 100; ++i) head100 += "\x01K: " + std::to_string(i) + "\r";
  struct Case {
    const char* name;
    std::string text;
    TResult result;
  };
  const Case cases[] = {
      {"100 tail lines", "Body\r" + Body(3000) + tail100, ErrOk},
      {"101 tail lines", "Body\r" + Body(3000) + tail100 + "one more\r", ErrTooManyLines},
      {"100 head lines", head100 + "Body\r" + Body(3000), ErrOk},
      {"101 head lines", "AREA:X\r" + head100 + "Body\r" + Body(3000), ErrTooManyLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = ReadMessage(EchoSpec(c.text));
    TLineList head;
    TLineList tail;
    EXPECT_EQ(c.result, ScanLines(*msg, head, tail));
    // A message that overflows is not split: nothing at all is written for it.
    TResult result = ErrOk;
    // Size is no obstacle here: the 100 tail lines take 987 bytes, which leaves 4013 of 5000 for
    // 3005 body bytes. An error can therefore come only from the number of lines.
    const std::string bytes = Split(*msg, 7, 5000, result);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.result == ErrOk, !bytes.empty()) << bytes.size() << " bytes written";
  }
}

TEST_F(MsgSplitTest, AddLineKeepsAFullListAsItIs) {
  auto msg = ReadMessage(EchoSpec("Line\r"));
  // AddLine takes the line that ends at the read position and has the given length, so the
  // position must stand behind the line: TextOfs() + 5 less 5 bytes gives FirstPos.
  msg->SetReadPos(msg->TextOfs() + 5);   // behind "Line\r"
  TLineList list;
  for (std::uint16_t i = 0; i < MaxLines; ++i) ASSERT_EQ(ErrOk, AddLine(list, *msg, 5));
  // The refused line must leave count, bytes and positions alone: 100 lines of 5 bytes stay 500.
  EXPECT_EQ(ErrTooManyLines, AddLine(list, *msg, 5));
  EXPECT_EQ(MaxLines, list.LineCount);
  EXPECT_EQ(500u, list.LineBytes);
  EXPECT_EQ(msg->TextOfs(), list.FirstPos);
  EXPECT_EQ(msg->TextOfs() - 1u, list.Lines[99].LinePos);
  FreeLineList(list);
  EXPECT_EQ(0, list.LineCount);
  EXPECT_EQ(0u, list.FirstPos);
  EXPECT_EQ(0u, list.LineBytes);
}

// ---- the split kludge line ------------------------------------------------------------------

TEST_F(MsgSplitTest, SplitKludgeLineBytes) {
  struct Case {
    std::uint16_t destNet, destNode;
    std::uint32_t msgNo;
    std::size_t parts, part;
    std::string kludge, prefix;
  };
  // The address is padded to 11 characters and the message number to 6, both to the right. The
  // number 1234567 has 7 digits, so the part number follows it without a space. The subject
  // prefix, unlike the kludge line, has no leading zeros.
  const Case cases[] = {
      {240, 0, 17, 3, 2, "\x01SPLIT: 05 Mar 99 09:07:03 @240/0       17    02/03 +++++++++++\r",
       "[2 of 3] "},
      {240, 0, 17, 12, 12, "\x01SPLIT: 05 Mar 99 09:07:03 @240/0       17    12/12 +++++++++++\r",
       "[12 of 12] "},
      // Numbers wider than their fields are not cut.
      {65535, 65535, 1234567, 2, 1,
       "\x01SPLIT: 05 Mar 99 09:07:03 @65535/65535 123456701/02 +++++++++++\r", "[1 of 2] "},
  };
  constexpr std::uint16_t Share = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kludge);
    // With no head or tail lines the split size is the share itself. "Body\r" is 5 bytes, so the
    // body comes to exactly Share times the number of parts.
    TMsgForm form = EchoSpec("Body\r" + Body(Share * c.parts - 5));
    form.DestNet = c.destNet;
    form.DestNode = c.destNode;
    auto msg = ReadMessage(form);
    const std::vector<TPart> parts = SplitOk(*msg, c.msgNo, Share);
    ASSERT_EQ(c.parts, parts.size());
    // Part numbers count from 1, vector positions from 0.
    const TPart& part = parts[c.part - 1];
    EXPECT_EQ(c.kludge, part.Text.substr(0, c.kludge.size()));
    EXPECT_EQ(c.prefix + "A big one" + '\0', part.Subject);
  }
}

// ---- whole splits ---------------------------------------------------------------------------

TEST_F(MsgSplitTest, PartsCarryHeadKludgeSliceAndTailAndGiveBackTheBody) {
  const std::string longKludge = "\x01X-LONG: " + std::string(291, 'k') + "\r";   // 301 bytes
  const std::string longSeenBy = "SEEN-BY: " + std::string(291, '9') + "\r";
  std::string crAtShareEnd = Body(2000);
  // Part 1 then ends with two CRs, the body's own and the added one. A splitter that left out the
  // second because one was already there would lose a body byte when the slices are joined.
  crAtShareEnd[999] = '\r';   // the first slice ends right behind a body CR
  struct Case {
    const char* name;
    std::string head, headLater, body, tail;
    std::uint32_t share;   // body bytes per part
    std::size_t parts;
  };
  // The number of parts is the body size divided by the share, rounded up: 2511 bytes at 1000 give
  // 3, and 1000 at 256 give 4 with 232 bytes in the last. An empty body still makes one part.
  const Case cases[] = {
      {"body exactly one share", Head, HeadWithoutIds, Body(1000), Tail, 1000, 1},
      {"one byte more", Head, HeadWithoutIds, Body(1001), Tail, 1000, 2},
      {"exactly two shares, no empty third part", Head, HeadWithoutIds, Body(2000), Tail, 1000, 2},
      {"a body line longer than a share", Head, HeadWithoutIds,
       "Start\r" + std::string(2500, 'x') + "\rEnd\r", Tail, 1000, 3},
      {"slice ends behind a body CR", Head, HeadWithoutIds, crAtShareEnd, Tail, 1000, 2},
      {"netmail without head and tail", "", "", Body(2500), "", 1000, 3},
      {"long kludge and SEEN-BY carried whole", "AREA:X\r" + longKludge,
       "AREA:X\r" + longKludge, Body(1500), longSeenBy + "\x01PATH: 1\r", 1000, 2},
      {"empty body", Head, HeadWithoutIds, "", "", 1000, 1},
      {"near the largest message", Head, HeadWithoutIds, Body(261800), Tail, 60000, 5},
      {"smallest share", Head, HeadWithoutIds, Body(1000), Tail, 256, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMsgForm form = EchoSpec(c.head + c.body + c.tail);
    auto msg = ReadMessage(form);
    const std::string original = pktgen::MessageBytes(form);
    // The split size handed over is this sum plus the share, so it must fit 16 bits: the largest
    // case is 150 + 60000.
    const std::uint32_t lines = static_cast<std::uint32_t>(c.head.size() + c.tail.size());
    const std::vector<TPart> parts =
        SplitOk(*msg, 7, static_cast<std::uint16_t>(lines + c.share));
    ASSERT_EQ(c.parts, parts.size());

    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const TPart& part = parts[i];
      // Header bytes as stored; only the file-attached bit stays behind after part 1.
      std::string fixed = original.substr(0, 34);
      // Offset 10 holds the attribute word, low byte first. Without the file-attached bit 0x0111
      // becomes 0x0101, so a file is announced by one part only.
      if (i > 0) pktgen::PutLE16(fixed, 10, BigAttribute & ~0x10);
      EXPECT_EQ(fixed, part.Fixed);
      EXPECT_EQ(std::string("All\0Sysop\0", 10), part.To + part.From);
      EXPECT_EQ("[" + std::to_string(i + 1) + " of " + std::to_string(c.parts) + "] A big one" +
                    '\0',
                part.Subject);

      // The view is peeled from both ends, head and kludge line from the front, tail from the
      // back. What is left must be the body slice and its added CR.
      std::string_view text = part.Text;
      const std::string& head = i == 0 ? c.head : c.headLater;
      ASSERT_TRUE(text.starts_with(head));
      text.remove_prefix(head.size());
      const std::string kludge = Kludge(static_cast<unsigned>(i + 1),
                                        static_cast<unsigned>(c.parts));
      ASSERT_TRUE(text.starts_with(kludge));
      text.remove_prefix(kludge.size());
      ASSERT_TRUE(text.ends_with(c.tail));
      text.remove_suffix(c.tail.size());
      if (c.body.empty()) {
        EXPECT_EQ("", text);   // no body byte taken, so no CR added
        continue;
      }
      // Each slice ends with one added CR; every part but the last is full, none is empty.
      ASSERT_TRUE(text.ends_with('\r'));
      // Just one CR is removed, so a CR that belongs to the body stays in the slice and is
      // compared below.
      text.remove_suffix(1);
      if (i + 1 < parts.size()) {
        EXPECT_EQ(c.share, text.size());
      } else {
        // The last slice may be short but not empty, so a body of exactly two shares must not
        // bring a third part.
        EXPECT_GT(text.size(), 0u);
        EXPECT_LE(text.size(), c.share);
      }
      body += text;
    }
    // Joined in order, the slices give back the body byte for byte, so nothing is lost, doubled or
    // moved at a cut.
    EXPECT_EQ(c.body, body);
  }
}

TEST_F(MsgSplitTest, PartSubjectsFitTheirFieldWithTheirNul) {
  // The prefix "[1 of 2] " takes 9 of the 72 bytes and the NUL one, which leaves 62 for the old
  // subject. Longer subjects lose their end, not their NUL.
  const std::string subject71(71, 's');
  struct Case {
    const char* name;
    std::string stored;   // the subject field as it stands in the packet
    std::string part1;    // the subject field of part 1 of 2
  };
  const Case cases[] = {
      {"short subject stays whole", std::string("Hello\0", 6), std::string("[1 of 2] Hello\0", 15)},
      {"71 characters and NUL", subject71 + '\0', "[1 of 2] " + subject71.substr(0, 62) + '\0'},
      {"72 characters without NUL", subject71 + 't', "[1 of 2] " + subject71.substr(0, 62) + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMsgForm form = EchoSpec(Head + Body(1500) + Tail);
    // The fields go into the packet as given, so each brings its own NUL. That makes it possible
    // to store a subject of 72 characters with none.
    form.RawFields = true;
    form.To = std::string("All\0", 4);
    form.From = std::string("Sysop\0", 6);
    form.Subject = c.stored;
    auto msg = ReadMessage(form);
    const std::vector<TPart> parts =
        SplitOk(*msg, 7, static_cast<std::uint16_t>(Head.size() + Tail.size() + 1000));
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(c.part1, parts[0].Subject);
    EXPECT_LE(parts[1].Subject.size(), 72u);
    EXPECT_EQ('\0', parts[1].Subject.back());
    EXPECT_EQ(std::string("All\0Sysop\0", 10), parts[1].To + parts[1].From);
  }
}

TEST_F(MsgSplitTest, MessagesThatCannotBeSplitSensiblyWriteNothing) {
  const std::uint32_t lines = static_cast<std::uint32_t>(Head.size() + Tail.size());
  struct Case {
    const char* name;
    std::uint32_t splitSize;
    std::size_t body;
    TResult result;
  };
  const Case cases[] = {
      {"head and tail fill the split size", lines, 5000, ErrNoSplit},
      {"head and tail exceed the split size", lines - 1, 5000, ErrNoSplit},
      {"share of 255 bytes", lines + 255, 5000, ErrNoSplit},
      {"share of 256 bytes", lines + 256, 5000, ErrOk},
      {"999 parts", lines + 256, 999 * 256, ErrOk},
      {"1000 parts", lines + 256, 999 * 256 + 1, ErrNoSplit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = ReadMessage(EchoSpec(Head + Body(c.body) + Tail));
    TResult result = ErrOk;
    // The writer asks first whether the message will leave in parts; the answer is the split's.
    EXPECT_EQ(c.result, PlanMsgSplit(*msg, static_cast<std::uint16_t>(c.splitSize)));
    const std::string bytes = Split(*msg, 7, static_cast<std::uint16_t>(c.splitSize), result);
    EXPECT_EQ(c.result, result);
    if (c.result == ErrNoSplit) {
      EXPECT_TRUE(bytes.empty()) << bytes.size() << " bytes written";
    } else {
      EXPECT_EQ((c.body + 255) / 256, ParseParts(bytes).size());
    }
  }
}

TEST_F(MsgSplitTest, APartIsNeverSplitAgain) {
  // A part is larger than the split size by its header, names and split kludge; split once more
  // it would carry two split kludges and "[1 of 2] [1 of 2] ...", which no reader puts together.
  const std::uint16_t splitSize = static_cast<std::uint16_t>(Head.size() + Tail.size() + 1000);
  auto part = ReadMessage(EchoSpec(Head + Kludge(1, 2) + Body(1000) + "\r" + Tail));
  ASSERT_GE(part->Size(), splitSize);
  EXPECT_EQ(ErrSplitPart, PlanMsgSplit(*part, splitSize));
  TResult result = ErrOk;
  EXPECT_EQ("", Split(*part, 7, splitSize, result));
  EXPECT_EQ(ErrSplitPart, result);
}

TEST_F(MsgSplitTest, AFailedWriteStopsTheSplit) {
  auto msg = ReadMessage(EchoSpec(Head + Body(3000) + Tail));
  testing::TFailingFileSystem faults;
  faults.FailNth(testing::OpWrite, 2, EIO);   // the second time the small buffer goes out
  TPKTFile out(faults, Memory_.Budget, (Dir_ / "out.pkt").string(), 64);
  ASSERT_EQ(ErrOk, out.OpenWrite().Code);
  const TStatus status = WriteMsgSplit(
      *msg, 7, static_cast<std::uint16_t>(Head.size() + Tail.size() + 1000), out, Clock_);
  EXPECT_EQ(ErrFileAccess, status.Code);
  EXPECT_EQ(seWrite, status.Cause);
  EXPECT_EQ(EIO, status.SysError);
  // Nothing more was put through the stream after the failure.
  EXPECT_EQ(2u, faults.Count(testing::OpWrite));
  static_cast<void>(out.Close());
}

}  // namespace
}  // namespace korvant
