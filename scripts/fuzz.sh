#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer (build-fuzz/)
# and runs each for a bounded time (FUZZ_SECONDS, default 20) from its seed corpus.
# Expects the packages of scripts/setup.sh to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz --target corvane_fuzzers

status=0
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  binary="${entry%%=*}"
  corpus="${entry#*=}"
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzzing $(basename "$binary") for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    echo "fuzz target $(basename "$binary") failed:"
    tail -40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done < build-fuzz/fuzz-targets.txt
exit $status
