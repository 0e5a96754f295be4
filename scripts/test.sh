#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test, again in the sanitizer
# build, and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300
cd ..
# The same tests again under AddressSanitizer and UBSan, in their own build without the
# benchmarks; the sanitizers' options come with the binaries (cmake/SanitizerOptions.cpp).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-asan
cd build-asan
ctest --output-on-failure -j"$(nproc)" --timeout 300
cd ..
bash scripts/fuzz.sh
