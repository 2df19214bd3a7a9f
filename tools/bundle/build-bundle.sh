#!/usr/bin/env bash
# Builds the page and packs it as a signed update bundle, ready to publish.
#   tools/bundle/build-bundle.sh VERSION KEY_FILE BASE_URL OUT_DIR [MIN_NATIVE]
# KEY_FILE is the Ed25519 signing key (keep it outside the repository); BASE_URL is where the
# archive will be reachable (https). OUT_DIR receives verdalis-ui-VERSION.zip and manifest.json:
# copy both to the update service's static folder, the archive first.
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,6p' "$0" >&2
  exit 2
fi
version=$1 key=$2 base_url=$3 out=$4 min_native=${5:-0.1.0}
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VERDALIS_BUNDLE_BUILD_DIR:-$repo/build/release}"

npm --prefix "$repo/ui" run build >&2
[ -f "$build/CMakeCache.txt" ] || (cd "$repo" && cmake --preset release >&2)
cmake --build "$build" --target verdalis-bundle >&2
"$build/tools/bundle/verdalis-bundle" pack --dist "$repo/ui/dist" --version "$version" --key "$key" \
  --base-url "$base_url" --out "$out" --min-native "$min_native"
