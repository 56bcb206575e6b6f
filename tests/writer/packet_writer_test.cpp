/*
 * Drives the packet writer with real packet bytes and compares the files, log entries and console
 * output that come back with expected ones. A test builds message forms, lets Fill write them as
 * one input packet and read them back into a batch, then writes the batch through a writer made
 * from the current Config_. The clock stands still, so output names and date stamps are known
 * beforehand. Cases of one test share directory, log and memory budget, so a loop that writes
 * files empties the outbound directory before its next case. The last test makes the writing fail
 * in a child process and checks exit code, log and leftover files.
 */
#include "writer/packet_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "base/text.h"
#include "config/config.h"
#include "failing_file_system.h"
#include "log/fatal_exit.h"
#include "log/log_file.h"
#include "log/reporter.h"
#include "test_services.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_format.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant {
namespace {

using korvant::testing::LogEntries;
using korvant::testing::TTempDir;

// The upper half is the date, (1998 - 1980) << 9 | 12 << 5 | 1 = 0x2581; the lower half is the
// time, 14 << 11 | 30 << 5 | 20 / 2 = 0x73CA. Seconds count in steps of two. The first output name
// of a test is this number in hex, unless the name is taken or the test moves the clock.
constexpr std::uint32_t FirstNumber = 0x258173CA;   // 1 Dec 1998 14:30:20, packed

// Time does not pass between packets, so several packets of one batch start from the same number
// and must get different names by counting up.
class TFixedClock final : public TClock {
 public:
  // Open to change, unlike a constant: a test that needs another date sets it before it writes.
  TDateTime When{1998, 12, 1, 14, 30, 20, 0};
  TDateTime Now() override { return When; }
  double MonotonicSeconds() override { return 0.0; }
};

// A netmail of exactly `size` packed bytes whose text tells its number, so that a message out of
// place shows in the output.
pktgen::TMsgForm NetmailOfSize(std::size_t size, int number) {
  pktgen::TMsgForm form;
  form.Subject = "M" + std::to_string(number);
  // Measured after the subject is set, because the digits of the number count too: "M10" is one
  // byte longer than "M9". The text is still empty here, so each character added below adds one
  // packed byte. A size below this bare one gives the bare message, longer than asked for.
  const std::size_t bare = pktgen::MessageBytes(form).size();
  const std::string mark = "#" + std::to_string(number) + " ";
  // The mark repeats and is cut wherever the size is reached: number 3 with seven bytes to fill
  // gives "#3 #3 #".
  for (std::size_t i = bare; i < size; ++i) form.Text += mark[(i - bare) % mark.size()];
  return form;
}

// An echomail of exactly `size` packed bytes with body lines between the head and the tail.
pktgen::TMsgForm EchoOfSize(std::size_t size, const std::string& subject,
                            const std::string& tailExtra = "") {
  pktgen::TMsgForm form;
  form.Subject = subject;
  // The text is built twice, first with an empty body to measure what head, tail and tailExtra
  // take, then with a body that fills the rest.
  form.Text = pktgen::EchoText("TEST.AREA", "") + tailExtra;
  const std::size_t bare = pktgen::MessageBytes(form).size();
  std::string body;
  const std::string line = "Body text of a long message, line after line.\r";
  while (bare + body.size() < size) body += line;
  // The loop above adds whole lines of 46 bytes and may overshoot by up to 45, so the body is cut
  // to the exact length. The difference is unsigned: size must not be smaller than bare.
  body.resize(size - bare);
  // The cut may fall inside a line. Without a CR as the last byte the tail would run on behind the
  // body text and not begin a line of its own.
  if (!body.empty()) body.back() = '\r';
  form.Text = pktgen::EchoText("TEST.AREA", body) + tailExtra;
  return form;
}

// Holds everything a writer needs, so that a test only changes settings, fills a batch and writes.
// Settings are read from Config_ at the moment of writing, so a change made between two writes
// takes effect with the second.
class PacketWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slash at the end is needed: file names are put straight behind this string, here and in
    // the expected results.
    Outbound_ = Dir_ / "out/";
    // A death test's second process on Windows finds the directory made by the first.
    std::filesystem::create_directories(Outbound_);
    ASSERT_TRUE(std::filesystem::is_directory(Outbound_));
    // The log lies beside the outbound directory, not in it, so it does not show up when a test
    // lists the output files.
    Report_.Log().SetLogName(Dir_ / "test.log");
    Config_.Outbound = Outbound_;
    Report_.SetLevel(0);
    // Zero switches a limit off: no splitting, no count limit, no size limit. A test turns on the
    // ones it is about.
    Config_.SplitSize = 0;
    Config_.MaxOutPktCount = 0;
    Config_.MaxOutPktSize = 0;
  }

  // Writes with the settings of Config_, as the run hands them over, names searched from 0.
  TStatus WriteTo(TPKTMem& batch, std::uint32_t msgNoBase, TBatchWritten& written,
                  TFileSystem& files = SystemFileSystem()) {
    const TConfig& c = Config_;
    // The settings are given by position, outbound, split size, message count, size in KB; the
    // numbers convert into one another, so a changed order could still compile. The writer lives
    // for one call, and nothing it remembers reaches the next batch.
    TPacketWriter writer({c.Outbound, c.SplitSize, c.MaxOutPktCount, c.MaxOutPktSize}, files,
                         Clock_, Report_, Memory_.Budget);
    return writer.WriteBatch(batch, msgNoBase, written);
  }
  // The same for a writing that succeeds: the names made are appended to `made`, and the number
  // of messages written is returned.
  std::uint32_t Write(TPKTMem& batch, std::uint32_t msgNoBase, std::vector<std::string>& made,
                      TFileSystem& files = SystemFileSystem()) {
    TBatchWritten written;
    // A status converts to true when something failed, hence EXPECT_FALSE for success.
    EXPECT_FALSE(WriteTo(batch, msgNoBase, written, files));
    // Appended, not assigned: a test that writes twice with one vector gets the names of both
    // writings in order.
    made.insert(made.end(), written.Made.begin(), written.Made.end());
    return written.Msgs;
  }

  // A batch whose list charges the test's memory.
  TPKTMem Batch(TSortBy sortBy) { return TPKTMem(sortBy, true, Memory_.Budget, Spare_); }

  static std::string Name(std::uint32_t number) { return HexStr(number, 8) + ".$KT"; }

  // Writes the messages as one input packet and reads them into the batch through the packet
  // reader, as the sort run does. Returns the packed bytes of each message in file order.
  std::vector<std::string> Fill(TPKTMem& batch, const std::vector<pktgen::TMsgForm>& specs,
                                const pktgen::THeaderForm& header = {}) {
    std::vector<std::string> bytes;
    // Packed from the same forms as the packet below, so entry i is the message that specs[i] puts
    // into the file, and tests can build the expected output from these strings.
    for (const pktgen::TMsgForm& form : specs) bytes.push_back(pktgen::MessageBytes(form));
    const std::string path = Dir_ / "in.pkt";
    const std::string packet = pktgen::PacketBytes(header, specs);
    EXPECT_TRUE(pktgen::WriteFile(path, packet));
    TPacketReader in(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path);
    EXPECT_EQ(ErrOk, in.Open().Code);
    EXPECT_EQ(ErrOk, in.SeekFirstMsg().Code);
    // Decoded from the very bytes of the input packet, so a test can compare batch.Header() with
    // the decoded header of an output file.
    batch.SetHeader(DecodePKTHeader(packet.substr(0, PKTHeaderSize)));
    for (;;) {
      // A new message for each round, because the batch takes the old one over with std::move.
      auto msg = TPKTMsg::Make(Memory_.Arena);
      bool endOfPkt = false;
      const TResult result = in.ReadMsg(*msg, endOfPkt).Code;
      // The end is tested before the result: the round that meets the end of the packet brings no
      // message, and its message object is dropped.
      if (endOfPkt) break;
      EXPECT_EQ(ErrOk, result);
      // A read that fails need not report the end of the packet, so going on could loop for ever.
      if (result != ErrOk) break;
      EXPECT_FALSE(batch.AddMsg(std::move(msg)));
    }
    EXPECT_EQ(ErrOk, in.Close().Code);
    // The batch may have no list at all while it is empty, so a null Messages() counts as zero.
    // The check makes sure that no message was lost on the way in, before a test blames the
    // writer.
    EXPECT_EQ(bytes.size(), batch.Messages() ? static_cast<std::size_t>(batch.Messages()->Count())
                                             : 0u);
    return bytes;
  }

  std::string OutFile(const std::string& name) { return pktgen::ReadFile(Outbound_ + name); }
  std::vector<std::string> LogLines() { return LogEntries(pktgen::ReadFile(Dir_ / "test.log")); }
  TTempDir Dir_;
  std::string Outbound_;
  TFixedClock Clock_;
  // Built from Clock_, so it must stay declared behind it; members are made in the order of their
  // declaration.
  TReporter Report_{SystemFileSystem(), Clock_};
  TConfig Config_;
  testing::TMemory Memory_;
  TMsgListArrays Spare_;
  // Also tied to the order: it is made after Memory_, whose budget it changes, and is destroyed
  // before it.
  testing::TMemoryBudgetGuard Budget_{Memory_.Budget};
};

