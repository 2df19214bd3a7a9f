#!/usr/bin/env bash
# A private PostgreSQL cluster on loopback for development, tests and benchmarks.
#
#   scripts/pg.sh start DIR [PORT]   initdb in DIR/data when needed, start on 127.0.0.1:PORT
#                                    (default 54329), create the database "verdalis" and print
#                                    its connection string (also kept in DIR/conninfo, 0600)
#   scripts/pg.sh stop DIR           stop the cluster (fast shutdown)
#   scripts/pg.sh status DIR         print the connection string and exit 0 while it runs
#
# The cluster listens on 127.0.0.1 only and needs a password (SCRAM) made at initdb time.
# PostgreSQL refuses to run as root, so as root the server runs as the system user
# "verdalis-pg" (created when missing); DIR is handed to that user and must be reachable by it.
# VERDALIS_PG_FAST=1 turns off fsync for throw-away clusters (tests).
set -euo pipefail

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_USER=verdalis-pg
DB_NAME=verdalis
DB_ROLE=verdalis

usage() { echo "usage: $0 start|stop|status DIR [PORT]" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
dir=$2
port=${3:-54329}
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || { echo "pg.sh: bad port: $port" >&2; exit 2; }

# Runs a PostgreSQL program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$PG_USER" -- "$@"
  else
    "$@"
  fi
}

ensure_owner_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  id "$PG_USER" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$PG_USER"
}

conninfo() {
  echo "host=127.0.0.1 port=$(cat "$dir/port") dbname=$DB_NAME user=$DB_ROLE password=$(cat "$dir/password")"
}

running() {
  [ -f "$dir/data/PG_VERSION" ] && as_owner "$PG_BIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
}

start() {
  ensure_owner_user
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" -eq 0 ]; then
    chown "$PG_USER" "$dir"
    chmod 700 "$dir"
    runuser -u "$PG_USER" -- test -x "$dir" || {
      echo "pg.sh: $dir is not reachable by $PG_USER (a parent folder is closed to it)" >&2; exit 1; }
  fi
  if running; then
    conninfo
    return 0
  fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    local pwfile
    umask 077
    head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$dir/password"
    pwfile=$(mktemp)
    cp "$dir/password" "$pwfile"
    [ "$(id -u)" -eq 0 ] && chown "$PG_USER" "$pwfile"
    as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$DB_ROLE" --pwfile="$pwfile" \
      --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >/dev/null
    rm -f "$pwfile"
  fi
  echo "$port" >"$dir/port"
  mkdir -p "$dir/run"
  [ "$(id -u)" -eq 0 ] && chown "$PG_USER" "$dir/run"
  local opts="-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/run -c max_connections=200"
  if [ "${VERDALIS_PG_FAST:-0}" = 1 ]; then
    opts="$opts -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  fi
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/data/postgres.log" -o "$opts" -w -t 60 start >/dev/null
  local exists
  exists=$(PGPASSWORD=$(cat "$dir/password") "$PG_BIN/psql" -h 127.0.0.1 -p "$port" -U "$DB_ROLE" -d postgres \
    -XAtq -c "select 1 from pg_database where datname = '$DB_NAME'")
  if [ "$exists" != 1 ]; then
    PGPASSWORD=$(cat "$dir/password") "$PG_BIN/psql" -h 127.0.0.1 -p "$port" -U "$DB_ROLE" -d postgres \
      -Xq -c "create database $DB_NAME" >/dev/null
  fi
  conninfo | (umask 077; cat >"$dir/conninfo")
  conninfo
}

stop() {
  [ -d "$dir/data" ] || { echo "pg.sh: no cluster in $dir" >&2; exit 1; }
  if running; then
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
  fi
}

status() {
  if running; then
    conninfo
  else
    echo "stopped"
    exit 3
  fi
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) usage ;;
esac
