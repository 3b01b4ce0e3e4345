#!/usr/bin/env bash
# CPU time Vardek uses while the find dialog stands open and idle.
#
#   bench/idle_cpu.sh <Vardek.exe> [seconds]
#
# Runs under a display with the Wine environment set (./make.sh bench does
# both). Starts Vardek on a small sample journal, opens the find dialog,
# then reads the process's user + system time from /proc over the interval.
set -euo pipefail

EXE="$1"
SECONDS_IDLE="${2:-10}"
POKE="$(dirname "$EXE")/tests/e2e/vardek_poke.exe"
WORK="$(mktemp -d)"
trap 'wine "$POKE" close >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT

poke() { wine "$POKE" "$@" | tr -d '\r'; }

poke journal "$(winepath -w "$WORK")" >/dev/null
(cd "$WORK" && exec wine "$EXE" >/dev/null 2>&1) &
poke wait-main >/dev/null
poke click 125 >/dev/null   # "Поиск": the modeless find dialog
poke wait-dialog >/dev/null

pid=""
for p in $(pgrep -f 'Vardek.exe' || true); do
  if [ "$(readlink -f "/proc/$p/cwd")" = "$(readlink -f "$WORK")" ]; then pid="$p"; break; fi
done
[ -n "$pid" ] || { echo "Vardek process not found" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"
before="$(ticks "$pid")"
sleep "$SECONDS_IDLE"
after="$(ticks "$pid")"
awk -v t=$((after - before)) -v hz="$hz" -v s="$SECONDS_IDLE" \
  'BEGIN { printf "find dialog open and idle: %.3f s CPU in %d s (%.2f%%)\n", t / hz, s, 100 * t / hz / s }'