using PacketWriterDeathTest = PacketWriterTest;

std::vector<std::size_t> Same(std::size_t count, std::size_t size) {
  return std::vector<std::size_t>(count, size);
}

// A limit is looked at after a message has been written, so the message that reaches or passes it
// still belongs to the packet. Only the packed messages count towards the size, not the packet
// header or the two closing bytes.
TEST_F(PacketWriterTest, LimitsDecideWherePacketsEnd) {
  struct Case {
    const char* what;
    std::int32_t maxCount, maxKb;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> perPacket;
  };
  // With 1 KB, 400 + 400 + 224 = 1024 ends the packet and the 100 bytes start a new one. With 223
  // the sum is 1023, so the next 100 still go in, and the packet ends at 1123 bytes with four
  // messages. With both limits set the one met first decides: three messages of 100 bytes stop at
  // the count, two of 600 at the size. The numbers in perPacket must add up to the number of
  // sizes, since they are used to walk through the messages.
  const Case cases[] = {
      {"count limit met exactly", 1000, 0, Same(1000, 80), {1000}},
      {"count limit passed by one", 1000, 0, Same(1001, 80), {1000, 1}},
      {"no limits", 0, 0, Same(1500, 300), {1500}},
      {"1 KB reached exactly", 0, 1, {400, 400, 224, 100}, {3, 1}},
      {"1 KB missed by one byte, passed by the next", 0, 1, {400, 400, 223, 100, 100}, {4, 1}},
      {"1 KB reached by the last message", 0, 1, {400, 400, 224}, {3}},
      {"count limit first", 3, 1, Same(7, 100), {3, 3, 1}},
      {"size limit first", 3, 1, Same(5, 600), {2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left by the case before would make their numbers taken and shift every expected name;
    // an old log would add its lines to the new ones.
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    Config_.MaxOutPktCount = c.maxCount;
    Config_.MaxOutPktSize = c.maxKb;
    std::vector<pktgen::TMsgForm> specs;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      specs.push_back(NetmailOfSize(c.sizes[i], static_cast<int>(i)));
    }
    TPKTMem batch = Batch(TSortBy::NoSort);
    const std::vector<std::string> msgs = Fill(batch, specs);
    const TPKTHeader given = batch.Header();
    TPKTHeader stamped = given;
    stamped.Year = 1998;
    // The header counts months from 0, so December is 11.
    stamped.Month = 11;
    stamped.Day = 1;
    stamped.Hour = 14;
    stamped.Minute = 30;
    stamped.Second = 20;

    std::vector<std::string> made;
    EXPECT_EQ(c.sizes.size(), Write(batch, 0, made));

    // An ASSERT, because made[k] is read below for every expected packet.
    ASSERT_EQ(c.perPacket.size(), made.size());
    std::vector<std::string> names;
    std::vector<std::string> expectedLog;
    std::size_t next = 0;
    std::int64_t totalBytes = 0;
    for (std::size_t k = 0; k < c.perPacket.size(); ++k) {
      const std::string name = Name(FirstNumber + static_cast<std::uint32_t>(k));
      names.push_back(name);
      std::string body;
      // The index runs on from packet to packet, so a message that is lost, doubled or out of
      // place between two packets shows up.
      for (std::size_t i = 0; i < c.perPacket[k]; ++i) body += msgs[next++];
      const std::string file = OutFile(name);
      ASSERT_GE(file.size(), PKTHeaderSize);
      EXPECT_EQ(stamped, DecodePKTHeader(std::string_view(file).substr(0, PKTHeaderSize)));
      // Two NUL bytes close a packet. Comparing with == inside EXPECT_TRUE keeps a mismatch from
      // printing whole packets.
      EXPECT_TRUE(file.substr(PKTHeaderSize) == body + std::string(2, '\0')) << name;
      EXPECT_EQ(Outbound_ + name, made[k]);
      totalBytes += static_cast<std::int64_t>(body.size());
      expectedLog.push_back("0 Geschrieben " + name + ": " + std::to_string(c.perPacket[k]) +
                            " Msgs " + std::to_string(body.size()) + " Bytes");
      expectedLog.push_back("0 ");
    }
    // Listing the directory also shows that no further file was left behind, such as an empty
    // packet after a limit met exactly by the last message.
    EXPECT_EQ(names, korvant::testing::ListDir(Outbound_));
    // The batch is left as it was: its counters and its header without the new date.
    EXPECT_EQ(static_cast<std::int64_t>(c.sizes.size()), batch.MsgCount);
    EXPECT_EQ(totalBytes, batch.ByteCount);
    EXPECT_EQ(given, batch.Header());
    EXPECT_EQ(expectedLog, LogLines());
  }
}

// The short message between the two long ones starts and ends at places that have nothing to do
// with block or buffer borders. A copy that carries over a wrong length from the message before
// would show here.
TEST_F(PacketWriterTest, BigMessagesAreCopiedBlockByBlockWhateverTheirSize) {
  // 40000 bytes take three blocks of the message and more than the stream buffer.
  const std::vector<pktgen::TMsgForm> specs = {EchoOfSize(40000, "First"),
                                               EchoOfSize(500, "Second"),
                                               EchoOfSize(70000, "Third")};
  TPKTMem batch = Batch(TSortBy::NoSort);
  const std::vector<std::string> msgs = Fill(batch, specs);
  std::vector<std::string> made;
  EXPECT_EQ(3u, Write(batch, 0, made));
  ASSERT_EQ(1u, made.size());
  const std::string file = OutFile(Name(FirstNumber));
  EXPECT_TRUE(file.substr(PKTHeaderSize) == msgs[0] + msgs[1] + msgs[2] + std::string(2, '\0'));
}

TEST_F(PacketWriterTest, HeaderKeepsEveryFieldButTheDate) {
  Clock_.When = TDateTime{2021, 3, 15, 8, 9, 10, 55};
  // One message per packet gives two files, so the header of a later packet is checked as well as
  // that of the first.
  Config_.MaxOutPktCount = 1;
  pktgen::THeaderForm form;
  form.Orig = {3, 633, 2020, 7};
  form.Dest = {3, 633, 11, 9};
  form.Password = "SECRET";
  form.ProdCodeLo = 0x1A;
  form.ProdCodeHi = 0x02;
  form.RevMajor = 4;
  form.RevMinor = 17;
  form.AuxNet = 633;
  TPKTMem batch = Batch(TSortBy::NoSort);
  Fill(batch, {NetmailOfSize(100, 1), NetmailOfSize(100, 2)}, form);
  const TPKTHeader given = batch.Header();

  std::vector<std::string> made;
  Write(batch, 0, made);

  TPKTHeader expected = given;
  expected.Year = 2021;
  // March, counted from 0.
  expected.Month = 2;
  expected.Day = 15;
  expected.Hour = 8;
  expected.Minute = 9;
  expected.Second = 10;
  ASSERT_EQ(2u, made.size());
  // The names follow the clock of this test, not FirstNumber.
  const std::uint32_t first = PackedDateTime(Clock_.When);
  for (std::uint32_t k = 0; k < 2; ++k) {
    const std::string file = OutFile(Name(first + k));
    ASSERT_GE(file.size(), PKTHeaderSize);
    EXPECT_EQ(expected, DecodePKTHeader(std::string_view(file).substr(0, PKTHeaderSize)));
  }
}

// Compares raw header bytes instead of decoded fields, so a change in a byte that decoding passes
// over is noticed too. The clock is set to a date of its own; a writer that stamped it into this
// kind of header would change those bytes.
TEST_F(PacketWriterTest, Type22HeaderGoesOutAsItCameIn) {
  Clock_.When = TDateTime{2021, 3, 15, 8, 9, 10, 55};
  pktgen::THeaderForm form;
  form.Type22 = true;
  form.Orig = {3, 633, 2020, 7};
  form.Dest = {3, 633, 11, 9};
  form.OrigDomain = "fidonet";
  form.DestDomain = "othernet";
  form.Password = "SECRET";
  TPKTMem batch = Batch(TSortBy::NoSort);
  Fill(batch, {NetmailOfSize(100, 1)}, form);

  std::vector<std::string> made;
  Write(batch, 0, made);

  ASSERT_EQ(1u, made.size());
  const std::string file = OutFile(Name(PackedDateTime(Clock_.When)));
  // The points at 4 and 6 and the reserved bytes up to 16 are not the date of this header.
  EXPECT_EQ(pktgen::HeaderBytes(form), file.substr(0, PKTHeaderSize));
}

// A number is free when neither its .$KT nor its .PKT name exists, whether as file or directory.
// With 258173CA.PKT and 258173CB.$KT there, the search ends at 258173CC. It stops at the first
// free number, so a taken number behind that one has no influence.
TEST_F(PacketWriterTest, NameSkipsEveryTakenNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> taken;   // a trailing "/" makes a directory
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"nothing there", {}, FirstNumber},
      {"temporary name taken", {"258173CA.$KT"}, FirstNumber + 1},
      {"final name taken", {"258173CA.PKT"}, FirstNumber + 1},
      {"both kinds in a row", {"258173CA.PKT", "258173CB.$KT"}, FirstNumber + 2},
      {"a directory of that name", {"258173CA.$KT/"}, FirstNumber + 1},
      {"a later number is no obstacle", {"258173CB.$KT"}, FirstNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    for (const std::string& name : c.taken) {
      if (name.ends_with("/")) {
        std::filesystem::create_directory(Outbound_ + name);
      } else {
        pktgen::WriteFile(Outbound_ + name, "old");
      }
    }
    TPKTMem batch = Batch(TSortBy::NoSort);
    Fill(batch, {NetmailOfSize(100, 1)});
    std::vector<std::string> made;
    Write(batch, 0, made);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(Outbound_ + Name(c.expected), made[0]);
    // Skipping a name must not touch what bears it: the old files still hold their old bytes.
    for (const std::string& name : c.taken) {
      if (!name.ends_with("/")) {
        EXPECT_EQ("old", OutFile(name)) << name;
      }
    }
  }
}

