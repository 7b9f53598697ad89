#!/usr/bin/env bash
# vellumora-port emptying a full spool folder: N documents (20,000 by default) are put into the
# spool before the port starts, with no pause between documents (--pause 0), and the time is
# taken until every one of them has reached the output folder. The port runs on a throwaway
# session bus (dbus-run-session) with private folders; nobody listens to its signals.
#
#   bash bench/port_bench.sh [--port PATH] [--files N] [--limit SECONDS]
#
# --port names the program (default build/jobsniffer/vellumora-port); --limit ends a run that
# takes longer (default 600 s) and reports how many documents were moved by then.
set -euo pipefail
cd "$(dirname "$0")/.."

port=build/jobsniffer/vellumora-port
files=20000
limit=600
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) echo "usage: $0 [--port PATH] [--files N] [--limit SECONDS]" >&2; exit 2 ;;
  esac
done
[ -x "$port" ] || { echo "$0: no program at $port (build the target vellumora-port)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spool" "$work/output"
# Names that do not arrive in sorted order, as a spooler's job numbers need not.
(cd "$work/spool" && seq 1 "$files" | shuf --random-source=<(yes) | sed 's/^/doc-/; s/$/.ps/' |
  xargs touch)

export TMPDIR="$work" XDG_RUNTIME_DIR="$work"
dbus-run-session -- bash -c '
  port=$1 files=$2 limit=$3 work=$4
  start=$(date +%s.%N)
  "$port" --spool "$work/spool" --output "$work/output" --pause 0 &
  pid=$!
  deadline=$(echo "$start + $limit" | bc)
  moved=0
  while :; do
    moved=$(find "$work/output" -mindepth 1 -maxdepth 1 | wc -l)
    now=$(date +%s.%N)
    if [ "$moved" -ge "$files" ] || [ "$(echo "$now >= $deadline" | bc)" = 1 ]; then break; fi
    sleep 0.1
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true
  seconds=$(echo "$now - $start" | bc)
  printf "%s: %d of %d documents moved in %.1f s (%.0f documents/s)\n" "$port" "$moved" "$files" \
    "$seconds" "$(echo "$moved / $seconds" | bc -l)"
' bench "$port" "$files" "$limit" "$work"
