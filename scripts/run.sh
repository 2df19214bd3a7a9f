#!/usr/bin/env bash
# Builds Verdalis and starts it: a desktop window when there is a display, else `verdalis serve`
# printing the address to open in a browser. Extra arguments go to the program.
#   --with-server   first starts the reference server on this computer (scripts/server.sh) and
#                   points the program at it, so signing in and sync can be tried at once
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
if [ "${1:-}" = "--with-server" ]; then
  shift
  scripts/server.sh start
  eval "$(scripts/server.sh env)"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target verdalis
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/host/verdalis "$@"
else
  exec build/release/host/verdalis serve "$@"
fi