TEST_F(PacketWriterTest, NameThatAppearsBeforeTheCreateIsSkippedAndKept) {
  pktgen::WriteFile(Outbound_ + Name(FirstNumber), "old");
  // As if another program made the name between the look for it and the create.
  testing::TFailingFileSystem fileSystem;
  // The first look at this name answers "not there" although the file exists, so the writer tries
  // to create it. The create has to refuse an existing file; the second look is not disturbed,
  // finds the file and sends the writer on to the next number.
  testing::TFsFault& hidden = fileSystem.FailNth(testing::OpKind, 1, ENOENT);
  // The fault is adjusted through the reference after it was registered, before the writer uses
  // the file system.
  hidden.Name = Outbound_ + Name(FirstNumber);
  hidden.WholeName = true;
  TPKTMem batch = Batch(TSortBy::NoSort);
  Fill(batch, {NetmailOfSize(100, 1)});
  std::vector<std::string> made;
  // The faulty file system goes to the writer alone; Fill has already read its packet through the
  // real one.
  Write(batch, 0, made, fileSystem);
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(Outbound_ + Name(FirstNumber + 1), made[0]);
  EXPECT_EQ("old", OutFile(Name(FirstNumber)));
  // The name was looked at twice: when it seemed free, and when its create was refused.
  EXPECT_EQ(2u, hidden.Seen);
}

