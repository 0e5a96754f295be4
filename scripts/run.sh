#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs the bundled example script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/App/corvane examples/hello.py "$@"
