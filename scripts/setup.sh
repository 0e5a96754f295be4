#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures
# and builds into build/: the targets named as arguments, else the whole tree. With
# --player first, the build is the player's alone: without the tests, the benchmarks and
# the packages only they need (BUILD_TESTING off). Run as root on Debian 12.
# CMAKE_BUILD_PARALLEL_LEVEL limits the parallel jobs; CORVANE_LINE_TABLES=ON builds with line
# tables only instead of full debug information (the test script's choice); CORVANE_LOCK_WAIT
# bounds the wait for another package manager's locks (seconds, default 600).
set -euo pipefail
cd "$(dirname "$0")/.."
player=0
if [ "${1:-}" = --player ]; then
  player=1
  shift
fi

# The player build: the tools, the libraries the program links, and what playing needs at
# run time (Mesa's software rasteriser for headless runs, the fonts the text maps to).
build_packages=(
  build-essential cmake ninja-build ccache pkg-config
  lld  # the faster linker (cmake/Corvane.cmake)
  python3.11-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
  libx11-dev libxtst-dev libxext-dev libxcursor-dev libxrandr-dev libxkbcommon-dev
  libegl-dev libgl-dev libopengl-dev libglu1-mesa-dev libgl1-mesa-dri libegl-mesa0
  libeigen3-dev libmeshoptimizer-dev
  fonts-dejavu-core fonts-liberation2 libfreetype-dev libfontconfig-dev
  libsndfile1-dev libasound2-dev
  libv4l-dev libswscale-dev libavcodec-dev libavformat-dev
  libunwind-dev  # the profiler's stack walker (its header; the library is loaded at run time)
)
# The tests, the benchmarks (and the libraries they compare against) and the fuzz build.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev  # the fuzz build
  libzstd-dev libpugixml-dev libstb-dev libgif-dev libgtk-3-dev libboost-dev spirv-tools
  nlohmann-json3-dev libimagequant-dev libpixman-1-dev libmimalloc-dev libabsl-dev libsquish-dev
  libturbojpeg0-dev libembree-dev libosd-dev libgsl-dev libglm-dev libassimp-dev libfftw3-dev
  glslang-dev libnanoflann-dev libcairo2-dev libxxhash-dev libqhull-dev libspdlog-dev
  python3-olefile python3-pil python3-numpy python3-tk python3-skimage python3-scipy
  imagemagick  # tests only: the image interchange corpus
  python3-lxml  # tests only: the XML interchange corpus
  libjpeg-turbo-progs glslang-tools ffmpeg assimp-utils qhull-bin
  xvfb xdotool x11-xkb-utils
  xclip openbox x11-utils  # tests only: the clipboard, a window manager and xprop for the X11 cases
  wmctrl  # tests only: a desktop tool's close request to a window
  fonts-droid-fallback  # tests only: Chinese and Japanese glyphs for the font fallback
  acl  # tests only: setfacl and getfacl judge the ACL a save keeps
)
packages=("${build_packages[@]}")
[ "$player" = 1 ] || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # On a machine just started another package manager (an automatic upgrade) often holds
  # the locks for minutes: the set-up waits for them, up to CORVANE_LOCK_WAIT seconds in
  # all. apt-get waits itself only for dpkg's locks, and silently; it is given what is left
  # of the wait for one taken again between the look here and its own.
  source scripts/package_locks.sh
  lock_wait="${CORVANE_LOCK_WAIT:-600}"
  lock_deadline=$((SECONDS + lock_wait))
  wait_for_package_locks "$lock_wait" /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
    /var/lib/apt/lists/lock /var/cache/apt/archives/lock || exit 1
  lock_timeout=(-o DPkg::Lock::Timeout=$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0)))
  apt-get "${lock_timeout[@]}" update -qq
  apt-get "${lock_timeout[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

build_type="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"
testing=ON
[ "$player" = 0 ] || testing=OFF
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING="$testing" \
  -DCORVANE_LINE_TABLES="${CORVANE_LINE_TABLES:-OFF}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build --target "$@"
else
  cmake --build build
fi
