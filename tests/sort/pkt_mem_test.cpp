#include "sort/pkt_mem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "msg_blocks.h"
#include "pkt/packet_reader.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_services.h"

namespace korvant {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The memory of every message and batch here, and the arrays their lists pass on.
testing::TMemory Memory;
TMsgListArrays Spare;

const std::string Netmail(1, '\0');   // the area key of a message without "AREA:" line

// A subject key as the reader leaves it: upper case, ended by the subject's NUL.
std::string Subj(const std::string& text) { return text + std::string(1, '\0'); }

// A message with the keys as the reader would have made them; `id` goes into OrigNode so that
// the order can be read back. With `size` > 0 it carries a text block of that many bytes.
std::unique_ptr<TPKTMsg> Msg(std::uint16_t id, const std::string& area, const std::string& subject,
                             const std::string& date, std::size_t size = 0) {
  auto msg = TPKTMsg::Make(Memory.Arena);
  TMsgHeader header;
  header.OrigNode = id;
  msg->SetMsgHeader(header);
  testing::PutAreaKey(*msg, area);
  testing::PutSubjectKey(*msg, Subj(subject));
  testing::PutDateKey(*msg, date);
  EXPECT_TRUE(testing::FillBlocks(*msg, std::string(size, 'x')));
  return msg;
}

std::vector<int> Ids(const TPKTMem& batch) {
  std::vector<int> ids;
  if (batch.Messages() == nullptr) return ids;
  for (std::int32_t i = 0; i < batch.Messages()->Count(); ++i) {
    ids.push_back(batch.Messages()->At(i).Header().OrigNode);
  }
  return ids;
}

// The order the keys promise, worked out here on its own: the area as a field of its own, then
// the criterion's keys joined as one text (subject and date in the criterion's order), bytes
// compared unsigned, a beginning of the other text the smaller. -1, 0 or 1.
int KeyOrder(const TPKTMsg& a, const TPKTMsg& b, TSortBy sortBy) {
  const auto joined = [sortBy](const TPKTMsg& msg) {
    const std::string subject(msg.SubjectKey()), date(msg.DateKey());
    switch (sortBy) {
      case TSortBy::Time: return date;
      case TSortBy::Subject: return subject;
      case TSortBy::TimeSub: return date + subject;
      case TSortBy::SubTime: return subject + date;
      default: return std::string();   // NOSORT and any other value: the area alone
    }
  };
  int c = a.AreaKey().compare(b.AreaKey());
  if (c == 0) c = joined(a).compare(joined(b));   // char_traits<char> compares unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// No message stands behind one with a greater key.
void ExpectOrdered(const TMsgList& list, TSortBy sortBy) {
  for (std::int32_t i = 1; i < list.Count(); ++i) {
    ASSERT_NE(1, KeyOrder(list.At(i - 1), list.At(i), sortBy)) << "at " << i;
  }
}

// ---- sort order per criterion ----------------------------------------------------------------

struct TIn {
  std::uint16_t Id;
  std::string Area, Subject, Date;
};

struct TOrderCase {
  const char* Name;
  TSortBy SortBy;
  std::vector<TIn> Arrivals;
  std::vector<int> Expected;
};

void PrintTo(const TOrderCase& c, std::ostream* os) { *os << c.Name; }

const std::string Dec01 = "981201120000";
const std::string Dec02 = "981202120000";

const TOrderCase OrderCases[] = {
    {"SubTimeSubjectBeforeLaterDate", TSortBy::SubTime,
     {{1, "X", "B", Dec01}, {2, "X", "A", Dec02}}, {2, 1}},
    {"SubTimeSubjectBeforeEarlierDate", TSortBy::SubTime,
     {{1, "X", "B", Dec02}, {2, "X", "A", Dec01}}, {2, 1}},
    {"SubTimeEqualSubjectByDate", TSortBy::SubTime,
     {{1, "X", "S", Dec02}, {2, "X", "S", Dec01}, {3, "X", "S", "981201115959"}}, {3, 2, 1}},
    {"TimeSubEqualDateBySubject", TSortBy::TimeSub,
     {{1, "X", "B", Dec01}, {2, "X", "A", Dec01}}, {2, 1}},
    {"TimeSubDateBeforeSubject", TSortBy::TimeSub,
     {{1, "X", "A", Dec02}, {2, "X", "B", Dec01}}, {2, 1}},
    {"TimeByDateOnly", TSortBy::Time,
     {{1, "X", "A", Dec02}, {2, "X", "B", Dec01}, {3, "X", "A", Dec01}}, {2, 3, 1}},
    {"SubjectBySubjectOnly", TSortBy::Subject,
     {{1, "X", "B", Dec01}, {2, "X", "A", Dec02}, {3, "X", "A", Dec01}}, {2, 3, 1}},
    // Subject and date play no part; each area keeps its order of arrival.
    {"NoSortAreasByTagArrivalWithin", TSortBy::NoSort,
     {{1, "B", "Z", Dec02}, {2, "A", "Z", Dec02}, {3, "B", "A", Dec01}, {4, "A", "A", Dec01},
      {5, "AA", "A", Dec01}},
     {2, 4, 5, 1, 3}},
    {"UnknownCriterionSortsByAreaOnly", static_cast<TSortBy>(7),
     {{1, "B", "Z", Dec02}, {2, "A", "Z", Dec02}, {3, "A", "A", Dec01}}, {2, 3, 1}},
    // The area is a field of its own: ABC stays together although ABCD/AA < ABC/ZZ as joined text.
    {"AreaPrefixStaysTogether", TSortBy::Subject,
     {{1, "ABCD", "AA", Dec01}, {2, "ABC", "ZZ", Dec01}, {3, "ABC", "AA", Dec01},
      {4, "ABCD", "ZZ", Dec01}},
     {3, 2, 1, 4}},
    {"NetmailBeforeEchomailSubTime", TSortBy::SubTime,
     {{1, "A", "A", "000101000000"}, {2, Netmail, "ZZZ", "991231235959"}, {3, "\x01", "A", Dec01}},
     {2, 3, 1}},
    {"NetmailBeforeEchomailNoSort", TSortBy::NoSort,
     {{1, "A", "A", Dec01}, {2, Netmail, "A", Dec01}}, {2, 1}},
    // Bytes above 127 are greater than every ASCII letter (unsigned comparison).
    {"HighBytesCompareUnsigned", TSortBy::Subject,
     {{1, "X", "\x9A" "BER", Dec01}, {2, "X", "ZZ", Dec01}, {3, "X", "\x8E" "RGER", Dec01}},
     {2, 3, 1}},
    // The subject's NUL is part of the key: "AB" ends before "ABC" goes on.
    {"ShorterSubjectFirst", TSortBy::SubTime,
     {{1, "X", "ABC", Dec01}, {2, "X", "AB", Dec02}}, {2, 1}},
    // Keys alike in their first eight bytes and more are told apart by what follows.
    {"LongKeysAlikeAtTheStart", TSortBy::Subject,
     {{1, "FIDO.GERMAN.X", "A", Dec01}, {2, "FIDO.GERMAN", "HELLO WORLD B", Dec01},
      {3, "FIDO.GERMAN", "HELLO WORLD A", Dec01}},
     {3, 2, 1}},
    {"KeysAlikeInTheirFirstSixteenBytes", TSortBy::SubTime,
     {{1, "X", "HELLO WORLD AGAIN B", Dec01}, {2, "X", "HELLO WORLD AGAIN A", Dec02},
      {3, "X", "HELLO WORLD AGAIN A", Dec01}},
     {3, 2, 1}},
    // An empty tag ("AREA:" right before the line end) is below a netmail's single NUL.
    {"EmptyTagBelowNetmail", TSortBy::NoSort,
     {{1, Netmail, "A", Dec01}, {2, "", "A", Dec01}}, {2, 1}},
    // A date key without its month is two characters short; the key is compared as one joined
    // text, so the subject behind it meets the other key's last digits.
    {"TimeSubShortDateMeetsTheOtherDigits", TSortBy::TimeSub,
     {{1, "X", "Z", "9812011200"}, {2, "X", "A", "981201120000"}}, {2, 1}},
};

class SortOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(SortOrder, MessagesComeOutInKeyOrder) {
  const TOrderCase& c = GetParam();
  TPKTMem batch(c.SortBy, true, Memory.Budget, Spare);
  for (const TIn& in : c.Arrivals)
    EXPECT_FALSE(batch.AddMsg(Msg(in.Id, in.Area, in.Subject, in.Date)));
  EXPECT_THAT(Ids(batch), ElementsAreArray(c.Expected));
  ExpectOrdered(*batch.Messages(), c.SortBy);
}

INSTANTIATE_TEST_SUITE_P(Criteria, SortOrder, ::testing::ValuesIn(OrderCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two messages that differ in their subject alone: the keys of TIME and NOSORT are equal, and
// either pair keeps its order of arrival; under TIMESUB the subject puts A first either way.
TEST(SortOrderTest, KeysEqualByTheCriterionKeepTheirOrderOfArrival) {
  const struct {
    TSortBy SortBy;
    std::vector<int> AThenB, BThenA;
  } cases[] = {{TSortBy::Time, {1, 2}, {2, 1}},
               {TSortBy::NoSort, {1, 2}, {2, 1}},
               {TSortBy::TimeSub, {1, 2}, {1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.SortBy));
    for (const bool aFirst : {true, false}) {
      TMsgList list(c.SortBy, Memory.Budget, Spare);
      auto a = Msg(1, "X", "A", Dec01);
      auto b = Msg(2, "X", "B", Dec01);
      EXPECT_FALSE(list.Insert(aFirst ? std::move(a) : std::move(b)));
      EXPECT_FALSE(list.Insert(aFirst ? std::move(b) : std::move(a)));
      ASSERT_EQ(2, list.Count());
      EXPECT_THAT((std::vector<int>{list.At(0).Header().OrigNode, list.At(1).Header().OrigNode}),
                  ElementsAreArray(aFirst ? c.AThenB : c.BThenA));
    }
  }
}

// A subject key that lost its NUL (cut at its limit, then its reply prefix taken away) can begin
// another key. Under SUBTIME its date then meets the other subject's bytes: "ABC" + "98..." is
// behind "ABC!" + "98...", although "ABC" is the smaller subject.
TEST(SortOrderTest, ASubjectWithoutItsNulIsComparedWithTheDateBehindIt) {
  for (const TSortBy sortBy : {TSortBy::SubTime, TSortBy::Subject}) {
    SCOPED_TRACE(static_cast<int>(sortBy));
    TPKTMem batch(sortBy, true, Memory.Budget, Spare);
    EXPECT_FALSE(batch.AddMsg(Msg(1, "X", "ZZ", Dec01)));
    auto cut = Msg(2, "X", "", Dec01);
    testing::PutSubjectKey(*cut, "ABC");
    EXPECT_FALSE(batch.AddMsg(std::move(cut)));
    EXPECT_FALSE(batch.AddMsg(Msg(3, "X", "ABC!", Dec02)));
    EXPECT_FALSE(batch.AddMsg(Msg(4, "X", "ABC!", Dec01)));
    EXPECT_THAT(Ids(batch), sortBy == TSortBy::SubTime ? ElementsAre(4, 3, 2, 1)
                                                        : ElementsAre(2, 3, 4, 1));
    ExpectOrdered(*batch.Messages(), sortBy);
  }
}

// Whatever the criterion, a full list comes out in the order of the keys (KeyOrder), and
// messages with equal keys in their order of arrival: keys drawn from a few areas, subjects that
// begin one another (with and without their NUL), dates of both lengths, some with a zero byte,
// so that most of them tie in every part that an entry holds.
TEST(SortOrderTest, AnyBatchComesOutInTheOrderOfTheKeysStably) {
  const std::vector<std::string> areas = {"A", "AB", Netmail, "FIDO.GERMAN"};
  const std::vector<std::string> withNul = {
      Subj("HELLO WORLD AGAIN AND AGAIN"), Subj("HELLO WORLD AGAIN AND"), Subj("HELLO"), Subj(""),
      Subj("HELLO WORLD AGAIN AND AGAIN!")};
  std::vector<std::string> someCut = withNul;
  someCut.insert(someCut.end(), {"HELLO WORLD AGAIN AND", "HELLO"});
  const std::vector<std::string> dates = {Dec01, Dec02, "9812011200", "98120112",
                                          std::string("9812\0\0", 6), "9812", "981201120001"};
  for (const std::vector<std::string>* subjects : {&withNul, &std::as_const(someCut)}) {
    for (const TSortBy sortBy : {TSortBy::SubTime, TSortBy::Subject, TSortBy::TimeSub,
                                 TSortBy::Time, TSortBy::NoSort}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(sortBy)) +
                   (subjects == &someCut ? ", some subjects cut" : ""));
      std::uint32_t seed = 12345;
      auto pick = [&seed](const std::vector<std::string>& from) -> const std::string& {
        seed = seed * 1103515245u + 12345u;
        return from[(seed >> 16) % from.size()];
      };
      TPKTMem batch(sortBy, true, Memory.Budget, Spare);
      constexpr int N = 3000;
      for (int i = 0; i < N; ++i) {
        auto msg = Msg(static_cast<std::uint16_t>(i), pick(areas), "", pick(dates));
        testing::PutSubjectKey(*msg, pick(*subjects));
        EXPECT_FALSE(batch.AddMsg(std::move(msg)));
      }
      const TMsgList& list = *batch.Messages();
      ASSERT_EQ(N, list.Count());
      for (std::int32_t i = 1; i < N; ++i) {
        const int c = KeyOrder(list.At(i - 1), list.At(i), sortBy);
        ASSERT_NE(1, c) << "at " << i;
        if (c == 0) {
          ASSERT_LT(list.At(i - 1).Header().OrigNode, list.At(i).Header().OrigNode) << "at " << i;
        }
      }
    }
  }
}

// ---- keys as the reader makes them -------------------------------------------------------------

class ReadMessages : public ::testing::Test {
 protected:
  // Reads every message of a packet made of `specs`; OrigNode carries the id.
  std::vector<std::unique_ptr<TPKTMsg>> Read(const std::vector<pktgen::TMsgForm>& specs) {
    std::vector<std::unique_ptr<TPKTMsg>> msgs;
    const std::string name = dir_ / "IN.PKT";
    EXPECT_TRUE(pktgen::WriteFile(name, pktgen::PacketBytes(pktgen::THeaderForm{}, specs)));
    TPacketReader file(SystemFileSystem(), Memory.Budget, Memory.Arena, name);
    EXPECT_EQ(ErrOk, file.Open().Code);
    EXPECT_EQ(ErrOk, file.SeekFirstMsg().Code);
    for (;;) {
      auto msg = TPKTMsg::Make(Memory.Arena);
      bool endOfPkt = false;
      const TResult result = file.ReadMsg(*msg, endOfPkt).Code;
      if (endOfPkt) break;
      EXPECT_EQ(ErrOk, result);
      if (result != ErrOk) break;
      msgs.push_back(std::move(msg));
    }
    EXPECT_EQ(ErrOk, file.Close().Code);
    EXPECT_EQ(specs.size(), msgs.size());
    return msgs;
  }

  static pktgen::TMsgForm MsgForm(std::uint16_t id, const std::string& area, const std::string& subject,
                               const std::string& date = "01 Dec 98  12:00:00") {
    pktgen::TMsgForm form;
    form.OrigNode = id;
    form.Subject = subject;
    form.DateTime = date;
    form.Text = area.empty() ? "Hallo\r" : pktgen::EchoText(area, "Hallo");
    return form;
  }

  std::vector<int> SortedIds(TSortBy sortBy, const std::vector<pktgen::TMsgForm>& specs) {
    TPKTMem batch(sortBy, true, Memory.Budget, Spare);   // IGNORERE, as by default
    for (auto& msg : Read(specs)) EXPECT_FALSE(batch.AddMsg(std::move(msg)));
    return Ids(batch);
  }

  testing::TTempDir dir_;
};

TEST_F(ReadMessages, ReplyMarkerAndCaseDoNotSeparateASubject) {
  EXPECT_THAT(SortedIds(TSortBy::Subject, {MsgForm(1, "ECHO", "Re: Hello"), MsgForm(2, "ECHO", "Hellp"),
                                           MsgForm(3, "ECHO", "HELLO"), MsgForm(4, "ECHO", "hello"),
                                           MsgForm(5, "ECHO", "Hell")}),
              ElementsAre(5, 1, 3, 4, 2));
}

// The reader hands the subject over upper-cased; the batch takes one reply prefix and the blanks
// behind it off the key where IGNORERE asks for it, and leaves it there where it does not.
TEST_F(ReadMessages, TheBatchTakesTheReplyPrefixOffTheKeyWhereItIsIgnored) {
  for (const bool ignoreRe : {true, false}) {
    SCOPED_TRACE(ignoreRe ? "IGNORERE" : "without IGNORERE");
    TPKTMem batch(TSortBy::Subject, ignoreRe, Memory.Budget, Spare);
    const std::vector<pktgen::TMsgForm> forms = {MsgForm(1, "ECHO", "re: hello w\x94rld"),
                                                 MsgForm(2, "", "Re^2:  hello")};
    for (auto& msg : Read(forms)) EXPECT_FALSE(batch.AddMsg(std::move(msg)));
    ASSERT_THAT(Ids(batch), ElementsAre(2, 1));   // the netmail's area comes first
    EXPECT_EQ(ignoreRe ? std::string("HELLO\0", 6) : std::string("RE^2:  HELLO\0", 13),
              batch.Messages()->At(0).SubjectKey());
    EXPECT_EQ(ignoreRe ? std::string("HELLO W\x99RLD\0", 12)
                       : std::string("RE: HELLO W\x99RLD\0", 16),
              batch.Messages()->At(1).SubjectKey());
  }
}

TEST_F(ReadMessages, YearZeroSortsBeforeNinetyNine) {
  EXPECT_THAT(SortedIds(TSortBy::Time, {MsgForm(1, "ECHO", "A", "31 Dec 99  23:59:59"),
                                        MsgForm(2, "ECHO", "A", "01 Jan 00  00:00:00"),
                                        MsgForm(3, "ECHO", "A", "15 Jun 99  12:00:00")}),
              ElementsAre(2, 3, 1));
}

TEST_F(ReadMessages, NetmailFirstAndAreaTagsWithoutRegardToCase) {
  EXPECT_THAT(SortedIds(TSortBy::SubTime, {MsgForm(1, "echo.b", "A"), MsgForm(2, "ECHO.A", "Z"),
                                           MsgForm(3, "", "ZZZ"), MsgForm(4, "Echo.B", "0"),
                                           MsgForm(5, "echo.a", "A")}),
              ElementsAre(3, 5, 2, 4, 1));
}

// ---- stability, counters, ownership ----------------------------------------------------------

TEST(PktMemTest, EqualKeysKeepTheirOrderOfArrivalAcrossGrowth) {
  // Two keys arriving in turn: each keeps its own order, whatever the other does around it.
  TPKTMem batch(TSortBy::SubTime, true, Memory.Budget, Spare);
  constexpr int N = 3000;
  for (int i = 0; i < N; ++i) {
    EXPECT_FALSE(
        batch.AddMsg(Msg(static_cast<std::uint16_t>(i), "ECHO", i % 2 == 0 ? "B" : "A", Dec01)));
  }
  std::vector<int> expected;
  for (int i = 1; i < N; i += 2) expected.push_back(i);
  for (int i = 0; i < N; i += 2) expected.push_back(i);
  EXPECT_EQ(expected, Ids(batch));
}

// A list that was read and then takes messages of areas it has not seen yet, some of them
// between the ones it knows, still puts every area in its place.
TEST(PktMemTest, AreasThatArriveAfterAReadingTakeTheirPlace) {
  TPKTMem batch(TSortBy::Subject, true, Memory.Budget, Spare);
  EXPECT_FALSE(batch.AddMsg(Msg(1, "FIDO.SYSOP", "B", Dec01)));
  EXPECT_FALSE(batch.AddMsg(Msg(2, "R24.LINUX", "A", Dec01)));
  EXPECT_THAT(Ids(batch), ElementsAre(1, 2));
  EXPECT_FALSE(batch.AddMsg(Msg(3, "GER.ALLGEMEIN", "A", Dec01)));
  EXPECT_FALSE(batch.AddMsg(Msg(4, "FIDO.SYSOP", "A", Dec01)));
  EXPECT_FALSE(batch.AddMsg(Msg(5, "ALT.TEST", "Z", Dec01)));
  EXPECT_THAT(Ids(batch), ElementsAre(5, 4, 1, 3, 2));
  ExpectOrdered(*batch.Messages(), TSortBy::Subject);
}

TEST(PktMemTest, AnEmptyBatchGetsItsListWithTheFirstMessage) {
  TPKTMem batch(TSortBy::SubTime, true, Memory.Budget, Spare);
  EXPECT_EQ(nullptr, batch.Messages());
  EXPECT_EQ(0, batch.MsgCount);
  EXPECT_EQ(TPKTHeader{}, batch.Header());

  EXPECT_FALSE(batch.AddMsg(Msg(0, "A", "S", Dec01)));
  ASSERT_NE(nullptr, batch.Messages());
  EXPECT_EQ(1, batch.Messages()->Count());
}

TEST(PktMemTest, CountsMessagesAndTheirBytes) {
  TPKTMem batch(TSortBy::SubTime, true, Memory.Budget, Spare);
  EXPECT_FALSE(batch.AddMsg(Msg(1, "B", "S", Dec01, 100)));
  EXPECT_FALSE(batch.AddMsg(Msg(2, "A", "S", Dec01, 250)));
  // More than 65535: all 32 bits count.
  EXPECT_FALSE(batch.AddMsg(Msg(3, Netmail, "S", Dec01, 70000)));
  EXPECT_EQ(3, batch.MsgCount);
  EXPECT_EQ(70350, batch.ByteCount);
  EXPECT_THAT(Ids(batch), ElementsAre(3, 2, 1));
}

TEST(PktMemTest, DestroyingTheBatchDestroysEveryMessage) {
  static int destroyed = 0;
  struct TCountedMsg : TPKTMsg {
    TCountedMsg() : TPKTMsg(Memory.Arena) {}
    ~TCountedMsg() override { ++destroyed; }
  };
  const std::int64_t heldBefore = testing::Held(Memory.Budget);
  destroyed = 0;
  {
    TPKTMem batch(TSortBy::Subject, true, Memory.Budget, Spare);
    for (int i = 0; i < 1200; ++i) {   // past the first growth of the list
      std::unique_ptr<TCountedMsg> msg(new (Memory.Arena) TCountedMsg());
      testing::PutAreaKey(*msg, i % 3 == 0 ? Netmail : "AREA" + std::to_string(i % 7));
      testing::PutSubjectKey(*msg, Subj("S" + std::to_string(i % 11)));
      ASSERT_TRUE(testing::FillBlocks(*msg, std::string(500, 'x')));
      EXPECT_FALSE(batch.AddMsg(std::move(msg)));
    }
    EXPECT_GT(testing::Held(Memory.Budget), heldBefore + 1200 * 500);
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1200, destroyed);
  EXPECT_EQ(heldBefore, testing::Held(Memory.Budget));
}

TEST(PktMemTest, FreeMessagesEmptiesTheBatch) {
  const std::int64_t heldBefore = testing::Held(Memory.Budget);
  TPKTMem batch(TSortBy::Time, true, Memory.Budget, Spare);
  EXPECT_FALSE(batch.AddMsg(Msg(1, "A", "S", Dec01, 300)));
  EXPECT_FALSE(batch.AddMsg(Msg(2, "A", "S", Dec01, 300)));
  batch.FreeMessages();
  EXPECT_EQ(nullptr, batch.Messages());
  EXPECT_EQ(heldBefore, testing::Held(Memory.Budget));
  batch.FreeMessages();   // a batch without list: nothing to do
  EXPECT_EQ(nullptr, batch.Messages());
}

TEST(PktMemTest, EqualKeysInsertWithLogarithmicComparisons) {
  // A full batch of one area under NOSORT: every key is equal. Stepping over equal keys would
  // cost about n*n/2 comparisons; keeping the list in order may cost no more than n log2 n.
  constexpr int N = 16370;
  TPKTMem batch(TSortBy::NoSort, true, Memory.Budget, Spare);
  for (int i = 0; i < N; ++i) {
    EXPECT_FALSE(batch.AddMsg(
        Msg(static_cast<std::uint16_t>(i), "ECHO", "S" + std::to_string(N - i), Dec01)));
  }
  const TMsgList& list = *batch.Messages();
  EXPECT_LE(list.Comparisons(), static_cast<std::uint64_t>(N * std::log2(N)));
  EXPECT_GE(list.Comparisons(), static_cast<std::uint64_t>(N - 1));   // every insertion searched
  ASSERT_EQ(N, list.Count());
  for (int i = 0; i < N; ++i) ASSERT_EQ(i, list.At(i).Header().OrigNode) << "at " << i;
}

TEST(PktMemTest, AFullBatchInReverseOrderSortsWithinNLogNComparisons) {
  constexpr int N = 16370;
  TPKTMem batch(TSortBy::Subject, true, Memory.Budget, Spare);
  for (int i = 0; i < N; ++i) {
    char subject[16];
    std::snprintf(subject, sizeof subject, "S%05d", N - i);   // every one before the last
    EXPECT_FALSE(batch.AddMsg(
        Msg(static_cast<std::uint16_t>(i), i % 2 ? "ECHO" : "AREA", subject, Dec01)));
  }
  const TMsgList& list = *batch.Messages();
  ASSERT_EQ(N, list.Count());
  // AREA (the even arrivals) before ECHO, each by its subject: the last to come first.
  for (int k = 0; k < N; ++k) {
    ASSERT_EQ(k < N / 2 ? "AREA" : "ECHO", list.At(k).AreaKey()) << k;
    ASSERT_EQ(k < N / 2 ? N - 2 - 2 * k : N - 1 - 2 * (k - N / 2), list.At(k).Header().OrigNode)
        << k;
  }
  EXPECT_LE(list.Comparisons(), static_cast<std::uint64_t>(N * std::log2(N)));
}

// ---- refusals: the program ends --------------------------------------------------------------

// A batch whose list cannot take a message refuses it and stays as it was; the run ends on it.
TEST(PktMemRefuses, NoRoomForTheFirstList) {
  testing::TMemoryBudgetGuard guard(Memory.Budget);
  TPKTMem batch(TSortBy::SubTime, true, Memory.Budget, Spare);
  auto msg = Msg(1, "A", "S", Dec01);
  guard.LeaveFree(4000);   // less than 1000 entries need, however small
  EXPECT_EQ(ErrProgramming, batch.AddMsg(std::move(msg)).Code);
  EXPECT_EQ(nullptr, batch.Messages());
  EXPECT_EQ(0, batch.MsgCount);
}

TEST(PktMemRefuses, NoRoomToGrowTheList) {
  testing::TMemoryBudgetGuard guard(Memory.Budget);
  TPKTMem batch(TSortBy::SubTime, true, Memory.Budget, Spare);
  for (int i = 0; i < 1000; ++i)
    ASSERT_FALSE(batch.AddMsg(Msg(static_cast<std::uint16_t>(i), "A", "S", Dec01)));
  auto msg = Msg(1000, "A", "S", Dec01);
  guard.LeaveFree(2000);   // less than 500 more entries need, however small
  EXPECT_EQ(ErrProgramming, batch.AddMsg(std::move(msg)).Code);
  EXPECT_EQ(1000, batch.Messages()->Count());
  EXPECT_EQ(1000, batch.MsgCount);
}

TEST(PktMemRefuses, NoMoreThanTheLargestCount) {
  TPKTMem batch(TSortBy::NoSort, true, Memory.Budget, Spare);
  for (int i = 0; i < MaxMsgListCount; ++i) {
    ASSERT_FALSE(batch.AddMsg(Msg(static_cast<std::uint16_t>(i), "A", "S", Dec01)));
  }
  auto msg = Msg(1, "A", "S", Dec01);
  EXPECT_EQ(ErrProgramming, batch.AddMsg(std::move(msg)).Code);
  EXPECT_EQ(MaxMsgListCount, batch.Messages()->Count());
  EXPECT_EQ(ErrProgramming, batch.AddMsg(nullptr).Code);
}

}  // namespace
}  // namespace korvant
