#!/usr/bin/env bash
# Installs exactly what building, running and testing Verdalis needs on Debian 12.
# Idempotent: when every package is already present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev
  # core
  libsqlite3-dev sqlite3 libssl-dev openssl libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
  libboost-dev libzip-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libpugixml-dev
  libwebp-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  # host
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev
  # server
  libpq-dev libpqxx-dev libargon2-dev postgresql
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the calendar's independent references (run by /usr/bin/python3; the zones are the system's)
  python3-dateutil python3-icalendar python3-recurring-ical-events tzdata
  chromium xvfb xauth x11-utils imagemagick webp curl
  # independent readers of what the exchange code writes
  unzip zip libxml2-utils python3-yaml
  # sketches and voice notes: the recorder and player of the window (WebKitGTK's GStreamer
  # elements: Opus, WebM, the microphone), and independent checks of what they make (ffprobe and
  # mkvinfo read recordings, GEOS simplifies strokes, librsvg draws the SVG)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-pulseaudio gstreamer1.0-alsa
  ffmpeg mkvtoolnix python3-shapely librsvg2-bin
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js comes with the machine image (its npm included); Debian's npm would conflict with it.
command -v node >/dev/null && command -v npm >/dev/null || {
  echo "deps: Node.js 20 with npm is required" >&2; exit 1; }

# npm packages, each folder pinned by its package-lock.json: the page, the end-to-end tests'
# browser driver (playwright-core drives Debian's chromium and never downloads a browser), and the
# search index's ranking reference.
for dir in ui tests/e2e tests/reference; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
