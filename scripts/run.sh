#!/usr/bin/env bash
# Sets up and builds only what playing needs (scripts/setup.sh --player with the targets listed in
# scripts/play-targets), then plays the example scene: in an X11 window when there is a
# display, else headless (EGL surfaceless on the software rasteriser) for DEMO_FRAMES
# frames (default 300), after which it saves the last frame and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --player $(cat scripts/play-targets)
if [ -n "${DISPLAY:-}" ]; then
  exec build/App/corvane examples/scene/scene.py "$@"
fi
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 DEMO_FRAMES="${DEMO_FRAMES:-300}"
exec build/App/corvane examples/scene/scene.py "$@"
