// The one rule for a free name, wherever a file must not replace another. A packet named by its
// number (eight hexadecimal digits) moves on to the next number under which neither a ".PKT" nor
// a ".$KT" stands; any other name gets ".1", ".2" ... in front of its extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace korvant {

// Anything under the name counts as taken, a directory or a hidden file as much as a packet.
bool NameTaken(const std::string& name);

// The first packet number from `number` on for which `dir` holds neither NUMBER.$KT nor
// NUMBER.PKT.
std::uint32_t FreePacketNumber(const std::string& dir, std::uint32_t number);

// The n-th other name: DIR NAME "." n EXT.
std::string NumberedName(const TPathParts& parts, int n, std::string_view ext);

}  // namespace korvant
