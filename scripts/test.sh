#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test, again in the sanitizer
# build, and the fuzz targets. Each of the three runs whatever the ones before it gave, so
# that one failing test hides nothing; what failed is repeated together at the end, and the
# script fails when anything did. A set-up or plain build that fails ends it at once: there
# would be nothing to test.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=$(mktemp)
fuzz_log=$(mktemp)
trap 'rm -f "$failures" "$fuzz_log"' EXIT

# Runs the tests of one build directory. When some fail, what they reported is kept for the
# end, where a reader of a long log sees only its tail.
run_suite() {
    local status=0
    (cd "$1" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=$?
    if [ "$status" -ne 0 ]; then
        {
            echo "The tests of $1 failed; what they reported:"
            python3 scripts/ctest_failures.py "$1" || true
        } >>"$failures"
    fi
}

# Line tables are enough here: the reports name files and lines, and the benchmarks are only
# compiled, never run.
CORVANE_LINE_TABLES=ON bash scripts/setup.sh
run_suite build
# The same tests again under AddressSanitizer and UBSan, in their own build without the
# benchmarks; the sanitizers' options come with the binaries (cmake/SanitizerOptions.cpp).
# A build of theirs that fails leaves that suite nothing to run, but not the fuzz targets.
if cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
        -DCORVANE_BENCH=OFF >/dev/null && cmake --build build-asan; then
    run_suite build-asan
else
    echo "The sanitizer build failed (its errors are above); its tests did not run." >>"$failures"
fi
if ! bash scripts/fuzz.sh 2>&1 | tee "$fuzz_log"; then
    {
        echo "The fuzz targets failed:"
        # Each failed target's report; when there is none, the fuzz build itself failed.
        if grep -q '^fuzz target .* failed:$' "$fuzz_log"; then
            sed -n '/^fuzz target .* failed:$/,$p' "$fuzz_log"
        else
            tail -20 "$fuzz_log"
        fi
    } >>"$failures"
fi

if [ -s "$failures" ]; then
    echo
    echo "==== What failed ===="
    cat "$failures"
    exit 1
fi
echo "Every test passed."
