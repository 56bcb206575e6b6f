// Fuzz target: arbitrary message bytes through WriteMsgSplit.
//
// Input layout:
//   bytes 0-1  the split size: 1 + (their little-endian value % 64000)
//   bytes 2-3  the message's attribute word (bit 4, file attached, travels with part 1 only)
//   the rest   the message from its first name on: names, subject and text as they stand,
//              with whatever NULs they hold
// The rest is framed as a packed message (type word and header of the test packet builder,
// the rest, one NUL) inside a packet, and every message the program's reader takes out of that
// packet is split into an empty output file. NULs inside the rest thus make further messages.
//
// Each split is held against a model built here from the message bytes alone: the head lines
// (the "AREA:" line and the kludges in front of the first body line, empty lines among them
// dropped), the tail (from the first tear line, origin, SEEN-BY or kludge behind the first body
// line to the end of the text) and the body between them. The model says whether the message
// must be refused (ErrTooManyLines: more than 100 head or tail lines; ErrSplitPart: a head line is
// a split kludge; ErrNoSplit: head and tail leave less than 256 body bytes to a part, or more than
// 999 parts would be needed), in which
// case nothing may have been written, and otherwise what every part holds. The output is then
// walked part by part with the layout parser: every part is a complete packed message whose
// subject ends with its NUL within 72 bytes, its fixed bytes are the message's (attribute bit 4
// cleared from part 2 on), and its text is the head lines (MSGID and EID in part 1 only), the
// split kludge, one slice of the body with one added CR, and the tail; the slices laid end to
// end give back the body.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"
#include "fuzz_layout.h"
#include "fuzz_support.h"
#include "pkt/msg_arena.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_msg.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "writer/msg_split.h"

#ifdef KORVANT_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput FuzzSplitter
#define LLVMFuzzerInitialize FuzzSplitterInit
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
constexpr std::size_t ControlBytes = 4;
constexpr std::size_t MaxSplitSize = 64000;
// The splitter's own limits (out/msg_split.h, out/line_list.h).
constexpr std::size_t MaxLines = 100;
constexpr std::size_t MinPartShare = 256;
constexpr std::size_t MaxPartCount = 999;
constexpr std::size_t AttributeLowByte = 10;
constexpr char FileAttached = 0x10;
constexpr char CR = '\r';

bool IsLineEnd(char ch) { return (static_cast<unsigned char>(ch) & 0x7F) == CR; }

std::uint16_t Word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// What a split of one message must look like, from its bytes alone.
struct TModel {
  std::string Fixed, Names, Subject;     // the subject without its NUL and what follows it
  std::vector<std::string_view> Head;    // head lines, line ends included
  std::string Tail;                      // the tail, from its first line to the end of the text
  std::string_view Body;
  std::size_t TailLines = 0;
};

TModel BuildModel(std::string_view msg, const TMsgLayout& layout) {
  TModel model;
  model.Fixed = std::string(msg.substr(0, FixedBytes));
  model.Names = std::string(msg.substr(FixedBytes, layout.ToLen + layout.FromLen));
  const std::string_view subject =
      msg.substr(FixedBytes + layout.ToLen + layout.FromLen, layout.SubjectLen);
  model.Subject = std::string(subject.substr(0, subject.find('\0')));
  const std::string_view text =
      msg.substr(layout.TextStart, layout.Length - 1 - layout.TextStart);

  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    end = std::min(end + 1, text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }

  std::size_t line = 0;
  std::size_t bodyStart = 0;
  bool bodyLine = false;
  for (; line < lines.size(); ++line) {
    const std::string_view s = lines[line];
    if (IsLineEnd(s.front())) continue;
    if (s.front() != '\x01' && !s.starts_with("AREA:")) {
      bodyLine = true;
      ++line;   // the first body line is never a tail line
      break;
    }
    model.Head.push_back(s);
    bodyStart = static_cast<std::size_t>(s.data() - text.data()) + s.size();
  }
  std::size_t tailStart = text.size();
  if (bodyLine) {
    for (; line < lines.size(); ++line) {
      const std::string_view s = lines[line];
      const bool opens = s.size() > 3 &&
                         ((s.starts_with("---") && (s[3] == CR || s[3] == ' ')) ||
                          s.starts_with(" * Origin: ") || s.starts_with("SEEN-BY:") ||
                          s.front() == '\x01');
      if (opens) {
        tailStart = static_cast<std::size_t>(s.data() - text.data());
        model.TailLines = lines.size() - line;
        break;
      }
    }
  }
  model.Tail = std::string(text.substr(tailStart));
  model.Body = text.substr(bodyStart, tailStart - bodyStart);
  return model;
}

