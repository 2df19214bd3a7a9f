#!/usr/bin/env bash
# Builds Verdalis and starts it: a desktop window when there is a display, else `verdalis serve`
# printing the address to open in a browser. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target verdalis
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/host/verdalis "$@"
else
  exec build/release/host/verdalis serve "$@"
fi
