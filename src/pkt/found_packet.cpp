#include "pkt/found_packet.h"

namespace korvant {

TStatus TakeHeader(TFoundPacket& packet, std::string_view raw) {
  packet.Header = DecodePKTHeader(raw);
  packet.Kind = DecodeHeaderKind(packet.Header);
  packet.GroupKey = MakeGroupKey(packet.Header, packet.Kind);
  if (packet.Header.PktVer != 2) return {ErrNotPkt, 0, packet.FileName};
  return {};
}

TStatus CheckPointMail(const TFoundPacket& packet) {
  // A 2.2 header names its points, as a 2+ header does, so it is never point mail.
  if (IsPointMail(packet.Header, packet.Kind)) return {ErrPointMail, 0, packet.FileName};
  return {};
}

}  // namespace korvant
