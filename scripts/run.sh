#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then plays the bundled sample demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/App/corvane samples/Hello/main.py "$@"
