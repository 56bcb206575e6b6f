// korvant-pktmake: writes packet files for trying the program out.
//
//   korvant-pktmake sample DIR   a small inbound: packets of two groups, several echo areas,
//                                replies, a netmail and one long message of about 9 KB (for
//                                trying SPLITSIZE, "/SS4000")
#include <cstdio>
#include <string>
#include <vector>

#include "pktgen.h"

namespace {

using namespace korvant::pktgen;

// Builds an echomail dated December 1998 at a quarter past the hour. The MSGID number comes from
// day and hour, so day 3 at 10 gives 10000310; two messages sharing both would get the same id,
// and the sample therefore uses each pair once.
TMsgForm Echo(const std::string& area, const std::string& subject, int day, int hour,
              const std::string& from, const std::string& body) {
  TMsgForm m;
  m.DestNode = 6;
  m.From = from;
  m.Subject = subject;
  m.DateTime = FidoDate(day, 12, 1998, hour, 15, 0);
  m.Text = EchoText(area, body, "2:240/5 " + std::to_string(10000000 + day * 100 + hour));
  return m;
}

// The directory must already exist, and files of the same names are overwritten.
bool WriteSample(const std::string& dir) {
  THeaderForm groupA;   // 2:240/5 -> 2:240/6, 2+ header
  THeaderForm groupB;   // 2:240/7 -> 2:240/6, plain header
  groupB.Orig = {2, 240, 7, 0};
  groupB.TwoPlus = false;
  groupB.ProdCodeLo = 0x0C;

  TMsgForm netmail;
  netmail.To = "Sysop";
  netmail.From = "Point One";
  netmail.Subject = "Hallo";
  netmail.DateTime = FidoDate(2, 12, 1998, 9, 0, 0);
  // No AREA line comes first, which is what sets this apart from the echomails. INTL names the
  // destination before the origin, matching the form's default nodes 6 and 5.
  netmail.Text = "\x01INTL 2:240/6 2:240/5\rGruss aus dem Netz.\r";

  std::string list;
  // The 120 lines come to 8664 bytes, with years running from 1980 to 1998. Each ends in a
  // carriage return, so EchoText adds none.
  for (int i = 1; i <= 120; ++i)
    list += "Mailer " + std::to_string(i) + ": laeuft seit " + std::to_string(1980 + i % 19) +
            ", Protokolle ZModem und Hydra, Node 2:240/" + std::to_string(i) + "\r";

  // Replies sit in a later packet than their originals and are tied to them by the "Re:" subject
  // alone. Dates are out of order within packets, and both groups write to LOCAL.CHAT, ANNOUNCE
  // aside, so importing mixes areas across files.
  const std::vector<std::pair<std::string, std::string>> packets = {
      {"0000A001.PKT",
       PacketBytes(groupA, {Echo("FIDO.TECH", "Packer gesucht", 3, 10, "Anna", "Wer kennt einen?"),
                            Echo("LOCAL.CHAT", "Wetter", 2, 8, "Bernd", "Es regnet."),
                            netmail})},
      {"0000A002.PKT",
       PacketBytes(groupA, {Echo("FIDO.TECH", "Re: Packer gesucht", 3, 11, "Carl", "Ich!"),
                            Echo("LOCAL.CHAT", "Re: Wetter", 2, 9, "Anna", "Hier Sonne."),
                            Echo("FIDO.TECH", "Alte Mailer", 1, 7, "Dora", "Nostalgie.")})},
      {"0000B001.PKT",
       PacketBytes(groupB, {Echo("LOCAL.CHAT", "Wetter", 2, 12, "Emil", "Schnee!"),
                            Echo("ANNOUNCE", "Neue Nodeliste", 4, 6, "NC", "Liegt bereit.")})},
      {"0000B002.PKT",
       PacketBytes(groupB, {Echo("ANNOUNCE", "Wartung", 1, 22, "NC", "Samstag Nacht."),
                            Echo("FIDO.TECH", "Liste der Mailer", 2, 18, "Emil", list)})},
  };
  for (const auto& [name, bytes] : packets) {
    // The first failure ends the run; packets written before it stay on disk.
    if (!WriteFile(dir + "/" + name, bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // argc is tested first, so argv[1] and argv[2] exist when read. Exit code 1 means a failed
  // write, 2 a wrong call.
  if (argc == 3 && std::string(argv[1]) == "sample") return WriteSample(argv[2]) ? 0 : 1;
  std::fprintf(stderr, "usage: korvant-pktmake sample DIR\n");
  return 2;
}