std::string SplitKludge(std::string_view fixed, std::uint32_t msgNo, std::size_t part,
                        std::size_t parts) {
  // DestNode at offset 4, DestNet at 8 of the fixed bytes; the clock stands still (FuzzNow).
  char address[16];
  std::snprintf(address, sizeof address, "%u/%u", unsigned{Word(fixed, 8)},
                unsigned{Word(fixed, 4)});
  char line[96];
  std::snprintf(line, sizeof line,
                "\x01SPLIT: 05 Mar 99 09:07:03 @%-12s%-6u%02zu/%02zu +++++++++++\r", address,
                unsigned{msgNo}, part, parts);
  return line;
}

void Mismatch(const char* what, std::size_t part, std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::fprintf(stderr, "splitter: %s of part %zu differs at byte %zu (got %zu bytes, want %zu)\n",
               what, part, at, got.size(), want.size());
}

void CheckSplit(std::string_view msg, const TMsgLayout& layout, std::uint32_t msgNo,
                std::size_t splitSize, TResult result, std::string_view out) {
  const TModel model = BuildModel(msg, layout);
  if (model.Head.size() > MaxLines || model.TailLines > MaxLines) {
    FUZZ_CHECK(result == ErrTooManyLines);
    FUZZ_CHECK(out.empty());
    return;
  }
  // A part already is never split again: the reader puts parts together by their one kludge.
  for (std::string_view line : model.Head) {
    if (line.substr(1).starts_with("SPLIT:")) {
      FUZZ_CHECK(result == ErrSplitPart);
      FUZZ_CHECK(out.empty());
      return;
    }
  }
  std::size_t headBytes = 0;
  for (std::string_view line : model.Head) headBytes += line.size();
  const std::size_t lineBytes = headBytes + model.Tail.size();
  const std::size_t share = lineBytes < splitSize ? splitSize - lineBytes : 0;
  const std::size_t parts =
      share == 0 ? 0 : std::max<std::size_t>(1, (model.Body.size() + share - 1) / share);
  if (share < MinPartShare || parts > MaxPartCount) {
    FUZZ_CHECK(result == ErrNoSplit);
    FUZZ_CHECK(out.empty());
    return;
  }
  FUZZ_CHECK(result == ErrOk);
  FUZZ_TRACE("%zu parts of up to %zu body bytes, body %zu", parts, share, model.Body.size());

  std::string body;   // the slices laid end to end
  std::size_t at = 0;
  for (std::size_t part = 1; part <= parts; ++part) {
    // Read back as a reader would: a complete message with the original names, and a subject
    // that ends with its NUL within its 72 bytes.
    const TMsgLayout got = LayoutAt(out, at);
    FUZZ_CHECK(got.Complete);
    FUZZ_CHECK(got.ToLen + got.FromLen == model.Names.size());
    FUZZ_CHECK(got.SubjectLen <= SubjectField && out[at + FixedBytes + model.Names.size() +
                                                      got.SubjectLen - 1] == '\0');
    const std::string_view bytes = out.substr(at, got.Length);
    at += got.Length;

    std::string fixed = model.Fixed;
    if (part > 1) {
      fixed[AttributeLowByte] = static_cast<char>(fixed[AttributeLowByte] & ~FileAttached);
    }
    const std::string prefix = "[" + std::to_string(part) + " of " + std::to_string(parts) + "] ";
    const std::string subject = (prefix + model.Subject).substr(0, SubjectField - 1);

    std::string want = fixed + model.Names + subject + '\0';
    for (std::string_view line : model.Head) {
      const std::string_view name = line.substr(1);
      if (part > 1 && (name.starts_with("MSGID") || name.starts_with("EID"))) continue;
      want += line;
    }
    want += SplitKludge(model.Fixed, msgNo, part, parts);
    const std::size_t textStart = want.size();
    // The slice itself is taken from the output: the checks below say what it must be.
    const std::size_t sliceEnd = bytes.size() - 1 - std::min(bytes.size() - 1, model.Tail.size());
    if (bytes.substr(0, textStart) != want) {
      Mismatch("head", part, bytes.substr(0, textStart), want);
      FUZZ_CHECK(false);
    }
    FUZZ_CHECK(sliceEnd >= textStart);
    const std::string_view slice = bytes.substr(textStart, sliceEnd - textStart);
    FUZZ_CHECK(bytes.substr(sliceEnd) == model.Tail + '\0');
    if (!slice.empty()) {
      // One added CR behind a slice of at most `share` bytes; no part but the last is short.
      FUZZ_CHECK(slice.size() >= 2 && slice.back() == CR);
      FUZZ_CHECK(slice.size() - 1 <= share);
      FUZZ_CHECK(part == parts || slice.size() - 1 == share);
      body += slice.substr(0, slice.size() - 1);
    } else {
      FUZZ_CHECK(model.Body.size() == body.size());   // only an empty body leaves a part empty
    }
  }
  FUZZ_CHECK(at == out.size());
  if (body != model.Body) {
    Mismatch("body", parts, body, model.Body);
    FUZZ_CHECK(false);
  }
}

