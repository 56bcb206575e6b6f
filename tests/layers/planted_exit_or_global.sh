#!/usr/bin/env bash
# The layer check must fail on what the layers below run/ may not do, and name each: a copy of
# src/ gets a fatal exit planted into the batch, an end of the process and a throw into the writer,
# a reach for a global file system and memory budget into the text helpers, and state of the whole
# process (a variable of namespace scope and a static local) into the message records. A comment,
# a string and constants that only look alike pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$root/src" "$tmp/src"
"$root/tools/check-includes" "$tmp/src" >"$tmp/clean.out" || { cat "$tmp/clean.out"; exit 1; }
cat >>"$tmp/src/sort/pkt_mem.cpp" <<'PLANTED'
namespace korvant { void Planted() { FatalExit(ErrProgramming, "planted"); } }
// FatalExit(ErrProgramming, "only a comment"); throw; FileSystem().Kind("x");
PLANTED
cat >>"$tmp/src/writer/msg_split.cpp" <<'PLANTED'
namespace korvant { void PlantedEnd() { std::exit(3); } }
namespace korvant { void PlantedThrow() { throw 1; } }
const char* PlantedText = "exit(1) throw FileSystem() MaxAvail()";
PLANTED
cat >>"$tmp/src/base/text.cpp" <<'PLANTED'
namespace korvant { bool PlantedLook() { return FileSystem().Kind("x") != TEntryKind::Missing; } }
namespace korvant { long PlantedFree() { return MaxAvail(); } }
PLANTED
cat >>"$tmp/src/pkt/pkt_msg.cpp" <<'PLANTED'
namespace korvant {
TPKTMsg* PlantedSpare = nullptr;
constexpr std::size_t PlantedSlot = 64;
const TPKTMsg* const PlantedNone = nullptr;
std::size_t PlantedCount(const TPKTMsg& msg);
void PlantedMore() {
  static std::size_t plantedCalls = 0;
  static const int plantedLimit = 3;
  ++plantedCalls;
}
}
PLANTED
if "$root/tools/check-includes" "$tmp/src" >"$tmp/planted.out"; then
  echo "the check passed a planted fatal exit, throw, global or state"; exit 1
fi
expected='sort/pkt_mem.cpp:[0-9]+: FatalExit below run/: .*Planted\(\)
writer/msg_split.cpp:[0-9]+: the process ends below run/: .*PlantedEnd
writer/msg_split.cpp:[0-9]+: throw below run/: .*PlantedThrow
base/text.cpp:[0-9]+: a global accessor below run/: .*PlantedLook
base/text.cpp:[0-9]+: a memory figure without its budget: .*PlantedFree
pkt/pkt_msg.cpp:[0-9]+: state of the whole process below run/: .*PlantedSpare
pkt/pkt_msg.cpp:[0-9]+: state of the whole process below run/: .*plantedCalls = 0'
while IFS= read -r line; do
  grep -qE "^$line" "$tmp/planted.out" ||
    { echo "the check did not name: $line"; cat "$tmp/planted.out"; exit 1; }
done <<<"$expected"
if [ "$(wc -l <"$tmp/planted.out")" -ne 7 ]; then
  echo "the check named more than was planted:"; cat "$tmp/planted.out"; exit 1
fi
echo "the planted fatal exit, end, throw, globals and state were found"
