// TFoundPacket: what discovery learns of a packet in the inbound, as a plain value: its name, its
// header with the header's kind and the group key that decides which packets are merged, the
// identity of the file as it was found, and the other names under which the same file stands.
// The sort run reads the packet again by its name (TPacketReader), and touches it at the end of
// the run only while every one of its names still leads to that very file, unchanged.
#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "pkt/pkt_format.h"
#include "platform/platform.h"

namespace korvant {

struct TFoundPacket {
  std::string FileName;                     // never cut
  TPKTHeader Header;
  THeaderKind Kind = THeaderKind::Plain;    // decoded once, with the header
  std::string GroupKey;
  // The file as it was found. A packet that has it is deleted or renamed only while every one
  // of its names still leads to that very file, unchanged.
  std::optional<TFileIdentity> Identity;
  // Further names in the inbound of the same file (hard or symbolic links); they go with it.
  std::vector<std::string> OtherNames;
  // Where the directory's listing had the name: the end of the run renames or deletes the old
  // packets in that order, which in a large directory kept as a hash tree (ext4) touches its
  // blocks one after the other.
  std::uint32_t ListedAt = 0;
  // The file as discovery opened it, kept for the reading (which takes it); null where discovery
  // closed it again, and the reading opens it by its name.
  std::unique_ptr<TFile> Opened;
};

// Takes the 58 header bytes `raw` (PKTHeaderSize of them) into `packet`: its header, kind and
// group key, whatever the bytes say; ErrNotPkt when PktVer is not 2.
TStatus TakeHeader(TFoundPacket& packet, std::string_view raw);
// ErrPointMail for a plain header (not 2.2) whose origin net/node equals its destination
// net/node (IsPointMail), else 0.
TStatus CheckPointMail(const TFoundPacket& packet);

}  // namespace korvant