void SplitEveryMessage(TMemFileSystem& files, std::string_view input) {
  const std::size_t splitSize = 1 + Word(input, 0) % MaxSplitSize;
  pktgen::TMsgForm form;
  form.Attribute = Word(input, 2);
  form.RawFields = true;
  form.To = std::string(input.substr(ControlBytes));
  form.From.clear();
  form.Subject.clear();
  const std::string packet = pktgen::PacketBytes(pktgen::THeaderForm{}, {form});
  files.Put(InName, packet);

  TPacketReader in(files, FuzzMemory(), Arena(), InName);
  FUZZ_CHECK(in.Open().Code == ErrOk);
  FUZZ_CHECK(in.SeekFirstMsg().Code == ErrOk);
  for (std::uint32_t index = 0;; ++index) {
    const std::uint32_t start = in.GetPos();
    TPKTMsg msg(Arena());
    bool end = false;
    if (in.ReadMsg(msg, end) || end) break;
    const std::string_view bytes = std::string_view(packet).substr(start, msg.Size());
    const TMsgLayout layout = LayoutAt(bytes, 0);
    FUZZ_CHECK(layout.Complete && layout.Length == bytes.size());

    // Message numbers grow wider than the kludge's field of six from the twelfth on.
    const std::uint32_t msgNo = index * 98765;
    TPKTFile out(files, FuzzMemory(), OutName, DiscoveryBufSize);
    FUZZ_CHECK(out.OpenWrite().Code == ErrOk);
    const TResult result =
        WriteMsgSplit(msg, msgNo, static_cast<std::uint16_t>(splitSize), out, FuzzClock()).Code;
    FUZZ_TRACE("message %u of %u bytes, split size %zu: result %d", index, msg.Size(),
               splitSize, result);
    FUZZ_CHECK(out.Close().Code == ErrOk);
    CheckSplit(bytes, layout, msgNo, splitSize, result, files.Get(OutName));
  }
  FUZZ_CHECK(in.Close().Code == ErrOk);
}

}  // namespace
}  // namespace korvant::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
#ifndef KORVANT_FUZZ_REPLAY
  korvant::fuzz::SilenceConsole();
#endif
  korvant::fuzz::FuzzSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvant;
  using namespace korvant::fuzz;
  if (size < ControlBytes) return 0;
  TMemFileSystem& files = FuzzSetup();
  const std::int64_t held = FuzzHeld();
  SplitEveryMessage(files, std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(FuzzHeld() == held);
  files.Clear();
  return 0;
}
