// Writes the generated seeds of the fuzz corpus: fuzz_make_seeds CORPUS_DIR. Packets are made
// with the test packet builder; the real packets in corpus/packet_reader/real-* were copied by
// hand. Each seed leads the fuzzer to one corner: names and subjects that fill their fields,
// cut packets, the 16-block limit, the memory-short path, line lists that overflow, and a
// configuration with every keyword.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pktgen.h"

namespace {

using namespace korvant::pktgen;

std::string Dir;

// Arguments behind the configuration file's content: two NULs, then one NUL between each two.
std::string WithArgs(const std::string& content, const std::vector<std::string>& args) {
  std::string bytes = content + std::string(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) bytes += '\0';
    bytes += args[i];
  }
  return bytes;
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string path = Dir + "/" + target + "/" + name;
  std::filesystem::create_directories(Dir + "/" + target);
  if (!WriteFile(path, bytes)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

std::string Lines(std::size_t bytes, char fill) {
  std::string body;
  while (body.size() < bytes) body += std::string(59, fill) + '\r';
  body.resize(bytes);
  return body;
}

// The packet reader's control byte (header offset 33) and growth bytes (30-32).
std::string WithControl(std::string packet, std::uint8_t control, std::uint16_t growthPos = 0,
                        std::uint8_t growthBlocks = 0) {
  PutLE16(packet, 30, growthPos);
  packet[32] = static_cast<char>(growthBlocks);
  packet[33] = static_cast<char>(control);
  return packet;
}

void PacketReaderSeeds() {
  THeaderForm plain;
  plain.TwoPlus = false;
  TMsgForm echo;
  echo.Text = EchoText("TEST.ECHO", "Hello\rWorld\r");
  TMsgForm netmail;
  netmail.Subject = "Re: a question";
  netmail.Text = "Just text\r\x8Dwith a soft line end\r";
  TMsgForm odd;   // type 1, names and subject filling their fields without NUL
  odd.Type = 1;
  odd.RawFields = true;
  odd.To = std::string(40, 'T');
  odd.From = std::string(40, 'F');
  odd.Subject = std::string(72, 'S');
  odd.Text = "AREA:odd\rtext";
  odd.DateTime = "31 Okt 99  25:61:99";
  const std::string packet = PacketBytes(plain, {echo, netmail, odd});
  Seed("packet_reader", "gen-three-messages", packet);
  Seed("packet_reader", "gen-empty-packet", PacketBytes(THeaderForm{}, {}));
  Seed("packet_reader", "gen-cut-in-header", packet.substr(0, 58 + MessageBytes(echo).size() + 10));
  Seed("packet_reader", "gen-cut-in-text", packet.substr(0, packet.size() - 8));
  Seed("packet_reader", "gen-two-bytes-left",
       packet.substr(0, packet.size() - 2) + std::string("\x07\x09"));
  // Fewer than 32 bytes behind the terminator would be a cut message header.
  Seed("packet_reader", "gen-junk-behind-end", packet + Lines(100, 'j'));
  // The header variants whose addresses lie in other fields: 2.2 with points and domains, and a
  // point header that writes net 65535 and keeps the real net in AuxNet.
  THeaderForm type22;
  type22.Type22 = true;
  type22.Orig = {2, 240, 5, 1};
  type22.OrigDomain = "fidonet";
  type22.DestDomain = "fidonet";
  Seed("packet_reader", "gen-type-2.2", PacketBytes(type22, {echo, netmail}));
  THeaderForm netInAux;
  netInAux.Orig = {2, 0xFFFF, 5, 1};
  netInAux.AuxNet = 240;
  Seed("packet_reader", "gen-net-in-auxnet", PacketBytes(netInAux, {echo}));
  THeaderForm wrongVersion;
  wrongVersion.PktVer = 1;
  Seed("packet_reader", "gen-version-1", PacketBytes(wrongVersion, {netmail}));
  // Found by fuzzing (the target's own check was wrong): "AREA:" with nothing behind it gives
  // an empty area tag, which is not the one-NUL key of a netmail.
  TMsgForm emptyTag;
  emptyTag.Text = "AREA:";
  Seed("packet_reader", "regression-empty-area-tag", PacketBytes(THeaderForm{}, {emptyTag}));
  Seed("packet_reader", "gen-short-file", packet.substr(0, 40));

  // Growth: a message of 16384 bytes grown by 15 blocks is exactly the largest accepted; one
  // grown by 16 blocks is too big. Growth is put in front of the text's NUL.
  TMsgForm block;
  block.Text = Lines(16384 - MessageBytes(TMsgForm{}).size(), 'b');
  std::string full = PacketBytes(THeaderForm{}, {block});
  const auto nulOfText = static_cast<std::uint16_t>(full.size() - 3);
  Seed("packet_reader", "gen-16-blocks", WithControl(full, 0x80, nulOfText, 15));
  std::string small = PacketBytes(THeaderForm{}, {netmail});
  Seed("packet_reader", "gen-17-blocks",
       WithControl(small, 0x80, static_cast<std::uint16_t>(small.size() - 3), 16));

  // Tight memory with small stream buffers: a 20000-byte message is refused, then read again.
  TMsgForm big;
  big.Text = EchoText("BIG", Lines(20000, 'g'));
  Seed("packet_reader", "gen-tight-memory",
       WithControl(PacketBytes(THeaderForm{}, {netmail, big, echo}), 0x40 | 3 << 3 | 2));
}

// `fields` are the names and the subject as they stand, NULs included.
std::string SplitterInput(std::uint16_t splitSize, std::uint16_t attribute,
                          const std::string& fields, const std::string& text) {
  std::string bytes(4, '\0');
  PutLE16(bytes, 0, static_cast<std::uint16_t>(splitSize - 1));
  PutLE16(bytes, 2, attribute);
  return bytes + fields + text;
}

std::string Fields(const std::string& to, const std::string& from, const std::string& subject) {
  return to + '\0' + from + '\0' + subject + '\0';
}

void SplitterSeeds() {
  const std::string head = std::string("AREA:TEST.ECHO\r\x01MSGID: 2:240/5 1\r") +
                           "\x01" "EID: 1f2e\r\r\x01PID: Writer 1.0\r";
  const std::string tail = std::string("--- Writer 1.0\r * Origin: Somewhere (2:240/5)\r") +
                           "SEEN-BY: 240/1 5 6\r\x01PATH: 240/5\r";
  Seed("splitter", "gen-echo-3-parts",
       SplitterInput(1000, 0x0111, Fields("All", "Sysop", "A big one"),
                     head + Lines(2600, 'e') + tail));
  Seed("splitter", "gen-netmail",
       SplitterInput(300, 0x0010, Fields("Someone", "Sysop", "Files"),
                     Lines(900, 'n') + "---\r---"));
  Seed("splitter", "gen-long-subject",
       SplitterInput(400, 0, std::string(40, 'T') + "F" + '\0' + std::string(72, 'S'),
                     "\x01" "FLAGS X\r---first body line is no tail\r" + Lines(1200, 's') +
                         "\x8D * Origin: soft line end (1:2/3)\r"));
  std::string kludges;
  for (int i = 0; i < 101; ++i) kludges += "\x01K" + std::to_string(i) + "\r";
  Seed("splitter", "gen-too-many-kludges",
       SplitterInput(2000, 0, Fields("All", "Me", "Kludges"), kludges + "body\r"));
  // Head and tail lines of more than 65535 bytes together: a count kept in 16 bits would wrap
  // and leave room for body bytes where there is none.
  Seed("splitter", "gen-huge-lines",
       SplitterInput(64000, 0, Fields("All", "Me", "Long lines"),
                     "AREA:HUGE\r\x01" + std::string(40000, 'k') + "\rbody\r" + "SEEN-BY: " +
                         std::string(26000, '9') + "\r"));
  Seed("splitter", "gen-no-room",
       SplitterInput(600, 0, Fields("All", "Me", "Big tail"),
                     "AREA:X\rbody\r" + tail + std::string(400, 'p') + "\r"));
  // A NUL in the rest ends the first message; a second one follows it.
  TMsgForm second;
  second.To = "To";
  second.Text = EchoText("SECOND", Lines(600, 'y'));
  std::string secondBytes = MessageBytes(second);
  secondBytes.pop_back();   // the framing adds the text's NUL
  Seed("splitter", "gen-two-messages",
       SplitterInput(400, 0x0010, Fields("A", "B", "C"), head + Lines(700, 'x')) + '\0' +
           secondBytes);
}

void ConfigSeeds() {
  const std::string every =
      "; every keyword once\r\n"
      "MAXMESSAGECOUNT=16000\n"
      "MAXMESSAGESIZE = $400\n"
      "MAXOUTPKTCOUNT=500\n"
      "MAXOUTPKTSIZE=+256\n"
      "MEMORYLIMIT=65536\n"
      "SPLITSIZE=64000\n"
      "SORTMESSAGESBY=TIMESUB\n"
      "IGNORERE\n"
      "DELETEOLDPKTS=NO\n"
      "POINTMAIL\n"
      "INBOUND=/var/spool/in\n"
      "OUTBOUND=out/\n"
      "LOGFILENAME=korvant.log\n"
      "LOGLEVEL=3\n"
      "   \n"
      "    ; indented comment\n";
  Seed("config", "gen-every-keyword", every);
  Seed("config", "gen-file-and-switches",
       WithArgs(every, {"/PC200", "/SSUBJECT", "/SS1000", "/STIME", "/MC5", "/MS7", "/PS9",
                        "/ML64", "/Lrun.log", "/I", "/Oout", "/D", "/R", "/CFUZZ.CFG"}));
  Seed("config", "gen-errors",
       WithArgs("LOGLEVEL=10\nLOGLEVEL=abc\nSORTMESSAGESBY=DATE\n\tMAXOUTPKTCOUNT=5\n"
                "MAXOUTPKTCOUNT 5\nSPLITSIZE=64001\nMAXMESSAGECOUNT=2147483648\n"
                "MAXMESSAGESIZE=-1\nLOGFILENAME=\nINBOUND=\n",
                {"/PC=5", "/CMISSING.CFG", "", "bare-word"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
    return 2;
  }
  Dir = argv[1];
  PacketReaderSeeds();
  SplitterSeeds();
  ConfigSeeds();
  return 0;
}
