#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test, again in the sanitizer
# build, and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs the tests of one build directory. When some fail, what they reported is repeated
# last, so that the end of a long log still says which check failed and how.
run_suite() {
    local status=0
    (cd "$1" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=$?
    if [ "$status" -ne 0 ]; then
        echo "What the failed tests of $1 reported:"
        python3 scripts/ctest_failures.py "$1" || true
    fi
    return "$status"
}

# Line tables are enough here: the reports name files and lines, and the benchmarks are only
# compiled, never run.
CORVANE_LINE_TABLES=ON bash scripts/setup.sh
run_suite build
# The same tests again under AddressSanitizer and UBSan, in their own build without the
# benchmarks; the sanitizers' options come with the binaries (cmake/SanitizerOptions.cpp).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-asan
run_suite build-asan
bash scripts/fuzz.sh
