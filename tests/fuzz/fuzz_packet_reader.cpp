// Fuzz target: arbitrary bytes as an input packet.
//
// The bytes become the file IN.PKT, whose header is taken as discovery takes it (TakeHeader,
// whatever it says), and which is read the way the sort run reads it: SeekFirstMsg, then ReadMsg
// until the end or the first error.
// Every outcome is held against the layout that fuzz_layout.h finds in the same bytes, and every
// message read goes out again through WriteHeader/WriteMsg/WritePKTTail, which must give back
// the header and each message byte for byte.
//
// The last byte of the header's password field (offset 33), which the program passes through
// unread, steers the run:
//   bits 0-2  buffer size of the input packet's stream (BufSizes)
//   bits 3-5  buffer size of the output packet's stream
//   bit 6     tight memory: the budget leaves no room for a message of more than a few
//             thousand bytes, so ReadMsg refuses it with ErrNoMem; the target then does what
//             the sort run does (free the blocks, seek back, read again with room) and checks
//             that the same message arrives
//   bit 7     growth: byte 32 % 21 times 16384 bytes of 'x' are put into the file at the
//             position held in bytes 30-31, so that a small input can reach the limit of 16
//             blocks per message
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"
#include "fuzz_layout.h"
#include "fuzz_support.h"
#include "pkt/le_bytes.h"
#include "pkt/msg_arena.h"
#include "pkt/found_packet.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_format.h"
#include "pkt/pkt_msg.h"
#include "platform/platform.h"

#ifdef KORVANT_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput FuzzPacketReader
#define LLVMFuzzerInitialize FuzzPacketReaderInit
#endif