TEST_F(PacketWriterTest, BatchWithoutMessagesMakesNoFile) {
  struct Case {
    std::uint8_t logLevel;
    std::string console;
    std::vector<std::string> log;
  };
  const std::string text = "Keine Nachrichten vorhanden! Leeres PKT???";
  // The notice belongs to level 1: level 0 shows nothing, and higher levels show the same as 1.
  // The blank line after it is an entry of its own in the log.
  const Case cases[] = {
      {0, "", {}},
      {1, text + "\n\n", {"1 " + text, "1 "}},
      {3, text + "\n\n", {"1 " + text, "1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.logLevel));
    std::filesystem::remove(Dir_ / "test.log");
    Report_.SetLevel(c.logLevel);
    // Never filled, so the writer gets a batch without messages.
    TPKTMem batch = Batch(TSortBy::NoSort);
    std::vector<std::string> made;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0u, Write(batch, 0, made));
    EXPECT_EQ(c.console, ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.log, LogLines());
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(korvant::testing::ListDir(Outbound_).empty());
  }
}

// The result line comes out at level 0 already, and levels 1 and 2 add nothing to it, neither on
// the console nor in the log.
TEST_F(PacketWriterTest, BelowLevelThreeOnlyTheResultIsShown) {
  for (std::uint8_t level : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    Report_.SetLevel(level);
    TPKTMem batch = Batch(TSortBy::NoSort);
    Fill(batch, {NetmailOfSize(100, 1), NetmailOfSize(100, 2), NetmailOfSize(100, 3)});
    std::vector<std::string> made;
    ::testing::internal::CaptureStdout();
    Write(batch, 0, made);
    EXPECT_EQ("Geschrieben 258173CA.$KT: 3 Msgs 300 Bytes\n\n",
              ::testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<std::string>{"0 Geschrieben 258173CA.$KT: 3 Msgs 300 Bytes", "0 "}),
              LogLines());
  }
}

