#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer (build-fuzz/)
# and runs them from their seed corpora, with the seeds their scripts make at run time,
# within one total time budget shared by all targets and the differential run of random
# shader programs (FUZZ_BUDGET seconds of wall time, default 90), as many at once as there
# are processors. Each gets an equal share of
# the processor time; none runs for less than FUZZ_MIN_SECONDS (default 5).
# Expects the packages of scripts/setup.sh to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
budget="${FUZZ_BUDGET:-90}"
min_seconds="${FUZZ_MIN_SECONDS:-5}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF -DCORVANE_LINE_TABLES=ON >/dev/null
cmake --build build-fuzz --target corvane_fuzzers

mapfile -t entries < <(grep -v '^$' build-fuzz/fuzz-targets.txt)
[ ${#entries[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

# The differential run of random shader programs (the interpreter against llvmpipe), from a
# fresh seed and longer than in the test suite: about 11 programs a second for one share of
# the budget, in the normal build, as one more entry of the pool.
differential=build/Platform/D3d9/Translate/tests/platform_d3d9_translate_tests
if [ -f build/build.ninja ] && cmake --build build --target platform_d3d9_translate_tests >/dev/null; then
  entries+=("differential")
fi

count=${#entries[@]}
jobs=$(nproc)
[ "$jobs" -le "$count" ] || jobs=$count
# Entries run in ceil(count / jobs) rounds of at most `jobs` at once.
rounds=$(( (count + jobs - 1) / jobs ))
seconds=$(( budget / rounds ))
[ "$seconds" -ge "$min_seconds" ] || seconds=$min_seconds
echo "fuzzing $count entries, $jobs at once, ${seconds}s each"

results=$(mktemp -d)
run_one() {
  local entry="$1" seconds="$2" results="$3" differential="$4"
  if [ "$entry" = differential ]; then
    local seed=$(( $(date +%s) % 1000000 ))
    echo "random shader programs: seed $seed, ${seconds}s"
    if CORVANE_SHADER_PROGRAMS=$(( seconds + 1 )) CORVANE_SHADER_SEED=$seed EGL_PLATFORM=surfaceless \
        LIBGL_ALWAYS_SOFTWARE=1 timeout $((seconds * 3 + 120)) "$differential" \
        --gtest_filter='TranslateTest.RandomProgramsOfEveryModelMatchTheInterpreter' >"$results/differential.log" 2>&1; then
      rm -f "$results/differential.log"
    fi
    return
  fi
  # binary=corpus|seeds: the committed corpus and the script that makes seeds at run time,
  # either may be empty.
  local binary="${entry%%=*}" rest="${entry#*=}" corpus seeds="" name work
  corpus="${rest%%|*}"
  [ "$corpus" = "$rest" ] || seeds="${rest#*|}"
  name=$(basename "$binary")
  work=$(mktemp -d)
  [ -z "$corpus" ] || cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  if [ -n "$seeds" ] && ! bash "$seeds" "$work" >"$results/$name.log" 2>&1; then
    echo "the seeds of $name could not be made" >>"$results/$name.log"
    rm -rf "$work"
    return
  fi
  # A target that does not end within two minutes of its time (a hang at exit, say) fails.
  # The allocator gives and refuses as the player's does (cmake/SanitizerOptions.cpp); on
  # top of it libFuzzer records one block of 2 GiB or more, the engine's own limit for a
  # block (MAX_ALLOC), since an input of a few kilobytes reaches it only through a size
  # taken from the input unchecked, and a run that holds more than that, so that the
  # targets running at once stay within the machine.
  if timeout -k 10 $((seconds + 120)) "$binary" -max_total_time="$seconds" -print_final_stats=0 \
      -malloc_limit_mb=2048 -rss_limit_mb=2048 "$work" \
      >"$results/$name.log" 2>&1; then
    rm -f "$results/$name.log"
  fi
  rm -rf "$work"
}
export -f run_one
printf '%s\n' "${entries[@]}" |
  xargs -d '\n' -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3" "$4"' _ {} "$seconds" "$results" "$differential"

status=0
for log in "$results"/*.log; do
  [ -e "$log" ] || continue
  echo "fuzz target $(basename "$log" .log) failed:"
  tail -40 "$log"
  status=1
done
rm -rf "$results"
exit $status
