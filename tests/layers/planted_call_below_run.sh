#!/usr/bin/env bash
# The check of the calls below run/ must fail on each kind of call it forbids, and name it: a copy
# of src/ gets one planted at a time into a layer below the run. What it must let pass (a member
# of the same name, a comment, a text, the run itself) is planted too and must not be named.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$root/src" "$tmp/clean"
"$root/tools/check-calls" "$tmp/clean" >"$tmp/clean.out" || { cat "$tmp/clean.out"; exit 1; }

# file below run/ | planted line | the words the check must print for it
planted=(
  'pkt/pkt_msg.cpp|void Planted() { throw 1; }|throws'
  'writer/packet_writer.cpp|void Planted(TReporter\& r) { FatalExit(r, ErrFileAccess, "x"); }|calls FatalExit'
  'sort/pkt_mem.cpp|void Planted() { std::exit(3); }|ends the process'
  'config/config.cpp|void Planted() { abort(); }|ends the process'
  'base/text.cpp|void Planted() { ExitProcess(1); }|calls ExitProcess'
  'pkt/pkt_stream.cpp|void Planted() { SystemFileSystem().Delete("x"); }|reaches the system'"'"'s own object'
  'base/free_name.cpp|bool Planted() { return FileSystem().Kind("x") == TEntryKind::Missing; }|reaches a process-wide object'
  'writer/msg_split.cpp|void Planted() { const TDateTime now = Clock().Now(); }|reaches a process-wide object'
  'pkt/msg_reader.cpp|bool Planted() { return MaxAvail() > 0; }|reaches a process-wide object'
)
for entry in "${planted[@]}"; do
  IFS='|' read -r file line words <<<"$entry"
  rm -rf "$tmp/src"; cp -r "$tmp/clean" "$tmp/src"
  printf '%s\n' "${line//\\&/&}" >>"$tmp/src/$file"
  if "$root/tools/check-calls" "$tmp/src" >"$tmp/planted.out"; then
    echo "the check passed a planted call in $file: $line"; exit 1
  fi
  grep -q "^$file:[0-9]*: $words" "$tmp/planted.out" ||
    { echo "the check did not name the planted call in $file ($words):"; cat "$tmp/planted.out"; exit 1; }
done

# What is no such call: a member of the same name, a comment, a text, and the run itself.
rm -rf "$tmp/src"; cp -r "$tmp/clean" "$tmp/src"
cat >>"$tmp/src/pkt/pkt_msg.cpp" <<'CODE'
bool PlantedMember(TMemoryBudget& memory) { return memory.MaxAvail() > 0; }   // Clock() throw
/* FatalExit(report, 1, "x"); exit(1); */
const char* const PlantedText = "throw FileSystem() exit(1)";
CODE
echo 'void PlantedRun(TReporter& r) { FatalExit(r, 1, "x"); }' >>"$tmp/src/run/sort_run.cpp"
"$root/tools/check-calls" "$tmp/src" >"$tmp/allowed.out" ||
  { echo "the check named what is no forbidden call:"; cat "$tmp/allowed.out"; exit 1; }
echo "every planted call below the run was found, and nothing else"