TEST_F(PacketWriterTest, LevelThreeAnnouncesEachPacketAndShowsProgress) {
  Report_.SetLevel(3);
  // Twelve messages of 288 bytes, 3456 in all, are cut into packets of eight (2304 bytes) and four
  // (1152 bytes), so the announcement appears twice with different numbers.
  Config_.MaxOutPktCount = 8;
  pktgen::THeaderForm header;
  header.TwoPlus = false;
  header.Orig = {2, 240, 5, 0};
  header.Dest = {2, 240, 0, 0};
  std::vector<pktgen::TMsgForm> specs;
  for (int i = 0; i < 12; ++i) specs.push_back(NetmailOfSize(288, i));
  TPKTMem batch = Batch(TSortBy::NoSort);
  Fill(batch, specs, header);
  std::vector<std::string> made;
  ::testing::internal::CaptureStdout();
  Write(batch, 0, made);
  const std::string console = ::testing::internal::GetCapturedStdout();

  std::string expected = "zu schreiben: 2:240/5 -> 2:240/0=12 Msgs mit 3456 Bytes\n";
  for (int i = 1; i <= 8; ++i) {
    // A progress line ends with CR alone, so the next one overwrites it on the console. These
    // lines are not expected in the log.
    expected += Outbound_ + "258173CA.$KT:" + std::to_string(i) + " Msgs " +
                std::to_string(288 * i) + " Bytes\r";
  }
  expected += "\nGeschrieben 258173CA.$KT: 8 Msgs 2304 Bytes\n\n";
  // The second packet is announced with what the first one left.
  expected += "zu schreiben: 2:240/5 -> 2:240/0=4 Msgs mit 1152 Bytes\n";
  for (int i = 1; i <= 4; ++i) {
    expected += Outbound_ + "258173CB.$KT:" + std::to_string(i) + " Msgs " +
                std::to_string(288 * i) + " Bytes\r";
  }
  expected += "\nGeschrieben 258173CB.$KT: 4 Msgs 1152 Bytes\n\n";
  // GoogleTest reads the captured output back in text mode on Windows, where a CR LF becomes LF.
  if (korvant::testing::IsWindowsBuild()) {
    // The pair arises where the CR of the last progress line meets the line feed before the
    // result. Each round takes out one CR, so the loop ends when no pair is left.
    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
      expected.erase(at, 1);
  }
  EXPECT_EQ(expected, console);

  // The log splits the announcement into two entries; the second is indented by the 14 characters
  // of "zu schreiben: ".
  const std::string blanks(14, ' ');
  const std::vector<std::string> log = {
      "3 zu schreiben: 2:240/5 -> 2:240/0=",
      "3 " + blanks + "12 Msgs mit 3456 Bytes",
      "0 Geschrieben 258173CA.$KT: 8 Msgs 2304 Bytes",
      "0 ",
      "3 zu schreiben: 2:240/5 -> 2:240/0=",
      "3 " + blanks + "4 Msgs mit 1152 Bytes",
      "0 Geschrieben 258173CB.$KT: 4 Msgs 1152 Bytes",
      "0 ",
  };
  EXPECT_EQ(log, LogLines());
}

