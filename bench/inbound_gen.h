// The benchmark's inbound: many packets of several groups, built with the project's own packet
// writer (tools/pktgen), so that the program is timed on bytes it did not make itself.
//
// The mail imitates what a node's inbound holds after a day's polls: echo areas whose traffic
// follows a Zipf-like skew, threads whose replies carry "Re: " subjects and REPLY kludges, MSGID
// and PID kludges, tear and origin lines, SEEN-BY and PATH lines, bodies of a few hundred bytes to
// 20 KB with a thin tail up to 60 KB (so that a split size of 16000 has work), a few netmails,
// and packets of 20 to 500 KB from six links, two of which still send plain type-2 headers.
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

// The figures above as lines of text, for the console.
std::string StatsText(const TInboundStats& stats);

}  // namespace korvant::bench
