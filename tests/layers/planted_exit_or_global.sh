#!/usr/bin/env bash
# The layer check must fail on what the layers below run/ may not do, and name each: a copy of
# src/ gets a fatal exit planted into the batch, an end of the process and a throw into the writer,
# and a reach for a global file system and memory budget into the text helpers. A comment and a
# string that only name them pass.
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
if "$root/tools/check-includes" "$tmp/src" >"$tmp/planted.out"; then
  echo "the check passed a planted fatal exit, throw and global"; exit 1
fi
expected='sort/pkt_mem.cpp:[0-9]+: FatalExit below run/: .*Planted\(\)
writer/msg_split.cpp:[0-9]+: the process ends below run/: .*PlantedEnd
writer/msg_split.cpp:[0-9]+: throw below run/: .*PlantedThrow
base/text.cpp:[0-9]+: a global accessor below run/: .*PlantedLook
base/text.cpp:[0-9]+: a memory figure without its budget: .*PlantedFree'
while IFS= read -r line; do
  grep -qE "^$line" "$tmp/planted.out" ||
    { echo "the check did not name: $line"; cat "$tmp/planted.out"; exit 1; }
done <<<"$expected"
if [ "$(wc -l <"$tmp/planted.out")" -ne 5 ]; then
  echo "the check named more than was planted:"; cat "$tmp/planted.out"; exit 1
fi
echo "the planted fatal exit, end, throw and globals were found"
