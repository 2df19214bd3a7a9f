#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test (C++, page, browser,
# server). CTest drives them all, so its closing line is the verdict; the durations of each
# step follow it, so a slower build shows up in every run.
set -euo pipefail
cd "$(dirname "$0")/.."

durations=()
minutes() { printf '%-13s %3dm%02ds' "$1" $(($2 / 60)) $(($2 % 60)); }
timed() {  # timed LABEL COMMAND...: runs the command and remembers how long it took
  local label=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  durations+=("$(minutes "$label" $((SECONDS - start)))")
  return $status
}
report() {
  printf '\nDurations:\n'
  printf '  %s\n' "${durations[@]}" "$(minutes total $SECONDS)"
}
trap report EXIT

timed dependencies scripts/deps.sh
timed configure cmake --preset debug >/dev/null
timed build cmake --build --preset debug
timed tests ctest --preset debug "$@"
