// The one rule for a free name, wherever a file must not replace another: the writer choosing a
// new packet's name, a new packet renamed to ".PKT" and an old packet renamed to ".PK$" at the end
// of a run, and the same steps carried out again from a journal.
//
// A new packet's name (eight hexadecimal digits with ".PKT" or ".$KT") is in use when anything
// stands under it with either of the two extensions, and moves on to the next number. Any other
// name is in use when anything stands under it (for a ".PKT" or ".$KT" also under the other of
// the two) and gets ".1", ".2" ... ".999" in front of its extension: an old packet "0000ABCD.PKT"
// whose "0000ABCD.PK$" is taken becomes "0000ABCD.1.PK$".
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvant {

// Every name is looked at, and every rename made, in `files`.

// Anything under the name counts as taken, a directory or a hidden file as much as a packet.
bool NameTaken(TFileSystem& files, const std::string& name);

// The first packet number from `number` on for which `dir` holds neither NUMBER.$KT nor
// NUMBER.PKT.
std::uint32_t FreePacketNumber(TFileSystem& files, const std::string& dir, std::uint32_t number);

// Renames `from`, whose wanted name was taken (the rename answered `taken`), to the first other
// name of the rule that is not in use; `used` tells the name it got, or the last one tried. A
// name taken in the meantime only passes the turn to the next. Returns 0, the system's error of a
// rename that failed otherwise, or `taken` when every other name is in use too.
TSysError RenameToOtherName(TFileSystem& files, const std::string& from, const std::string& wanted,
                            TSysError taken, std::string& used);

}  // namespace korvant
