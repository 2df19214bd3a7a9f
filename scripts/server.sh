#!/usr/bin/env bash
# The reference server for trying sync on this computer, in one command.
#
#   scripts/server.sh start    a private PostgreSQL (scripts/pg.sh), the server's keys (made once,
#                              owner-only) and verdalis-server on http://127.0.0.1:8787, in the
#                              background; prints how to point Verdalis at it
#   scripts/server.sh stop     stops the server and its PostgreSQL
#   scripts/server.sh status   exit 0 while the server answers; prints its address
#   scripts/server.sh env      the settings a program needs to use it (for `eval`)
#
# Everything lives in $VERDALIS_SERVER_HOME (default ~/.local/share/verdalis-server, or
# /var/lib/verdalis-server as root, since PostgreSQL then runs as another user who must reach
# it): pg/ (the cluster), jwt-secret and anon-key (owner-only), blobs/, server.log, server.pid.
# VERDALIS_SERVER_PORT (8787) and VERDALIS_SERVER_PG_PORT (54329) move the ports;
# VERDALIS_SERVER_BIN names a built server instead of building the release one.
set -euo pipefail
cd "$(dirname "$0")/.."
# The log and the pid file are the owner's alone, like the keys.
umask 077

if [ "$(id -u)" -eq 0 ]; then
  home=${VERDALIS_SERVER_HOME:-/var/lib/verdalis-server}
else
  home=${VERDALIS_SERVER_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/verdalis-server}
fi
port=${VERDALIS_SERVER_PORT:-8787}
pg_port=${VERDALIS_SERVER_PG_PORT:-54329}
url="http://127.0.0.1:$port"

usage() { echo "usage: $0 start|stop|status|env" >&2; exit 2; }
[ $# -eq 1 ] || usage

answers() { curl -fsS --max-time 2 "$url/health" >/dev/null 2>&1; }

# The pid file names the server this script started; it counts only while that process still
# is verdalis-server.
server_pid() {
  [ -f "$home/server.pid" ] || return 1
  local pid
  pid=$(cat "$home/server.pid")
  [[ "$pid" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "verdalis-server" ] && echo "$pid"
}

# A random key kept in a file only its owner can read, made the first time.
key_file() {
  local file=$1 bytes=$2
  if [ ! -s "$file" ]; then
    (umask 077; head -c "$bytes" /dev/urandom | base64 | tr -d '\n/+=' >"$file")
  fi
  chmod 600 "$file"
}

print_env() {
  echo "export VERDALIS_BACKEND_URL=$url"
  echo "export VERDALIS_ANON_KEY=$(cat "$home/anon-key")"
}

start() {
  mkdir -p "$home"
  # Others may pass through (PostgreSQL's own user reaches pg/) but not list or read it.
  chmod 711 "$home"
  home=$(cd "$home" && pwd)
  if pid=$(server_pid) && answers; then
    echo "verdalis-server already runs at $url (pid $pid)"
    return 0
  fi
  local bin=${VERDALIS_SERVER_BIN:-}
  if [ -z "$bin" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target verdalis-server
    bin=build/release/server/verdalis-server
  fi
  key_file "$home/jwt-secret" 48
  key_file "$home/anon-key" 24
  local database
  database=$(scripts/pg.sh start "$home/pg" "$pg_port")
  mkdir -p "$home/blobs"
  chmod 700 "$home/blobs"
  # The connection string carries the database password: it goes through the environment of
  # the server alone, never its command line.
  VERDALIS_DATABASE_URL="$database" VERDALIS_JWT_SECRET_FILE="$home/jwt-secret" VERDALIS_ANON_KEY="$(cat "$home/anon-key")" \
    setsid "$bin" serve --listen 127.0.0.1 --port "$port" --blob-dir "$home/blobs" >>"$home/server.log" 2>&1 </dev/null &
  echo $! >"$home/server.pid"
  for _ in $(seq 1 100); do
    if answers; then
      echo "verdalis-server runs at $url (log: $home/server.log)"
      echo "Start Verdalis against it:  scripts/run.sh --with-server"
      echo "or set, for any build:       eval \"\$(scripts/server.sh env)\""
      return 0
    fi
    if ! server_pid >/dev/null; then break; fi
    sleep 0.2
  done
  echo "verdalis-server did not start; the end of $home/server.log:" >&2
  tail -n 20 "$home/server.log" >&2
  exit 1
}

stop() {
  if pid=$(server_pid); then
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$home/server.pid"
  if [ -d "$home/pg/data" ]; then scripts/pg.sh stop "$home/pg"; fi
  echo "stopped"
}

case "$1" in
  start) start ;;
  stop) stop ;;
  status)
    if server_pid >/dev/null && answers; then echo "$url"; else echo "stopped"; exit 3; fi ;;
  env)
    [ -s "$home/anon-key" ] || { echo "server.sh: no server was started yet (scripts/server.sh start)" >&2; exit 1; }
    print_env ;;
  *) usage ;;
esac