TEST_F(PacketWriterTest, BufferShrinksToTheFreeMemoryAndStaysSmall) {
  struct Case {
    const char* what;
    std::int64_t free;
    std::string bufLine;   // the level 9 line after each create
  };
  // In the first case the full buffer of 32000 and its 2 bytes of bookkeeping leave 100000 - 32002
  // = 67998.
  const Case cases[] = {
      {"enough memory", 100000, "StreamBufSize: 32000  MaxAvail: 67998/MemAvail: 67998"},
      // 10000 - 2048 bytes of buffer, and its 2 bytes of bookkeeping, leave 2046.
      {"short of memory", 10000, "StreamBufSize: 7952  MaxAvail: 2046/MemAvail: 2046"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lifts the limit of the case before, since filling the batch needs memory too.
    Budget_.Restore();
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    Report_.SetLevel(9);
    // Three messages and a limit of two give two packets, so the buffer is made twice. The same
    // line both times shows that the memory of the first buffer came back before the second was
    // made.
    Config_.MaxOutPktCount = 2;
    TPKTMem batch = Batch(TSortBy::NoSort);
    // At 9000 bytes the two long messages are larger than the small buffer of 7952, so their bytes
    // cannot pass through it in one piece.
    const std::vector<std::string> msgs =
        Fill(batch, {EchoOfSize(9000, "A"), EchoOfSize(9000, "B"), EchoOfSize(300, "C")});
    // Set after Fill, so that the free amount is exact when the writer asks for it, whatever the
    // batch has taken.
    Budget_.LeaveFree(c.free);
    std::vector<std::string> made;
    ::testing::internal::CaptureStdout();
    Write(batch, 0, made);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, made.size());
    std::vector<std::string> levelNine;
    for (const std::string& line : LogLines()) {
      if (line.starts_with("9 ")) levelNine.push_back(line.substr(2));
    }
    EXPECT_EQ((std::vector<std::string>{c.bufLine, c.bufLine}), levelNine);
    EXPECT_NE(std::string::npos, console.find(c.bufLine + "\n"));
    EXPECT_TRUE(OutFile(Name(FirstNumber)).substr(PKTHeaderSize) ==
                msgs[0] + msgs[1] + std::string(2, '\0'));
    EXPECT_TRUE(OutFile(Name(FirstNumber + 1)).substr(PKTHeaderSize) ==
                msgs[2] + std::string(2, '\0'));
  }
}

