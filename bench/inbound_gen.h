// The benchmark's inbound: many packets of several groups, built with the project's own packet
// writer (tools/pktgen), so that the program is timed on bytes it did not make itself.
//
// The mail imitates what a node's inbound holds after a day's polls: echo areas whose traffic
// follows a Zipf-like skew, threads whose replies carry "Re: " subjects and REPLY kludges, MSGID
// and PID kludges, tear and origin lines, SEEN-BY and PATH lines, bodies of a few hundred bytes to
// 20 KB with a thin tail up to 60 KB (so that a split size of 16000 has work), a few netmails,
// and packets of 20 to 500 KB from six links, two of which still send plain type-2 headers.
//
// A second form writes a given number of small packets from many links instead (a node's inbound
// between two timer runs, or after a day of polls that each bring a few messages): every packet
// has a file size drawn evenly from a range, and every link the same share of them.
//
// Everything follows from the seed: the same seed and size give the same files, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvant::bench {

// Messages after which the program writes out a batch even inside one group.
inline constexpr std::int64_t MaxBatchItems = 16370;

struct TGroupStats {
  std::string Name;            // "2:240/1 -> 2:240/5 2+" or "... plain"
  std::int64_t Packets = 0;
  std::int64_t Messages = 0;
  std::int64_t MsgBytes = 0;   // packed message bytes, the sizes the program counts
  std::int64_t LargestBatchBytes = 0;
  std::int64_t LargestBatchMsgs = 0;
};

struct TInboundStats {
  std::int64_t Packets = 0;
  std::int64_t Messages = 0;
  std::int64_t Netmails = 0;
  std::int64_t FileBytes = 0;   // the packet files, headers and terminators included
  std::int64_t MsgBytes = 0;    // packed messages only
  std::int64_t LargestMsg = 0;
  std::int64_t MsgsAtLeast16000 = 0;   // messages that SPLITSIZE 16000 splits
  int Areas = 0;
  std::vector<TGroupStats> Groups;
  // The largest batch under default settings: the largest run of up to MaxBatchItems
  // consecutive messages of one group, in the order in which the program reads them (packets
  // by group, then by file name; a batch begins at a group's start or where the previous one
  // was cut).
  std::int64_t BatchItems = MaxBatchItems;
  std::int64_t LargestBatchBytes = 0;
  std::int64_t LargestBatchMsgs = 0;
  std::string LargestGroup;
  std::int64_t LargestGroupBytes = 0;
};

// Writes about `megabytes` MB (10^6 bytes) of packet files into the existing directory `dir`.
// Returns false, with `error` set, when a file cannot be written. `batchItems` is the batch limit
// the largest batch is figured with.
bool GenerateInbound(const std::string& dir, double megabytes, std::uint64_t seed,
                     TInboundStats& stats, std::string& error,
                     std::int64_t batchItems = MaxBatchItems);

// The small-packet form: `Packets` packet files, each of MinBytes to MaxBytes bytes (evenly drawn,
// headers and terminators included), from `Groups` links (the six above first, then links of
// the nets 2:250 and up, every third of them with a plain type-2 header), each link sending
// about as many packets as every other. Messages are shortened or lengthened in their body so
// that every packet has exactly its drawn size.
struct TManyPacketsForm {
  std::int64_t Packets = 10000;
  std::int64_t MinBytes = 1000;
  std::int64_t MaxBytes = 3000;
  int Groups = 50;
};

// The smallest packet file the form can make: header, one message of a short body, terminator.
inline constexpr std::int64_t MinPacketBytes = 1000;
inline constexpr int MaxGroups = 1000;

// Writes the packets of `form` into the existing directory `dir`. Returns false, with `error`
// set, when the form is out of range (fewer than one packet, a size below MinPacketBytes or a
// range upside down, groups outside 1 .. MaxGroups) or a file cannot be written.
bool GenerateManyPackets(const std::string& dir, const TManyPacketsForm& form,
                         std::uint64_t seed, TInboundStats& stats, std::string& error,
                         std::int64_t batchItems = MaxBatchItems);

// The figures above as lines of text, for the console.
std::string StatsText(const TInboundStats& stats);

}  // namespace korvant::bench
