#!/usr/bin/env bash
# Runs the note search benchmark: our index (search_bench) and the reference library in Node on
# the same generated notes and queries, then prints both with their ratios.
#   BUILD_DIR   a configured optimised build folder (default build/release; search_bench is built)
#   NOTES BYTES QUERIES   collection size, average body text per note, number of queries
#   WORK_DIR    where corpus and results go (default build/search-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/search"
build="${BUILD_DIR:-$root/build/release}"
notes="${NOTES:-100000}" bytes="${BYTES:-2000}" queries="${QUERIES:-500}"
work="${WORK_DIR:-$root/build/search-bench}"
mkdir -p "$work"
corpus="$work/corpus-$notes-$bytes.jsonl" qfile="$work/queries-$notes-$bytes-$queries.json"
[ -f "$corpus" ] && [ -f "$qfile" ] ||
  node "$here/make_corpus.mjs" --notes "$notes" --bytes "$bytes" --queries "$queries" --seed 1 "$corpus" "$qfile"
[ -d "$root/tests/reference/node_modules/minisearch" ] || (cd "$root/tests/reference" && npm ci --no-audit --no-fund --loglevel=error)
cmake --build "$build" --target search_bench
"$build/bench/search/search_bench" "$corpus" "$qfile" "$work/ours.json"
node --expose-gc --max-old-space-size=16384 "$here/search_bench.mjs" "$corpus" "$qfile" "$work/reference.json"
node "$here/compare.mjs" "$work/ours.json" "$work/reference.json"