TEST_F(PacketWriterTest, MessagesFromTheSplitSizeOnAreSplit) {
  struct Case {
    std::uint16_t splitSize;
    std::size_t msgSize;
    bool split;
  };
  // A split size of 0 never splits. Otherwise a message is split when its packed size reaches the
  // limit: 9999 against 10000 stays whole, 10000 does not.
  const Case cases[] = {{0, 40000, false}, {10000, 9999, false}, {10000, 10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.splitSize << '/' << c.msgSize);
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    Config_.SplitSize = c.splitSize;
    TPKTMem batch = Batch(TSortBy::NoSort);
    const std::vector<std::string> msgs = Fill(batch, {EchoOfSize(c.msgSize, "Big one")});
    std::vector<std::string> made;
    // Seven messages went out with earlier batches: the split kludge numbers this one 7.
    EXPECT_EQ(1u, Write(batch, 7, made));
    const std::string body = OutFile(Name(FirstNumber)).substr(PKTHeaderSize);
    // The text stops behind "01/" so that the test does not depend on the number of parts.
    EXPECT_EQ(c.split, body.find("\x01SPLIT: 01 Dec 98 14:30:20 @240/6       7     01/") !=
                           std::string::npos);
    EXPECT_EQ(!c.split, body == msgs[0] + std::string(2, '\0'));
    std::size_t parts = 0;
    // The search goes on one byte behind the last hit; from the hit itself it would find the same
    // line again and never end.
    for (std::size_t at = body.find("\x01SPLIT: "); at != std::string::npos;
         at = body.find("\x01SPLIT: ", at + 1)) {
      ++parts;
    }
    // How many parts is the splitter's business; here it only matters that it had the message.
    EXPECT_EQ(c.split, parts > 0) << parts;
    // A split message counts once, with its whole size.
    EXPECT_EQ((std::vector<std::string>{"0 Geschrieben 258173CA.$KT: 1 Msgs " +
                                            std::to_string(c.msgSize) + " Bytes",
                                        "0 "}),
              LogLines());
  }
}

