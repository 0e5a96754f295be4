#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures
# and builds into build/: the targets named as arguments, else the whole tree. Run as
# root on Debian 12. CMAKE_BUILD_PARALLEL_LEVEL limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  python3.11-dev
  clang libclang-rt-14-dev zlib1g-dev libpugixml-dev libzstd-dev
  python3-olefile
  python3-pil libstb-dev
  imagemagick  # tests only: the image interchange corpus
  python3-lxml  # tests only: the XML interchange corpus
  libgif-dev
  libx11-dev libxtst-dev xvfb
  libgtk-3-dev
  libeigen3-dev
  libboost-dev
  libegl-dev libgl-dev libopengl-dev libgl1-mesa-dri libegl-mesa0 libxrandr-dev libpng-dev
  spirv-tools
  nlohmann-json3-dev
  libimagequant-dev
  libpixman-1-dev
  fonts-dejavu-core libfreetype-dev
  libmimalloc-dev libabsl-dev
  libsquish-dev libstb-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libturbojpeg0-dev
  libembree-dev libosd-dev
  python3-numpy python3-tk
  libxcursor-dev
  libgsl-dev libglm-dev
  libmeshoptimizer-dev libassimp-dev
  libsndfile1-dev libasound2-dev libfftw3-dev
  libfontconfig-dev fonts-liberation2
  glslang-dev glslang-tools
  libnanoflann-dev
  libcairo2-dev
  libxext-dev
  libxxhash-dev
  libqhull-dev
  libspdlog-dev
  python3-skimage python3-scipy
  libv4l-dev ffmpeg libswscale-dev libavcodec-dev libavformat-dev
  libglu1-mesa-dev
  xdotool x11-xkb-utils
  xclip openbox x11-utils  # tests only: the clipboard, a window manager and xprop for the X11 cases
  fonts-droid-fallback  # tests only: Chinese and Japanese glyphs for the font fallback
  assimp-utils qhull-bin
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_type="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build --target "$@"
else
  cmake --build build
fi
