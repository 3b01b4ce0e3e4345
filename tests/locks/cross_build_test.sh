#!/usr/bin/env bash
# The native build and the Windows build under Wine on one journal: each one's
# hold of a file excludes the other's, as two processes of one build exclude
# each other.
#   - The save lock: while one build's process holds BASE.DAT.~lock, the other
#     build's `vardek-tool merge` waits for it, then merges, and removes the
#     lock file as it lets go.
#   - A running save's new file: while one build's process holds a
#     BASE.DAT.~saving-N as a save holds it, the other build's start-up
#     recovery leaves it alone; once let go, it is recovered.
# Each pair also runs within one build, as the reference. The measured waits
# are printed.
#
#   cross_build_test.sh lock_probe.exe vardek-tool.exe NATIVE_BUILD_DIR
# Exit code 77 (skipped) without the native build.
set -uo pipefail

probe_exe="$(realpath "$1")"
tool_exe="$(realpath "$2")"
probe_native="$3/tests/locks/lock_probe"
tool_native="$3/tool/vardek-tool"
if [ ! -x "$probe_native" ] || [ ! -x "$tool_native" ]; then
  echo "no native build beside this one ($3): skipped"
  exit 77
fi
probe_native="$(realpath "$probe_native")"
tool_native="$(realpath "$tool_native")"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$probe_exe")/../.." && pwd)/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"

# shellcheck source=../../tool/tests/script_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tool/tests/script_test_lib.sh"

# How long a holder keeps the file while the other side tries.
hold_s=1.5
hold_ms=1500

# side BUILD PROGRAM ARGS...: PROGRAM (probe or tool) of BUILD (native or exe).
side() {
  local build="$1" program="$2"
  shift 2
  local var="${program}_${build}"
  if [ "$build" = exe ]; then wine "${!var}" "$@"; else "${!var}" "$@"; fi
}

record() { printf '%-32s%-64s%-32s%-1256s' "$1" "noise" "Orlov" "cleaned"; }

# A journal of three records and a file copied from it later with one more.
journal() {
  rm -rf ./*
  { record "Meter 1"; record "Meter 2"; record "Meter 3"; } >J.DAT
  touch -d '-1 minute' J.DAT
  { cat J.DAT; record "From the file"; } >F.DAT
}

# hold BUILD PATH MODE: starts a holder, waits until it holds; $holder its pid.
hold() {
  rm -f release
  side "$1" probe hold "$2" "$3" release >held.txt 2>&1 &
  holder=$!
  local k
  for ((k = 0; k < 500; ++k)); do
    grep -q held held.txt 2>/dev/null && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.02
  done
  fail "$1 holder of $2 did not hold it: $(cat held.txt)"
  return 1
}

let_go() {
  touch release
  wait "$holder"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

for pair in native:exe exe:native native:native exe:exe; do
  holder_build="${pair%%:*}" other="${pair##*:}"

  # The save lock.
  journal
  before=$failures
  if hold "$holder_build" J.DAT.~lock write; then
    start=$(now_ms)
    side "$other" tool merge J.DAT F.DAT >merge.txt 2>&1 </dev/null &
    merger=$!
    sleep "$hold_s"
    if ! kill -0 "$merger" 2>/dev/null; then
      fail "$other merge did not wait for the $holder_build lock: $(cat merge.txt)"
    fi
    let_go
    wait "$merger"
    rc=$?
    waited=$(($(now_ms) - start))
    [ "$rc" -eq 0 ] || fail "$other merge after the $holder_build lock exited $rc: $(cat merge.txt)"
    grep -q "From the file" J.DAT || fail "$other merge after the $holder_build lock: not merged"
    # The merge took the file the holder let go and removed it as it let go in turn.
    [ -e J.DAT.~lock ] && fail "$other merge left J.DAT.~lock behind"
    [ "$waited" -ge "$hold_ms" ] || fail "$other merge took $waited ms, under the hold"
    [ "$failures" -eq "$before" ] &&
      echo "save lock held by $holder_build: $other merge done after $waited ms (held $hold_ms ms)"
  fi

  # A running save's new file.
  journal
  before=$failures
  if hold "$holder_build" J.DAT.~saving-1 new; then
    side "$other" probe recover J.DAT >recover.txt 2>&1
    [ -s recover.txt ] && fail "$other took the $holder_build save's file: $(cat recover.txt)"
    [ -f J.DAT.~saving-1 ] || fail "the $holder_build save's file is gone after $other's recovery"
    let_go
    side "$other" probe recover J.DAT >recover.txt 2>&1
    grep -q "~saving-1 -> .*recovered-" recover.txt ||
      fail "$other did not recover the leftover the $holder_build holder let go: $(cat recover.txt)"
    [ "$failures" -eq "$before" ] &&
      echo "save file held by $holder_build: left alone by $other, recovered once let go"
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "OK"