TEST_F(PacketWriterTest, MessageThatCannotBeSplitIsWrittenWholeAfterAWarning) {
  struct Case {
    const char* what;
    std::uint16_t splitSize;
    std::string tailExtra;
    std::string warning;
  };
  std::string seenBy101;
  // With 101 of these lines the tail is over the 100 that a line list holds, which gives the first
  // warning.
  for (int i = 0; i < 101; ++i) seenBy101 += "SEEN-BY: 240/" + std::to_string(i) + "\r";
  std::string longTail;
  // Ten lines of 40 bytes make 400, more than the split size of 300, so no room is left for body
  // text and the second warning comes.
  for (int i = 0; i < 10; ++i) longTail += "SEEN-BY: 240/1 2 3 4 5 6 7 8 9 10 11 12\r";
  const Case cases[] = {
      {"too many tail lines", 1000, seenBy101,
       "Warnung: Zuviele Kludges in Nachricht vorhanden!"},
      {"tail lines fill the split size", 300, longTail,
       "Warnung: Nachricht kann nicht geteilt werden!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    Config_.SplitSize = c.splitSize;
    TPKTMem batch = Batch(TSortBy::NoSort);
    // The small message lies below both split sizes and goes out without a warning. It takes
    // number 40, so the big one is 41.
    const std::vector<std::string> msgs =
        Fill(batch, {EchoOfSize(250, "Small"), EchoOfSize(5000, "Big one", c.tailExtra)});
    std::vector<std::string> made;
    ::testing::internal::CaptureStdout();
    // 40 messages went out with earlier batches: the big one is number 41 of the run.
    EXPECT_EQ(2u, Write(batch, 40, made));
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The warning does not stop the run: both messages are in the packet, byte for byte as they
    // came in.
    EXPECT_TRUE(OutFile(Name(FirstNumber)).substr(PKTHeaderSize) ==
                msgs[0] + msgs[1] + std::string(2, '\0'));
    // The subject key keeps the NUL that ended the subject in the packet.
    const std::string subject = "Subject: BIG ONE";   // the key's NUL is not shown
    EXPECT_EQ(c.warning + "\nMsgNr: 41  Datum: 981201120000\n" + subject +
                  "\nGeschrieben 258173CA.$KT: 2 Msgs 5250 Bytes\n\n",
              console);
    // The fixture leaves the level at 0, yet the warning with its level 1 mark is expected on the
    // console and in the log. The level does not hold it back, unlike the notice about an empty
    // batch.
    const std::vector<std::string> log = {"1 " + c.warning, "1 MsgNr: 41  Datum: 981201120000",
                                          "1 " + subject,
                                          "0 Geschrieben 258173CA.$KT: 2 Msgs 5250 Bytes", "0 "};
    EXPECT_EQ(log, LogLines());
  }
}

// The writer returns what failed; the run's fatal stop names it in the words the writer gives.
TEST_F(PacketWriterDeathTest, FailuresEndTheRunNamingTheFile) {
  struct Case {
    const char* what;
    bool missingOutbound;
    std::int64_t free;   // 0: memory as it is
    bool failWrites, failClose;
    std::size_t msgSize;
    TResult code;
    std::string message;   // "@" stands for the file's full name
    int sysError = 0;      // the system's error the first line names
    std::size_t msgCount = 1;
  };
  // What the system answers for a name in a directory that is not there (Windows:
  // ERROR_PATH_NOT_FOUND).
  const int MissingDirError = korvant::testing::IsWindowsBuild() ? 3 : ENOENT;
  // With 4000 bytes free the writer gives up before it tries a buffer. With 32001 it takes the
  // full 32000, and the one byte left is too little for the 2 bytes of bookkeeping. The number of
  // messages in the write case, limit / 40000 + 1, makes their bytes just pass the gathering
  // limit, so a write happens while messages are still being added.
  const Case cases[] = {
      {"outbound directory missing", true, 0, false, false, 100, seOpenClose,
       "Fehler beim Erzeugen der Datei [@] !", MissingDirError},
      {"less than 4096 bytes free", false, 4000, false, false, 100, ErrBufferFit,
       "Zu wenig Speicher f\x81r Datei-Puffer [4000] !"},
      {"buffer bookkeeping does not fit", false, 32001, false, false, 100, ErrBufferFit,
       "Fehler beim Erzeugen der Datei [@] !"},
      // Messages go to the disk when a megabyte of them is together.
      {"a message cannot be written", false, 0, true, false, 40000, seWrite,
       "Fehler beim Schreiben in Datei [@] !", EIO, StreamGatherLimit / 40000 + 1},
      // The terminator goes with the packet's last bytes, when the packet is closed.
      {"the last bytes cannot be written", false, 0, true, false, 31941, seWrite,
       "Fehler beim Schlie\xE1" "en von Datei [@] !", EIO},
      {"the file cannot be closed", false, 0, false, true, 100, seOpenClose,
       "Fehler beim Schlie\xE1" "en von Datei [@] !", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Outbound_);
    std::filesystem::create_directory(Outbound_);
    std::filesystem::remove(Dir_ / "test.log");
    if (c.missingOutbound) Config_.Outbound = Dir_ / "missing/";
    TPKTMem batch = Batch(TSortBy::NoSort);
    std::vector<pktgen::TMsgForm> specs;
    for (std::size_t i = 0; i < c.msgCount; ++i)
      specs.push_back(NetmailOfSize(c.msgSize, static_cast<int>(i + 1)));
    // Needs the memory that the next line takes away, so it comes first.
    Fill(batch, specs);
    if (c.free != 0) Budget_.LeaveFree(c.free);
    // The block runs in a child process. What it changes in memory is lost to this one, so the
    // checks below rely on what it leaves on the disk: the log and the outbound directory. On
    // Windows the child runs the test again up to this point, so the steps before it must bear
    // repeating.
    EXPECT_EXIT(
        {
          // Only the output packets fail; the log keeps working.
          testing::TFailingFileSystem fileSystem;
          if (c.failWrites) fileSystem.FailEvery(testing::OpWrite, EIO).Name = ".$KT";
          if (c.failClose) fileSystem.FailEvery(testing::OpClose, EIO).Name = ".$KT";
          TBatchWritten written;
          const TStatus status = WriteTo(batch, 0, written, fileSystem);
          if (status) {
            // Has to end the process. If the writing succeeds, or this call comes back, the block
            // runs to its end and GoogleTest reports that the statement did not die.
            FatalExit(Report_, FileFailureCode(status), WriteFailureText(status, written),
                      status.SysError);
          }
        },
        ::testing::ExitedWithCode(static_cast<std::uint8_t>(c.code)), "");
    // The limit was set in this process as well and would hamper the next case.
    Budget_.Restore();
    Config_.Outbound = Outbound_;

    std::string message = c.message;
    // The directory is known only at run time, so the full name is put in here. The number is the
    // first one in each case, because the run ends with its first packet. A message without "@"
    // stays as it is.
    const std::size_t at = message.find('@');
    if (at != std::string::npos) {
      message.replace(at, 1, (c.missingOutbound ? Dir_ / "missing/" : Outbound_) +
                                 Name(FirstNumber));
    }
    std::vector<std::string> log = {
        "0 Fehler " + IntToStr(c.code) + ": " + ResultText(c.code) +
            (c.sysError != 0 ? " (" + SysErrorText(c.sysError) + ")" : std::string()),
        "0 " + message, "1 Ende"};
    // A packet begun and not written whole is removed before the end: its messages are still in
    // the old packets, and a full disk is left no fuller.
    if (c.failWrites || c.failClose) {
      // Goes in before the last entry, "1 Ende". The other cases fail before there is a file to
      // remove, so they have no such line.
      log.insert(log.end() - 1, "0 Die unvollst\x84ndige Datei ist gel\x94scht; ihre "
                                "Nachrichten stehen weiter in den alten PKTs");
      EXPECT_TRUE(testing::ListDir(Outbound_).empty());
    }
    EXPECT_EQ(log, LogLines());
  }
}

}  // namespace
}  // namespace korvant
