#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test (C++, page, browser,
# server). CTest drives them all, so its closing line is the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug "$@"
