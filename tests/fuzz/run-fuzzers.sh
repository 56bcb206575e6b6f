#!/usr/bin/env bash
# Runs every fuzz program of a KORVANT_FUZZ=ON build for a bounded time, starting from the
# checked-in corpus, and fails when any of them finds a crash, a leak, a timeout or a broken
# check.
#
#   tests/fuzz/run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
#
# With KORVANT_FUZZ_PARALLEL=1 in the environment the targets run at the same time, each still
# for SECONDS (on two cores each then gets less of the machine, but the wall time is that of one).
#
# The corpus is copied to a temporary directory first, so the inputs a run adds never land in
# the repository. A failing target keeps its directory (log, crashing input under artifacts/)
# and names it; to keep an input for good, minimise it and add it to
# tests/fuzz/corpus/<target>/regression-<name>.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(packet_reader splitter config)
here=$(cd "$(dirname "$0")" && pwd)

# Longest input per target. The reader needs room for whole packets (its growth bytes reach the
# 16-block limit from small inputs); the splitter for messages larger than a split size of up
# to 64000; configuration lines are cut at 255 characters anyway.
max_len() {
  case $1 in
    packet_reader) echo 70000 ;;
    splitter) echo 70000 ;;
    *) echo 8192 ;;
  esac
}

# Runs one target and prints its summary line; the exit status tells whether it found anything.
run_one() {
  local target=$1
  local bin=$build/tests/fuzz/fuzz_$target
  if [ ! -x "$bin" ]; then
    echo "fuzz_$target: MISSING ($bin; configure with CXX=clang++ -DKORVANT_FUZZ=ON)"
    return 1
  fi
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvant-fuzz-$target.XXXXXX")
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$here/corpus/$target/"* "$work/corpus/"
  local seeds start rc took runs cov corpus
  seeds=$(ls "$work/corpus" | wc -l)
  start=$(date +%s)
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$bin" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" >"$work/log" 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  corpus=$(ls "$work/corpus" | wc -l)
  if [ $rc -eq 0 ] && [ -z "$(ls "$work/artifacts")" ]; then
    echo "fuzz_$target: OK, ${took} s, ${runs:-?} runs, coverage ${cov:-?}, corpus $seeds -> $corpus"
    rm -rf "$work"
    return 0
  fi
  echo "fuzz_$target: FAILED (exit $rc) after ${took} s; log and input kept in $work"
  grep -m1 -E 'ERROR|FUZZ_CHECK|runtime error|deadly signal' "$work/log" | sed 's/^/  /'
  ls "$work/artifacts" | sed "s|^|  artifact: $work/artifacts/|"
  return 1
}

failed=0
if [ "${KORVANT_FUZZ_PARALLEL:-0}" = 1 ]; then
  out=$(mktemp -d)
  pids=()
  for target in "${targets[@]}"; do
    run_one "$target" >"$out/$target" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "$out/${targets[$i]}"
  done
  rm -rf "$out"
else
  for target in "${targets[@]}"; do
    run_one "$target" || failed=1
  done
fi
exit $failed
