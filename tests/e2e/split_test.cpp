// Splitting seen from outside: every message at or above SPLITSIZE leaves as complete parts of
// its area whose body slices give back the body; smaller ones pass unchanged; one whose line
// lists overflow is written whole after its warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string Head = "AREA:BIG.ECHO\r\x01MSGID: 2:240/5 1234\r";
const std::string Tail = "--- pktgen\r * Origin: A test node (2:240/5)\rSEEN-BY: 240/5 6\r";

// A body of `size` bytes in lines of 70 characters, each line numbered so that a lost or
// doubled slice shows.
std::string Body(std::size_t size) {
  std::string body;
  for (int line = 0; body.size() < size; ++line) {
    std::string text = "Zeile " + std::to_string(line) + " " + std::string(60, 'a' + line % 26);
    body += text.substr(0, 69) + "\r";
  }
  body.resize(size);
  body.back() = '\r';
  return body;
}

pktgen::TMsgForm Message(const std::string& subject, const std::string& body,
                         const std::string& tail = Tail) {
  pktgen::TMsgForm m;
  m.Subject = subject;
  m.Text = Head + body + tail;
  return m;
}

// The body slice of a part: behind its split line, up to its tail, less the one added CR.
std::string Slice(const std::string& text) {
  const std::size_t split = text.find("\x01SPLIT: ");
  const std::size_t start = text.find('\r', split) + 1;
  const std::size_t end = text.find("--- pktgen\r");
  EXPECT_NE(std::string::npos, split);
  EXPECT_EQ('\r', text[end - 1]);
  return text.substr(start, end - 1 - start);
}

TEST(Split, BigMessagesLeaveAsPartsThatGiveBackTheirBody) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  auto overhead = [](const std::string& subject) {
    return pktgen::MessageBytes(Message(subject, "")).size();
  };
  struct Case {
    std::string subject;
    std::size_t size;   // of the whole packed message
    bool split;
  };
  const Case cases[] = {
      {"Knapp darunter", 15999, false},
      {"Genau gross genug", 16000, true},
      {"Vierzig", 40000, true},
      {"Fast das Maximum", 262000, true},
  };
  std::vector<pktgen::TMsgForm> msgs;
  for (const Case& c : cases) msgs.push_back(Message(c.subject, Body(c.size - overhead(c.subject))));
  // 120 lines from the tear line on: more than a line list takes.
  std::string longTail = Tail;
  for (int i = 0; i < 120; ++i) longTail += "SEEN-BY: 240/" + std::to_string(100 + i) + "\r";
  msgs.push_back(Message("Zu viele Zeilen", Body(20000), longTail));
  pktgen::WriteFile(dir / "in/A.PKT", pktgen::PacketBytes({}, msgs));

  TRunResult run = RunProgram(dir.Path(), {"/Iin/", "/Oout/", "/SS16000", "/PC0", "/SSUBJECT"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;

  EXPECT_THAT(run.Console, HasSubstr("Warnung: Zuviele Kludges in Nachricht vorhanden!\n"
                                     "MsgNr: 4  Datum: 981201120000\n"
                                     "Subject: ZU VIELE ZEILEN\n"));
  const std::vector<std::string> outputs = ListDir(dir / "out/");
  ASSERT_EQ(1u, outputs.size());
  const TParsedPkt pkt = ParsePacketFile(dir / "out/" + outputs[0]);
  ASSERT_TRUE(pkt.Terminated);

  // Collect the parts by their subject without the "[i of n] " prefix.
  std::map<std::string, std::vector<const TParsedMsg*>> parts;
  std::map<std::string, const TParsedMsg*> whole;
  for (const TParsedMsg& m : pkt.Messages) {
    EXPECT_EQ("BIG.ECHO", m.Area);
    if (m.Subject.rfind("[", 0) == 0) {
      parts[m.Subject.substr(m.Subject.find("] ") + 2)].push_back(&m);
    } else {
      whole[m.Subject] = &m;
    }
  }
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.subject);
    ASSERT_EQ(c.size, pktgen::MessageBytes(msgs[k]).size());
    if (!c.split) {
      ASSERT_EQ(1u, whole.count(c.subject));
      EXPECT_EQ(pktgen::MessageBytes(msgs[k]), whole[c.subject]->Bytes);
      continue;
    }
    const std::vector<const TParsedMsg*>& list = parts[c.subject];
    ASSERT_FALSE(list.empty());
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string prefix = "[" + std::to_string(i + 1) + " of " +
                                 std::to_string(list.size()) + "] ";
      EXPECT_EQ(prefix + c.subject, list[i]->Subject);
      EXPECT_LE(list[i]->Subject.size() + 1, 72u);
      EXPECT_EQ(i == 0, list[i]->Text.find("\x01MSGID:") != std::string::npos);
      EXPECT_NE(std::string::npos, list[i]->Text.find(Tail));
      joined += Slice(list[i]->Text);
    }
    EXPECT_EQ(Body(c.size - overhead(c.subject)), joined);
  }
  ASSERT_EQ(1u, whole.count("Zu viele Zeilen"));
  EXPECT_EQ(pktgen::MessageBytes(msgs[4]), whole["Zu viele Zeilen"]->Bytes);
  EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")),
              ::testing::Contains("1 Warnung: Zuviele Kludges in Nachricht vorhanden!"));
}

}  // namespace
}  // namespace korvant::testing