namespace korvant::fuzz {
namespace {

// The arena of every message read, charged to the fuzzers' budget.
TMsgArena& Arena() {
  static TMsgArena arena(FuzzMemory());
  return arena;
}

constexpr const char* InName = "IN.PKT";
constexpr const char* OutName = "OUT.PKT";
constexpr std::uint16_t BufSizes[8] = {DiscoveryBufSize, 2048, 1, 2, 57, 4096, 16384, 65526};
constexpr std::size_t ControlByte = 33;
constexpr std::size_t GrowthCountByte = 32;
constexpr std::size_t GrowthPosByte = 30;
constexpr std::size_t GrowthBlock = 16384;

struct TControl {
  std::uint16_t InBuf = DiscoveryBufSize;
  std::uint16_t OutBuf = DiscoveryBufSize;
  bool Tight = false;
};

std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
}

// The file the program reads: the input, grown when bit 7 asks for it.
std::string FileBytes(std::string_view input, TControl& control) {
  const std::uint8_t c = ByteAt(input, ControlByte);
  control.InBuf = BufSizes[c & 7];
  control.OutBuf = BufSizes[(c >> 3) & 7];
  control.Tight = (c & 0x40) != 0;
  std::string file(input);
  if ((c & 0x80) != 0) {
    const std::size_t count = ByteAt(input, GrowthCountByte) % 21;
    const std::size_t at = std::min<std::size_t>(
        ByteAt(input, GrowthPosByte) | ByteAt(input, GrowthPosByte + 1) << 8, file.size());
    file.insert(at, count * GrowthBlock, 'x');
  }
  return file;
}

// A message that ReadMsg returned complete, against the bytes at `start`.
void CheckMessage(const TPKTMsg& msg, std::string_view file, std::size_t start,
                  const TMsgLayout& layout) {
  FUZZ_CHECK(msg.Size() == layout.Length);
  FUZZ_CHECK(msg.ToOfs() == FixedBytes + 1);
  FUZZ_CHECK(msg.FromOfs() == msg.ToOfs() + layout.ToLen);
  FUZZ_CHECK(msg.SubjectOfs() == msg.FromOfs() + layout.FromLen);
  FUZZ_CHECK(msg.TextOfs() == msg.SubjectOfs() + layout.SubjectLen);
  // Blocks 1 to k-1 full, block k holding the rest, the others empty; together the file's bytes.
  std::string bytes;
  bool ended = false;
  for (std::size_t i = 0; i < MaxMsgBlocks; ++i) {
    const TMsgBlock& block = msg.Block(i);
    if (block.Len == 0) {
      FUZZ_CHECK(!block.Data);
      ended = true;
      continue;
    }
    FUZZ_CHECK(!ended && block.Len <= MsgBlockSize);
    if (block.Len < MsgBlockSize) ended = true;
    bytes.append(block.Data.get(), block.Len);
  }
  FUZZ_CHECK(bytes == file.substr(start, layout.Length));
  FUZZ_CHECK(msg.SubjectKey().size() <= SubjectKeyLen);
  FUZZ_CHECK(msg.AreaKey().size() <= AreaKeyLen);   // "AREA:" right before a CR gives an empty tag
  FUZZ_CHECK(msg.DateKey().size() <= DateKeyLen);
}

void ReadPacket(TMemFileSystem& files, const std::string& file, const TControl& control) {
  files.Put(InName, file);
  // What discovery makes of the header; a file too short for one has none.
  TFoundPacket found;
  found.FileName = InName;
  TResult header = ErrFileAccess;
  if (file.size() >= PKTHeaderSize) {
    const std::string_view raw = std::string_view(file).substr(0, PKTHeaderSize);
    header = TakeHeader(found, raw).Code;
    FUZZ_CHECK(header == (GetLE16(raw, 18) == 2 ? ErrOk : ErrNotPkt));
    FUZZ_CHECK(EncodePKTHeader(found.Header) == raw);
    // 32 hex digits of the addresses; a 2.2 key adds "D" and the domains' 32 hex digits, a 2+
    // key whose net came from AuxNet adds "N".
    const std::string& key = found.GroupKey;
    if (found.Kind == THeaderKind::Type22) {
      FUZZ_CHECK(key.size() == GroupKeyLen + 1 + 4 * DomainSize && key[GroupKeyLen] == 'D');
    } else {
      FUZZ_CHECK(key.size() == GroupKeyLen ||
                 (key.size() == GroupKeyLen + 1 && key.back() == 'N' &&
                  found.Kind == THeaderKind::TwoPlus));
    }
    static_cast<void>(CheckPointMail(found));
  }
  TPacketReader in(files, FuzzMemory(), Arena(), InName, control.InBuf);
  FUZZ_CHECK(in.Open().Code == ErrOk);
  FUZZ_CHECK(in.SeekFirstMsg().Code == ErrOk);

  TPKTFile out(files, FuzzMemory(), OutName, control.OutBuf);
  FUZZ_CHECK(out.OpenWrite().Code == ErrOk);
  std::string expected;
  if (header != ErrFileAccess) {
    out.SetHeader(found.Header);
    FUZZ_CHECK(out.WriteHeader().Code == ErrOk);
    expected = file.substr(0, PKTHeaderSize);
  }

  // A message written stays until the packet is closed: its bytes go out from where they are.
  std::vector<std::unique_ptr<TPKTMsg>> written;
  for (;;) {
    const std::uint32_t start = in.GetPos();
    auto msg = TPKTMsg::Make(Arena());
    if (control.Tight)
      FuzzMemory().SetBudget(FuzzHeld() + 64000 + control.InBuf + 2001);
    bool end = false;
    TResult result = in.ReadMsg(*msg, end).Code;
    if (result == ErrNoMem) {
      // What the sort run does: give the blocks back, make room, read the message again.
      FUZZ_CHECK(control.Tight);
      FUZZ_TRACE("at %u: memory short, read again", start);
      msg->FreeBlocks();
      msg = TPKTMsg::Make(Arena());
      FuzzMemory().SetBudget(FuzzBudget);
      FUZZ_CHECK(in.Seek(start).Code == ErrOk);
      result = in.ReadMsg(*msg, end).Code;
    }
    FuzzMemory().SetBudget(FuzzBudget);
    FUZZ_TRACE("at %u: result %d, end %d, size %u", start, result, end, msg->Size());

    const TMsgLayout layout = LayoutAt(file, start);
    const std::size_t left = layout.Available;
    if (left < FixedBytes) {
      // A zero type word is the end, however few bytes follow it; anything else this short
      // (two other bytes too) cuts a message header.
      const bool terminator = left >= 2 && ByteAt(file, start) == 0 && ByteAt(file, start + 1) == 0;
      FUZZ_CHECK(end && result == (terminator ? ErrOk : ErrPktEnd));
      break;
    }
    if (ByteAt(file, start) == 0 && ByteAt(file, start + 1) == 0) {
      FUZZ_CHECK(end && result == ErrOk);
      break;
    }
    FUZZ_CHECK(!end);
    const bool tooBig = layout.Fields && (layout.Complete ? layout.Length > LargestMsg
                                                           : left >= LargestMsg);
    if (tooBig) {
      FUZZ_CHECK(result == ErrMsgTooBig);
      break;
    }
    if (!layout.Complete) {
      FUZZ_CHECK(result == ErrPktEnd);
      break;
    }
    FUZZ_CHECK(result == ErrOk);
    CheckMessage(*msg, file, start, layout);
    FUZZ_CHECK(in.GetPos() == start + layout.Length);
    FUZZ_CHECK(out.WriteMsg(*msg).Code == ErrOk);
    expected += file.substr(start, layout.Length);
    written.push_back(std::move(msg));
  }

  FUZZ_CHECK(out.WritePKTTail().Code == ErrOk);
  expected += std::string(2, '\0');
  if (header != ErrFileAccess) {
    // Writing the header again, inside the file, is refused and changes nothing.
    const TStatus again = out.WriteHeader();
    FUZZ_CHECK(again.Code == ErrFileAccess && again.Cause == seWrite);
  }
  FUZZ_CHECK(out.Close().Code == ErrOk);
  FUZZ_CHECK(in.Close().Code == ErrOk);
  FUZZ_CHECK(files.Get(OutName) == expected);
}

}  // namespace
}  // namespace korvant::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
#ifndef KORVANT_FUZZ_REPLAY
  korvant::fuzz::SilenceConsole();   // "Unerwartetes Ende der Datei" for every cut packet
#endif
  korvant::fuzz::FuzzSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvant;
  using namespace korvant::fuzz;
  TMemFileSystem& files = FuzzSetup();
  const std::int64_t held = FuzzHeld();
  TControl control;
  const std::string file =
      FileBytes(std::string_view(reinterpret_cast<const char*>(data), size), control);
  ReadPacket(files, file, control);
  // Every block, record and buffer has been given back.
  FUZZ_CHECK(FuzzHeld() == held);
  files.Clear();   // the packets and the log of cut-packet warnings
  return 0;
}
