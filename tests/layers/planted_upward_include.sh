#!/usr/bin/env bash
# The include check must fail on an include that points up, and name it: a copy of src/ gets one
# planted into the packet layer, which must not know the run above it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$root/src" "$tmp/src"
"$root/tools/check-includes" "$tmp/src" >"$tmp/clean.out" || { cat "$tmp/clean.out"; exit 1; }
echo '#include "run/sort_run.h"' >>"$tmp/src/pkt/pkt_msg.h"
if "$root/tools/check-includes" "$tmp/src" >"$tmp/planted.out"; then
  echo "the check passed a planted upward include"; exit 1
fi
grep -qx 'pkt/pkt_msg.h includes run/sort_run.h: run lies above pkt' "$tmp/planted.out" ||
  { echo "the check did not name the planted include:"; cat "$tmp/planted.out"; exit 1; }
echo "the planted upward include was found"
