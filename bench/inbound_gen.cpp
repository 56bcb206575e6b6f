/*
 * Writes FidoNet packets filled with made-up echomail and netmail, and gathers the figures that
 * StatsText prints. The two entry points check their arguments, build a table of links and hand it
 * to a TGenerator, which first draws its pools of areas, authors, text lines and SEEN-BY blocks
 * and then assembles messages from them. Each message is counted as it joins a packet, each packet
 * is encoded and written, and the batch figures are worked out at the end from the message sizes
 * kept per link. All chance comes from one generator, so adding, dropping or reordering a single
 * draw changes everything made after it for the same seed.
 */
#include "inbound_gen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "pktgen.h"

namespace korvant::bench {
namespace {

using pktgen::TAddr;
using pktgen::THeaderForm;
using pktgen::TMsgForm;

// xoshiro256** seeded through splitmix64: the same numbers on every platform and library, which
// the standard distributions do not promise.
class TRandom {
 public:
  // The state of xoshiro must not be all zero, or it would yield zeros for good. Splitmix64 gives
  // four different words for every seed, 0 included, so that cannot happen.
  explicit TRandom(std::uint64_t seed) {
    for (std::uint64_t& word : State_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t Next() {
    // The result is taken from the state before it moves on. The updates below must keep their
    // order, since each reads words that the ones before it have changed, and t holds State_[1] as
    // it was.
    const std::uint64_t result = Rotl(State_[1] * 5, 7) * 9;
    const std::uint64_t t = State_[1] << 17;
    State_[2] ^= State_[0];
    State_[3] ^= State_[1];
    State_[1] ^= State_[2];
    State_[0] ^= State_[3];
    State_[2] ^= t;
    State_[3] = Rotl(State_[3], 45);
    return result;
  }
  // 0 .. n-1
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // [0, 1)
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Spends one draw whatever p is. Unit stays below 1, so p = 1 always holds and p = 0 never does.
  bool Chance(double p) { return Unit() < p; }
  double Normal() {   // Box-Muller, one of the pair
    // Turned round to (0, 1], because the logarithm below has no finite value at 0.
    const double u1 = 1.0 - Unit();
    const double u2 = Unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  // k must be 1 to 63: a shift by the full 64 bits is undefined. The callers pass 7 and 45.
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> State_{};
};

// Picks an index by a table of weights.
class TWeighted {
 public:
  // Keeps running sums: weights 0.34, 0.24, 0.16 become 0.34, 0.58, 0.74. The table must have at
  // least one weight, as Pick reads the last sum.
  explicit TWeighted(const std::vector<double>& weights) {
    double sum = 0;
    for (double w : weights) Cumulative_.push_back(sum += w);
  }
  std::size_t Pick(TRandom& random) const {
    // Scaling by the last sum means the weights need not add up to 1.
    const double x = random.Unit() * Cumulative_.back();
    // The first sum above x wins. With sums 0.34, 0.58, 0.74 an x of 0.40 gives index 1. x stays
    // below the last sum, so the index is always within the table.
    return static_cast<std::size_t>(std::upper_bound(Cumulative_.begin(), Cumulative_.end(), x) -
                                    Cumulative_.begin());
  }

 private:
  std::vector<double> Cumulative_;
};

// One sender: the header that its packets carry, and its weight in the draw of the next packet's
// link. Only the ratio between shares counts.
struct TLink {
  THeaderForm Header;
  double Share;
};

// The six links of the node 2:240/5. Two still send plain type-2 headers (their packets carry
// no point numbers); one is a point of this node.
std::vector<TLink> Links() {
  std::vector<TLink> links;
  // Fills in what the links have in common, so that a call below names just the origin, the header
  // kind, the product code and the share.
  auto add = [&](TAddr orig, bool twoPlus, std::uint8_t prodLo, std::uint8_t prodHi,
                 double share) {
    THeaderForm h;
    h.Orig = orig;
    h.Dest = {2, 240, 5, 0};
    h.TwoPlus = twoPlus;
    h.ProdCodeLo = prodLo;
    h.ProdCodeHi = prodHi;
    h.RevMajor = 2;
    h.RevMinor = 14;
    h.Password = "SECRET";
    links.push_back({h, share});
  };
  add({2, 240, 1, 0}, true, 0xFE, 0x00, 0.34);
  add({2, 240, 2, 0}, true, 0x4C, 0x10, 0.24);
  add({2, 241, 10, 0}, false, 0x0C, 0x00, 0.16);
  add({2, 240, 5, 1}, true, 0xFE, 0x00, 0.12);
  add({1, 105, 42, 0}, false, 0x1A, 0x00, 0.08);
  add({2, 240, 3, 0}, true, 0x3E, 0x01, 0.06);
  return links;
}

// The links of the small-packet form: the six above, then links of the nets 2:250 and up; every
// third of these sends a plain type-2 header. All send alike.
std::vector<TLink> ManyLinks(int count) {
  std::vector<TLink> links = Links();
  // Keeps the first links when fewer than six are asked for. A count of 3 leaves three and the
  // loop adds none; a count of 50 leaves six and the loop adds 44.
  links.resize(std::min<std::size_t>(links.size(), static_cast<std::size_t>(count)));
  static const std::uint8_t products[][2] = {
      {0xFE, 0x00}, {0x4C, 0x10}, {0x0C, 0x00}, {0x1A, 0x00}, {0x3E, 0x01}};
  for (int k = 0; static_cast<int>(links.size()) < count; ++k) {
    THeaderForm h;
    // Fifty nodes to a net, so addresses do not repeat: k = 49 gives 2:250/50 and k = 50 gives
    // 2:251/1.
    h.Orig = {2, static_cast<std::uint16_t>(250 + k / 50), static_cast<std::uint16_t>(1 + k % 50), 0};
    h.Dest = {2, 240, 5, 0};
    h.TwoPlus = k % 3 != 2;
    // The product repeats every five links and the header kind every three, so each product
    // appears with both kinds.
    h.ProdCodeLo = products[k % 5][0];
    h.ProdCodeHi = products[k % 5][1];
    h.RevMajor = 2;
    h.RevMinor = 14;
    h.Password = "SECRET";
    links.push_back({h, 1.0});
  }
  // Replaces the uneven shares that the first six bring along from Links.
  for (TLink& l : links) l.Share = 1.0;
  return links;
}

// A point of 0 means the node itself and is left out: 2:240/5, but 2:240/5.1 for point 1.
std::string AddrText(const TAddr& a) {
  std::string s = std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
  if (a.Point != 0) s += "." + std::to_string(a.Point);
  return s;
}

const char* const Words[] = {
    "der", "die", "das", "und", "ist", "nicht", "mit", "auf", "ein", "eine", "auch", "noch",
    "wenn", "dann", "aber", "oder", "schon", "Mailer", "Tosser", "Packet", "Node", "Point",
    "Nodeliste", "Modem", "Leitung", "Echo", "Netmail", "Sysop", "Box", "Poll", "Update",
    "Version", "Fehler", "Problem", "Config", "Datei", "Archiv", "Platte", "Speicher", "Rechner",
    "the", "and", "that", "with", "have", "this", "from", "they", "will", "would", "there",
    "their", "what", "about", "which", "when", "make", "like", "time", "just", "know", "take",
    "people", "into", "year", "good", "some", "could", "them", "other", "than", "then", "look",
    "only", "come", "over", "think", "also", "back", "after", "work", "first", "well", "even",
    "want", "because", "any", "these", "give", "most", "bps", "baud", "ZModem", "Hydra", "EMSI",
    "FTS-0001", "nodelist", "uplink", "downlink", "areafix", "crash", "hold", "direct", "route",
    "zone", "net", "hub", "host", "region", "gestern", "heute", "morgen", "Abend", "Nacht",
    "wieder", "immer", "vielleicht", "eigentlich", "leider", "genau", "richtig", "falsch", "neu",
    "alt", "schnell", "langsam", "gut", "schlecht", "klar", "prima", "danke", "bitte", "Gruss",
};
constexpr std::size_t WordCount = sizeof Words / sizeof Words[0];

const char* const Topics[] = {
    "Packer gesucht", "Neue Nodeliste", "Modem spinnt", "Hydra gegen ZModem", "Tosser Config",
    "Areafix Befehle", "Wartung am Wochenende", "Routing nach Zone 1", "Doppelte Mails",
    "Festplatte voll", "OS/2 Warp und Mailer", "Linux als Box", "ISDN Karte", "Fehler im PKT",
    "Leitung tot", "Pollzeiten", "Echoliste", "Sysop Treffen", "Neuer Point", "Crashmail",
    "Uplink gesucht", "Backbone", "Dupe Check", "Splitting von Mails", "Kludges erklaert",
    "SEEN-BY Zeilen", "Zeitzone im Header", "Umlaute", "Codepage 437", "Mailer Absturz",
    "Outbound voll", "Alte Hardware", "Netzteil kaputt", "USV Empfehlung", "Telefonkosten",
    "Fido ist tot", "Fido lebt", "Wer ist noch da", "Programmieren in Pascal", "Turbo C",
    "Speicherprobleme unter DOS", "DPMI", "DESQview", "Windows 95", "Kochrezepte", "Wetter",
    "Urlaub", "Fussball", "Musik", "Buecher", "Auto", "Job gesucht", "Verkaufe Modem",
};
constexpr std::size_t TopicCount = sizeof Topics / sizeof Topics[0];

const char* const FirstNames[] = {"Anna", "Bernd", "Carl", "Dora", "Emil", "Frieda", "Gerd",
                                  "Hanna", "Ingo", "Jutta", "Klaus", "Lena", "Martin", "Nina",
                                  "Otto", "Petra", "Rolf", "Sabine", "Thomas", "Uwe", "Vera",
                                  "Werner", "Yvonne", "Jan", "Mike", "Joe", "Sarah", "Tom"};
const char* const LastNames[] = {"Mueller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer",
                                 "Wagner", "Becker", "Schulz", "Hoffmann", "Koch", "Richter",
                                 "Klein", "Wolf", "Neumann", "Braun", "Smith", "Jones", "Brown"};

// Joins 8 prefixes with 38 topics, which gives 304 different tags. count must not exceed that, or
// resize would fill up with empty tags.
std::vector<std::string> AreaTags(std::size_t count, TRandom& random) {
  const char* const prefixes[] = {"FIDO", "R24", "NET240", "GER", "INT", "ZONE2", "LOCAL", "EU"};
  const char* const topics[] = {
      "SYSOP", "CHAT", "TECH", "LINUX", "OS2", "DOS", "AMIGA", "HAM", "BBS", "MAILER", "TOSSER",
      "NODELIST", "ANNOUNCE", "FILES", "COOKING", "POLITICS", "AUTO", "JOBS", "HUMOR", "GAMES",
      "MUSIC", "PROGRAMMING", "PASCAL", "C_ECHO", "HARDWARE", "MODEM", "ISDN", "WEATHER", "BOOKS",
      "TRAVEL", "SPORT", "SCIENCE", "HISTORY", "PHOTO", "RADIO", "TRAINS", "SECURITY", "UNIX"};
  std::vector<std::string> all;
  for (const char* p : prefixes)
    for (const char* t : topics) all.push_back(std::string(p) + "." + t);
  // A Fisher-Yates shuffle on the generator's own draws, since std::shuffle may use them
  // differently from one library to the next. Shuffling before the cut makes the kept tags a mix
  // of all prefixes rather than the first few.
  for (std::size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[random.Below(i)]);
  all.resize(count);
  return all;
}

// Drawn once and kept, so a name comes back with the same address in many messages, as the writers
// in an echo do.
struct TAuthor {
  std::string Name;
  TAddr Addr;
};

// Text lines that bodies are cut from: whole words, 30 to 78 characters, CR at the end, with an
// empty line now and then between paragraphs. Making them once keeps the generator fast.
std::vector<std::string> BodyLines(TRandom& random, std::size_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  while (lines.size() < count) {
    if (random.Chance(0.12)) {
      lines.push_back("\r");
      continue;
    }
    // The width is a limit, not a goal: 30 + 0..48 gives 30 to 78, and the line ends before the
    // word that would pass it.
    const std::size_t width = 30 + random.Below(49);
    std::string line;
    for (;;) {
      const char* w = Words[random.Below(WordCount)];
      // The test is skipped while the line is empty, so a line has at least one word and the loop
      // moves on.
      if (!line.empty() && line.size() + 1 + std::char_traits<char>::length(w) > width) break;
      if (!line.empty()) line += ' ';
      line += w;
    }
    if (random.Chance(0.3)) line += random.Chance(0.5) ? "." : "?";
    lines.push_back(line + "\r");
  }
  return lines;
}

// Makes a small stock of SEEN-BY trailers of 1 to 6 lines, from which Echomail takes one whole per
// message instead of building its own.
std::vector<std::string> SeenByBlocks(TRandom& random) {
  std::vector<std::string> blocks;
  for (int b = 0; b < 12; ++b) {
    const int lineCount = 1 + static_cast<int>(random.Below(6));
    std::string block;
    int net = 240;
    for (int l = 0; l < lineCount; ++l) {
      std::string line = "SEEN-BY:";
      bool first = true;
      // The length is tested before an entry is added, so the last entry may carry the line a few
      // characters past 68.
      while (line.size() < 68) {
        // An entry without a net belongs to the net named before it on the same line. So each line
        // has to open with a full net/node, whatever the draw says.
        if (first || random.Chance(0.15)) {
          // The block opens at net 240, and each later change of net steps up by 1 to 3. The nets
          // therefore rise through the whole block, across its lines too.
          net += first && l == 0 ? 0 : 1 + static_cast<int>(random.Below(3));
          line += ' ';
          line += std::to_string(net);
          line += '/';
          line += std::to_string(1 + random.Below(20));
          first = false;
        } else {
          line += ' ';
          line += std::to_string(1 + random.Below(200));
        }
      }
      block += line + "\r";
    }
    blocks.push_back(block);
  }
  return blocks;
}

// The date of a message, given seconds since 1 Nov 2024 00:00.
std::string DateAt(std::int64_t seconds) {
  static const int monthDays[] = {30, 31, 31, 28, 31};   // Nov 24 .. Mar 25
  // seconds must not be negative. The callers start 30 days in and go back less than 14, so the
  // earliest date is 17 Nov.
  int day = static_cast<int>(seconds / 86400);
  const std::int64_t inDay = seconds % 86400;
  int month = 11, year = 2024, m = 0;
  // Takes off whole months while the day lies beyond them. Day 61 loses 30 for November and 31 for
  // December, which leaves day 0 of month 1 in 2025, printed as the 1st. The loop stops at the
  // fifth month, so the dates hold up to the end of March.
  while (m < 4 && day >= monthDays[m]) {
    day -= monthDays[m++];
    if (++month == 13) month = 1, ++year;
  }
  return pktgen::FidoDate(day + 1, month, year, static_cast<int>(inDay / 3600),
                          static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
}

// Always eight digits, with leading zeros, as the serial part of a MSGID is written.
std::string Hex8(std::uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", n);
  return buf;
}

// What a reply needs to know of the discussion it joins. Echomail overwrites the last id and
// writer with each reply, so the next one answers the newest message of the thread.
struct TThread {
  std::string Subject;   // without reply prefix
  std::string LastMsgId;
  std::string LastFrom;
  int Depth = 0;
};

// Packed message bytes, the size the program counts: 34 fixed bytes, the three names with their
// NULs and the text with its NUL.
std::int64_t MsgSize(const TMsgForm& m) {
  // DateTime is not added, as the date lies within the 34 fixed bytes. The sum has to agree with
  // what pktgen encodes: WritePacket compares the two and fails on a difference.
  return static_cast<std::int64_t>(34 + m.To.size() + m.From.size() + m.Subject.size() +
                                   m.Text.size() + 4);
}

// Holds the pools, the running threads and the random state behind one inbound. Members are
// initialised in the order they are declared, and several initialisers draw from Random_ or read
// Links_, so moving a declaration changes the output or reads a member before it exists.
class TGenerator {
 public:
  TGenerator(std::uint64_t seed, std::vector<TLink> links)
      : Random_(seed),
        Links_(std::move(links)),
        LinkPick_(Shares()),
        Areas_(AreaTags(AreaCount, Random_)),
        AreaPick_(ZipfWeights(AreaCount)),
        Lines_(BodyLines(Random_, 40000)),
        SeenBy_(SeenByBlocks(Random_)),
        Threads_(AreaCount) {
    for (int i = 0; i < 400; ++i) {
      TAuthor a;
      // One draw per statement: the operands of + are evaluated in no fixed order.
      a.Name = FirstNames[Random_.Below(std::size(FirstNames))];
      a.Name += std::string(" ") + LastNames[Random_.Below(std::size(LastNames))];
      // Values in a braced list are evaluated from left to right, so these draws keep a fixed
      // order. About one author in five gets a point number.
      a.Addr = {static_cast<std::uint16_t>(Random_.Chance(0.9) ? 2 : 1),
                static_cast<std::uint16_t>(240 + Random_.Below(12)),
                static_cast<std::uint16_t>(1 + Random_.Below(300)),
                static_cast<std::uint16_t>(Random_.Chance(0.2) ? 1 + Random_.Below(40) : 0)};
      Authors_.push_back(a);
    }
  }

  // Writes packets until their files add up to the target. The last message may carry the total
  // past it, since messages are not cut here. A target of 0 or less writes nothing and succeeds.
  // On a failure the packets written before stay on disk, and the batch figures are not worked
  // out.
  bool Run(const std::string& dir, double megabytes, std::int64_t batchItems,
           TInboundStats& stats, std::string& error) {
    const std::int64_t target = static_cast<std::int64_t>(megabytes * 1e6);
    StartStats(stats, batchItems);
    std::vector<std::vector<std::int64_t>> groupSizes(Links_.size());
    // The polls of one day; a message is written up to two weeks before it arrives.
    const std::int64_t firstArrival = 30LL * 86400;   // 1 Dec 2024
    // Sizes spread evenly on a log scale from 20 to 500 KB average about 149 KB, hence the
    // divisor. The number only paces the arrival times; it does not limit the packets.
    const std::int64_t expectedPackets = std::max<std::int64_t>(1, target / 150000);
    std::uint32_t fileNumber = 0x67A00000u + static_cast<std::uint32_t>(Random_.Below(0x10000)) * 16;
    while (stats.FileBytes < target) {
      const std::size_t g = LinkPick_.Pick(Random_);
      const THeaderForm& header = Links_[g].Header;
      // Spreads the packets over one day. For 10 MB 66 packets are expected, so packet 33 arrives
      // at 12:00. The min holds any packets beyond the expected number at the end of that day.
      const std::int64_t arrival =
          firstArrival + 86400 * std::min<std::int64_t>(stats.Packets, expectedPackets) /
                             expectedPackets;
      // 20 to 500 KB, evenly spread on a log scale, and no more than the rest of the target.
      const double kb = 20.0 * std::exp(Random_.Unit() * std::log(25.0));
      // A draw of 0.5 gives 20 * 5 = 100 KB.
      const std::int64_t packetTarget =
          std::min<std::int64_t>(static_cast<std::int64_t>(kb * 1000), target - stats.FileBytes);
      std::vector<TMsgForm> messages;
      // Starts with the packet's own 60 bytes, the header and the terminator, so the sum can be
      // compared with the encoded size.
      std::int64_t packetBytes = 60;
      // At least one message goes in even if almost nothing of the target is left. Each packet
      // thus adds to FileBytes and the outer loop comes to an end.
      while (packetBytes < packetTarget || messages.empty()) {
        TMsgForm m = Random_.Chance(0.004) ? Netmail(header, arrival) : Echomail(header, arrival);
        // Counted before the move below, which leaves m without its strings.
        packetBytes += Count(m, g, stats, groupSizes);
        messages.push_back(std::move(m));
      }
      if (!WritePacket(dir, header, messages, packetBytes, g, fileNumber, stats, error)) return false;
    }
    FinishStats(stats, groupSizes);
    return true;
  }

  // Unlike Run, this fixes the number of packets and the exact size of each file, and lets
  // FillPacket cut or lengthen the last message to meet it.
  bool RunMany(const std::string& dir, const TManyPacketsForm& form, std::int64_t batchItems,
               TInboundStats& stats, std::string& error) {
    StartStats(stats, batchItems);
    std::vector<std::vector<std::int64_t>> groupSizes(Links_.size());
    const std::int64_t firstArrival = 30LL * 86400;   // 1 Dec 2024
    std::uint32_t fileNumber = 0x67A00000u + static_cast<std::uint32_t>(Random_.Below(0x10000)) * 16;
    for (std::int64_t p = 0; p < form.Packets; ++p) {
      const std::size_t g = LinkPick_.Pick(Random_);
      const THeaderForm& header = Links_[g].Header;
      const std::int64_t arrival = firstArrival + 86400 * p / form.Packets;
      // Both ends can be drawn: 1000 to 3000 asks for one of 2001 values.
      const std::int64_t fileBytes =
          form.MinBytes +
          static_cast<std::int64_t>(Random_.Below(static_cast<std::uint64_t>(form.MaxBytes - form.MinBytes + 1)));
      std::vector<TMsgForm> messages;
      FillPacket(header, arrival, fileBytes - 60, messages);
      std::int64_t packetBytes = 60;
      for (const TMsgForm& m : messages) packetBytes += Count(m, g, stats, groupSizes);
      // FillPacket promises to fill the room to the byte. This holds it to that before anything is
      // written.
      if (packetBytes != fileBytes) {
        error = "packet size differs from the size drawn for it";
        return false;
      }
      if (!WritePacket(dir, header, messages, packetBytes, g, fileNumber, stats, error)) return false;
    }
    FinishStats(stats, groupSizes);
    return true;
  }

 private:
  // Writes one packet of `messages` (of `packetBytes` in all, header and terminator counted) under
  // the next file number, which then moves on by a random step, and counts it for link `g`.
  bool WritePacket(const std::string& dir, const THeaderForm& header,
                   const std::vector<TMsgForm>& messages, std::int64_t packetBytes, std::size_t g,
                   std::uint32_t& fileNumber, TInboundStats& stats, std::string& error) {
    const std::string bytes = pktgen::PacketBytes(header, messages);
    // Compares the counted size with the encoded one, so the figures printed later describe the
    // bytes really on disk.
    if (static_cast<std::int64_t>(bytes.size()) != packetBytes) {
      error = "packet size differs from the sum of its messages";
      return false;
    }
    const std::string name = dir + "/" + FileName(fileNumber) + ".PKT";
    // Steps of 1 to 7 leave gaps but never repeat a number, so no packet overwrites another of the
    // same run.
    fileNumber += 1 + static_cast<std::uint32_t>(Random_.Below(7));
    if (!pktgen::WriteFile(name, bytes)) {
      error = "cannot write " + name;
      return false;
    }
    // Reached only once the file is written. Run depends on these totals while it works: Packets
    // sets the next arrival time and FileBytes ends its loop.
    ++stats.Packets;
    ++stats.Groups[g].Packets;
    stats.Messages += static_cast<std::int64_t>(messages.size());
    stats.FileBytes += packetBytes;
    return true;
  }

  // Areas_, AreaPick_ and Threads_ all have this size, so an index picked for an area fits each of
  // them.
  static constexpr std::size_t AreaCount = 120;
  // A message is followed by another in the same small packet only when this much room is left
  // behind it; a message cut to fit keeps at least MinBody bytes of body.
  static constexpr std::int64_t MinFollowing = 900;
  static constexpr std::int64_t MinBody = 100;
  static_assert(MinPacketBytes - 60 >= MinFollowing, "the first message of a packet must fit");

  // Must run before Count and WritePacket, which index Groups by link. It also clears whatever the
  // caller's stats held. A name reads like "2:240/1 -> 2:240/5 2+".
  void StartStats(TInboundStats& stats, std::int64_t batchItems) const {
    stats = TInboundStats{};
    stats.BatchItems = batchItems;
    stats.Areas = static_cast<int>(AreaCount);
    stats.Groups.resize(Links_.size());
    for (std::size_t g = 0; g < Links_.size(); ++g) {
      const THeaderForm& h = Links_[g].Header;
      stats.Groups[g].Name = AddrText(h.Orig) + " -> " + AddrText(h.Dest) +
                             (h.TwoPlus ? " 2+" : " plain");
    }
  }

  // Enters one message of group `g` into the figures; returns its size.
  static std::int64_t Count(const TMsgForm& m, std::size_t g, TInboundStats& stats,
                            std::vector<std::vector<std::int64_t>>& groupSizes) {
    // Netmail sets an attribute and Echomail does not, so this tells the two apart.
    if (m.Attribute != 0) ++stats.Netmails;
    const std::int64_t size = MsgSize(m);
    // The single sizes are kept because the largest batch can be found only when a group's whole
    // sequence is known.
    groupSizes[g].push_back(size);
    stats.MsgBytes += size;
    stats.LargestMsg = std::max(stats.LargestMsg, size);
    if (size >= 16000) ++stats.MsgsAtLeast16000;
    ++stats.Groups[g].Messages;
    stats.Groups[g].MsgBytes += size;
    return size;
  }

  // Messages of exactly `room` bytes together: whole ones while enough room is left behind
  // them, then one whose body is cut or lengthened to fill the rest. The room is never below
  // MinFollowing when a message is drawn, which nearly every message's kludges, names and
  // trailer leave space in; one that leaves none is drawn again.
  void FillPacket(const THeaderForm& header, std::int64_t arrival, std::int64_t room,
                  std::vector<TMsgForm>& messages) {
    // With 2940 bytes of room a message of 1500 goes in whole, as 900 still fit behind it, and
    // leaves 1440. If the next has 1200 bytes, 700 of them outside its body, it cannot go in
    // whole, so its body is made 740 long and the room is used up.
    while (room > 0) {
      TMsgForm m = Random_.Chance(0.004) ? Netmail(header, arrival) : Echomail(header, arrival);
      const std::int64_t size = MsgSize(m);
      // All that is not body: fixed fields, names, kludges and trailer. BodyStart_ and BodyEnd_
      // describe the message made last, so they must be read before another is drawn.
      const std::int64_t fixed = size - static_cast<std::int64_t>(BodyEnd_ - BodyStart_);
      // Keeps the rule that the room is either 0 or at least MinFollowing when the loop comes
      // round.
      if (size + MinFollowing <= room) {
        messages.push_back(std::move(m));
        room -= size;
      } else if (fixed + MinBody <= room) {
        FitBody(m, BodyStart_, BodyEnd_, static_cast<std::size_t>(room - fixed));
        messages.push_back(std::move(m));
        room = 0;
      }
    }
  }

  // Gives the body between `start` and `end` of the message's text exactly `length` bytes: cut,
  // or continued with further lines, and ended with a CR.
  void FitBody(TMsgForm& m, std::size_t start, std::size_t end, std::size_t length) {
    std::string body = m.Text.substr(start, end - start);
    // Drawn even if the body is only cut, so the number of draws does not depend on which case
    // applies.
    std::size_t line = Random_.Below(Lines_.size());
    while (body.size() < length) body += Lines_[line++ % Lines_.size()];
    // length must be at least 1 for back() to exist; FillPacket asks for MinBody or more. The
    // final CR makes the tear line behind the body start on a line of its own.
    body.resize(length);
    body.back() = '\r';
    // BodyEnd_ still holds the end before the fit, so it must not be used on this text afterwards.
    m.Text = m.Text.substr(0, start) + body + m.Text.substr(end);
  }

  void FinishStats(TInboundStats& stats,
                   const std::vector<std::vector<std::int64_t>>& groupSizes) const {
    const std::int64_t batchItems = stats.BatchItems;
    // File names rise in the order of writing, so a group's messages are read in that order.
    for (std::size_t g = 0; g < Links_.size(); ++g) {
      TGroupStats& gs = stats.Groups[g];
      const std::vector<std::int64_t>& sizes = groupSizes[g];
      // Must not be 0, or the loop below would never advance. Both entry points refuse a batch
      // limit under 1.
      const auto step = static_cast<std::size_t>(batchItems);
      // Cuts the sequence into runs of at most step messages: 2500 messages with a limit of 1000
      // make batches of 1000, 1000 and 500. The largest is judged by bytes, so a short last batch
      // can win, and on a tie the earlier one stays.
      for (std::size_t start = 0; start < sizes.size(); start += step) {
        const std::size_t end = std::min(sizes.size(), start + step);
        std::int64_t bytes = 0;
        for (std::size_t i = start; i < end; ++i) bytes += sizes[i];
        if (bytes > gs.LargestBatchBytes) {
          gs.LargestBatchBytes = bytes;
          gs.LargestBatchMsgs = static_cast<std::int64_t>(end - start);
        }
      }
      if (gs.LargestBatchBytes > stats.LargestBatchBytes) {
        stats.LargestBatchBytes = gs.LargestBatchBytes;
        stats.LargestBatchMsgs = gs.LargestBatchMsgs;
      }
      // Judged apart from the batches: the group with the most bytes need not be the one with the
      // largest batch.
      if (gs.MsgBytes > stats.LargestGroupBytes) {
        stats.LargestGroupBytes = gs.MsgBytes;
        stats.LargestGroup = gs.Name;
      }
    }
  }

  // Called while the members are being initialised, which works because Links_ is declared before
  // LinkPick_.
  std::vector<double> Shares() const {
    std::vector<double> shares;
    for (const TLink& l : Links_) shares.push_back(l.Share);
    return shares;
  }
  // Weights 1, 1/2, 1/3 and so on: a few busy areas and a long quiet tail. With 120 areas the
  // first gets about 19 percent of the echomail. Which tag that is depends on the shuffle in
  // AreaTags.
  static std::vector<double> ZipfWeights(std::size_t n) {
    std::vector<double> w;
    for (std::size_t i = 1; i <= n; ++i) w.push_back(1.0 / static_cast<double>(i));
    return w;
  }
  // Fixed width with leading zeros makes the order of the names the order of the numbers, which
  // FinishStats relies on.
  static std::string FileName(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", n);
    return buf;
  }

  // The step is odd, so the serial does not repeat before the 32-bit counter wraps, and ids stay
  // distinct even for one author. The first serial is 5f001eef.
  std::string NextMsgId(const TAddr& addr) {
    return AddrText(addr) + " " + Hex8(static_cast<std::uint32_t>(0x5F000000u + ++MsgSerial_ * 7919u));
  }

  // Body bytes: mostly a few hundred bytes to a few KB, a long tail to 20 KB, and now and then
  // a message of 20 to 60 KB (a posted file list, a nodelist diff).
  std::size_t BodySize() {
    if (Random_.Chance(0.003)) return 20000 + Random_.Below(40001);
    // A log-normal size with its middle at 1200 bytes: a normal draw of 0 gives 1200, and a draw
    // of 1 about 2950. The clamp holds the rare extremes to 200 and 20000.
    const double size = 1200.0 * std::exp(0.9 * Random_.Normal());
    return static_cast<std::size_t>(std::clamp(size, 200.0, 20000.0));
  }

  // Adds whole lines until at least size bytes are there, so the body usually ends a little beyond
  // it. Callers note the real end afterwards instead of adding size to the start. An empty quoteOf
  // means a message that answers nobody.
  void AppendBody(std::string& text, std::size_t size, const std::string& quoteOf) {
    const std::size_t end = text.size() + size;
    std::size_t line = Random_.Below(Lines_.size());
    if (!quoteOf.empty()) {
      std::string initials;
      // Takes the first letter of each word: "Anna Schmidt" quotes as "AS>".
      for (std::size_t i = 0; i < quoteOf.size(); ++i)
        if (i == 0 || quoteOf[i - 1] == ' ') initials += quoteOf[i];
      text += "Hallo " + quoteOf.substr(0, quoteOf.find(' ')) + "!\r\r";
      const int quoted = 1 + static_cast<int>(Random_.Below(6));
      for (int q = 0; q < quoted && text.size() < end; ++q) {
        const std::string& l = Lines_[(line + static_cast<std::size_t>(q)) % Lines_.size()];
        // A length of 1 is the bare CR of an empty line, which is not worth a quote mark.
        if (l.size() > 1) text += " " + initials + "> " + l;
      }
      text += "\r";
      // At most six lines were quoted, so a jump of 50 keeps the answer from repeating the text it
      // has just quoted.
      line += 50;
    }
    while (text.size() < end) {
      text += Lines_[line % Lines_.size()];
      ++line;
    }
  }

  // Makes one echo message and moves its area's threads on, so the order of calls shapes the later
  // replies. Apart from the text it leaves the body's bounds in BodyStart_ and BodyEnd_.
  TMsgForm Echomail(const THeaderForm& header, std::int64_t arrival) {
    const std::size_t area = AreaPick_.Pick(Random_);
    const TAuthor& author = Authors_[Random_.Below(Authors_.size())];
    std::vector<TThread>& threads = Threads_[area];
    TMsgForm m;
    // Echomail travels from link to link, so the packed addresses are those of the packet. The
    // author's own address shows only in the MSGID, origin and PATH lines.
    m.OrigNode = header.Orig.Node;
    m.OrigNet = header.Orig.Net;
    m.DestNode = header.Dest.Node;
    m.DestNet = header.Dest.Net;
    m.From = author.Name;
    m.DateTime = DateAt(arrival - static_cast<std::int64_t>(Random_.Below(14 * 86400)));
    const std::string msgId = NextMsgId(author.Addr);
    std::string reply, quoteOf;
    // An area without threads always starts a new one; otherwise six messages in ten are replies.
    if (!threads.empty() && Random_.Chance(0.6)) {
      // Recent threads draw most replies.
      const std::size_t far = Random_.Below(4);
      // The product of 0..3 and 0..8 is 0 in a third of the cases, which picks the newest thread,
      // and reaches back 24 threads at most. The min keeps it within the list.
      const std::size_t back = std::min<std::size_t>(threads.size() - 1, far * Random_.Below(9));
      TThread& t = threads[threads.size() - 1 - back];
      const double form = Random_.Unit();
      // Only threads with two replies or more get the odd prefixes, each in a tenth of the cases;
      // the rest get a plain "Re: ".
      const std::string prefix = t.Depth >= 2 && form < 0.1   ? "Re^2: "
                                 : t.Depth >= 2 && form < 0.2 ? "Re: Re: "
                                                              : "Re: ";
      m.Subject = prefix + t.Subject;
      m.To = t.LastFrom;
      // The old id and writer are copied out before the lines below replace them with this
      // message's own.
      reply = t.LastMsgId;
      quoteOf = t.LastFrom;
      t.LastMsgId = msgId;
      t.LastFrom = author.Name;
      ++t.Depth;
    } else {
      TThread t;
      t.Subject = Topics[Random_.Below(TopicCount)];
      if (Random_.Chance(0.5)) t.Subject += " (" + std::to_string(1 + Random_.Below(99)) + ")";
      t.LastMsgId = msgId;
      t.LastFrom = author.Name;
      m.Subject = t.Subject;
      m.To = "All";
      threads.push_back(t);
      // Holds the list to 40 threads by dropping the one started first, so memory does not grow
      // with the size of the inbound.
      if (threads.size() > 40) threads.erase(threads.begin());
    }
    // The subject field of a packed message takes 72 bytes with its NUL.
    if (m.Subject.size() > 71) m.Subject.resize(71);

    std::string& text = m.Text;
    const std::size_t body = BodySize();
    text.reserve(body + 700);
    // The AREA line has to come first in the text, as it is what marks a message as echomail.
    text = "AREA:" + Areas_[area] + "\r";
    text += "\x01MSGID: " + msgId + "\r";
    if (!reply.empty()) text += "\x01REPLY: " + reply + "\r";
    text += Random_.Chance(0.5) ? "\x01PID: GoldED+ 1.1.5\r" : "\x01PID: Msged/LNX 6.2\r";
    // The literal is split because a hex escape takes in every hex digit that follows, and C is
    // one.
    if (Random_.Chance(0.7)) text += "\x01" "CHRS: CP437 2\r";
    if (Random_.Chance(0.5)) text += "\x01TZUTC: 0100\r";
    // The bounds enclose the body alone, so FitBody can change its length without touching the
    // kludges before it or the trailer after it.
    BodyStart_ = text.size();
    AppendBody(text, body, quoteOf);
    BodyEnd_ = text.size();
    text += Random_.Chance(0.5) ? "--- GoldED+/LNX 1.1.5\r" : "---\r";
    text += " * Origin: Mailbox von " + author.Name + " (" + AddrText(author.Addr) + ")\r";
    text += SeenBy_[Random_.Below(SeenBy_.size())];
    text += "\x01PATH: " + std::to_string(author.Addr.Net) + "/" + std::to_string(author.Addr.Node) +
            " " + std::to_string(header.Orig.Net) + "/" + std::to_string(header.Orig.Node) + "\r";
    return m;
  }

  // Makes a private message to the sysop. It has no AREA line and joins no thread, and its origin
  // is the author's address rather than the link's.
  TMsgForm Netmail(const THeaderForm& header, std::int64_t arrival) {
    const TAuthor& author = Authors_[Random_.Below(Authors_.size())];
    TMsgForm m;
    m.OrigNode = author.Addr.Node;
    m.OrigNet = author.Addr.Net;
    m.DestNode = header.Dest.Node;
    m.DestNet = header.Dest.Net;
    m.Attribute = 0x0001;   // private
    m.From = author.Name;
    m.To = "Sysop";
    m.Subject = Random_.Chance(0.5) ? "Bitte Echo aufschalten" : "Poll klappt nicht";
    m.DateTime = DateAt(arrival - static_cast<std::int64_t>(Random_.Below(2 * 86400)));
    std::string& text = m.Text;
    // INTL names the destination first and then the origin, both without points; a point of the
    // sender goes into FMPT instead.
    text = "\x01INTL " + AddrText(TAddr{header.Dest.Zone, header.Dest.Net, header.Dest.Node, 0}) +
           " " + AddrText(TAddr{author.Addr.Zone, author.Addr.Net, author.Addr.Node, 0}) + "\r";
    if (author.Addr.Point != 0) text += "\x01" "FMPT " + std::to_string(author.Addr.Point) + "\r";
    text += "\x01MSGID: " + NextMsgId(author.Addr) + "\r";
    text += "\x01PID: Msged/LNX 6.2\r";
    BodyStart_ = text.size();
    // 200 to 1699 bytes are asked for, with no quote.
    AppendBody(text, 200 + Random_.Below(1500), "");
    BodyEnd_ = text.size();
    text += "---\r\x01Via 2:240/1 @20241201.101500 Tosser 1.3\r";
    return m;
  }

  // Has to stay the first member: the initialisers of the areas, lines and SEEN-BY blocks already
  // draw from it.
  TRandom Random_;
  std::vector<TLink> Links_;
  TWeighted LinkPick_;
  std::vector<std::string> Areas_;
  TWeighted AreaPick_;
  std::vector<std::string> Lines_;
  std::vector<std::string> SeenBy_;
  // One list per area, with the thread started last at the end.
  std::vector<std::vector<TThread>> Threads_;
  std::vector<TAuthor> Authors_;
  std::uint32_t MsgSerial_ = 0;
  // Where the body of the message made last begins and ends in its text.
  std::size_t BodyStart_ = 0, BodyEnd_ = 0;
};

// A megabyte is 10^6 bytes, as in the MEGABYTES argument: 2500000 prints as "2.5 MB".
std::string Mb(std::int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

}  // namespace

bool GenerateInbound(const std::string& dir, double megabytes, std::uint64_t seed,
                     TInboundStats& stats, std::string& error, std::int64_t batchItems) {
  if (batchItems < 1) {
    error = "the batch limit must be at least 1";
    return false;
  }
  // A fresh generator for each call, so equal arguments give equal packets whatever ran before.
  TGenerator generator(seed, Links());
  return generator.Run(dir, megabytes, batchItems, stats, error);
}

bool GenerateManyPackets(const std::string& dir, const TManyPacketsForm& form,
                         std::uint64_t seed, TInboundStats& stats, std::string& error,
                         std::int64_t batchItems) {
  if (batchItems < 1) {
    error = "the batch limit must be at least 1";
    return false;
  }
  // FillPacket and the draw of the file size rely on these limits: the smallest packet has room
  // for a first message, and a range from low to high keeps the number of sizes to draw from at 1
  // or more.
  if (form.Packets < 1 || form.MinBytes < MinPacketBytes || form.MaxBytes < form.MinBytes ||
      form.Groups < 1 || form.Groups > MaxGroups) {
    error = "packets must be at least 1, packet sizes at least " +
            std::to_string(MinPacketBytes) + " bytes and from low to high, groups 1 to " +
            std::to_string(MaxGroups);
    return false;
  }
  TGenerator generator(seed, ManyLinks(form.Groups));
  return generator.RunMany(dir, form, batchItems, stats, error);
}

std::string StatsText(const TInboundStats& s) {
  std::string t;
  t += "packets " + std::to_string(s.Packets) + ", messages " + std::to_string(s.Messages) +
       " (netmails " + std::to_string(s.Netmails) + ", >= 16000 bytes " +
       std::to_string(s.MsgsAtLeast16000) + ", largest " + std::to_string(s.LargestMsg) +
       " bytes), areas " + std::to_string(s.Areas) + "\n";
  t += "bytes " + std::to_string(s.FileBytes) + " in files (" + Mb(s.FileBytes) + "), " +
       std::to_string(s.MsgBytes) + " in messages\n";
  // Up to eight groups get a line each, which covers the six links of the normal form. More are
  // summed up by the fewest and most packets in a group.
  if (s.Groups.size() <= 8) {
    for (const TGroupStats& g : s.Groups) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "  group %-28s %5lld packets %7lld msgs %10lld bytes\n",
                    g.Name.c_str(), static_cast<long long>(g.Packets),
                    static_cast<long long>(g.Messages), static_cast<long long>(g.MsgBytes));
      t += buf;
    }
  } else {
    // front() is sound here, as this branch is reached only with more than eight groups.
    std::int64_t least = s.Groups.front().Packets, most = least;
    for (const TGroupStats& g : s.Groups) {
      least = std::min(least, g.Packets);
      most = std::max(most, g.Packets);
    }
    t += std::to_string(s.Groups.size()) + " groups of " + std::to_string(least) + " to " +
         std::to_string(most) + " packets\n";
  }
  t += "largest group " + s.LargestGroup + ": " + std::to_string(s.LargestGroupBytes) +
       " bytes (" + Mb(s.LargestGroupBytes) + ")\n";
  t += "largest batch (at most " + std::to_string(s.BatchItems) + " msgs): " +
       std::to_string(s.LargestBatchMsgs) + " msgs, " + std::to_string(s.LargestBatchBytes) +
       " bytes (" + Mb(s.LargestBatchBytes) + ")\n";
  return t;
}

}  // namespace korvant::bench
