#!/usr/bin/env bash
# Runs a Windows program under Wine on a private X display and serves that
# display to a web browser: Xvfb, x11vnc on localhost, and noVNC through
# websockify on the first free port from 6080, also on localhost only.
#
#   tools/run_web.sh <program.exe> [argument ...]
#
# Expects the Wine environment (WINEPREFIX and the rest) set, as ./make.sh run
# does. Prints the address to open and how to reach it from another machine.
# Everything it starts stops when the program ends, on Ctrl+C and on SIGTERM:
# the display, x11vnc, websockify, and the prefix's wineserver (which must not
# be running before: the program's windows would go to that server's display).
# Exits with the program's exit code, 130 on Ctrl+C.
set -euo pipefail

EXE="$1"
shift
NOVNC_DIR=/usr/share/novnc
FIRST_WEB_PORT=6080
WAIT_S=20

log() { printf '== %s\n' "$*" >&2; }
fail() { printf '== %s\n' "$*" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vardek-web.XXXXXX")"
pids=()
started_wineserver=0

# Ends process $1: SIGTERM, then SIGKILL if it is still there after 5 s.
stop() {
  local tries=50
  kill "$1" 2>/dev/null || return 0
  while kill -0 "$1" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Stops what was started, the last first: x11vnc hangs in its exit once the
# display has gone.
cleanup() {
  local rc=$? i
  trap - EXIT INT TERM HUP
  if [ "$started_wineserver" -eq 1 ]; then
    # Ends every process of the prefix: all of them are ours.
    wineserver -k >/dev/null 2>&1 || true
    timeout 10 wineserver -w >/dev/null 2>&1 || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  rm -rf "$WORK"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Polls `check` (a command) every 0.1 s until it succeeds; fails after WAIT_S
# seconds or as soon as process `pid` is gone.
wait_for() {
  local pid="$1" what="$2"
  shift 2
  local tries=$((WAIT_S * 10))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { log "$what did not start in $WAIT_S s"; return 1; }
    sleep 0.1
  done
}

# Whether a wineserver for WINEPREFIX runs: its working directory is the
# prefix's server directory, named after the prefix's device and inode.
prefix_server_running() {
  local dev ino name pid cwd
  read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX")
  name="$(printf 'server-%s-%x' "$dev" "$ino")"
  for pid in $(pgrep '^wineserver' || true); do
    cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || continue
    [ "${cwd##*/}" = "$name" ] && return 0
  done
  return 1
}

# An XKB keymap: the US layout, and the Russian letters where a Russian
# keyboard has them, on the third and fourth level (right Alt). A browser sends
# characters; x11vnc finds each on a key and level here and presses right Alt
# around the key. Wine takes the level from the latest key event, so this works
# while the browser holds the key down, as with a real keyboard set to Russian,
# and gives the Latin letter for a press and release sent at once. Without
# these keys x11vnc adds a missing letter to a spare key, and Wine runs out of
# key codes for those after a few letters.
print_keymap() {
  local keys=(TLDE AD01 AD02 AD03 AD04 AD05 AD06 AD07 AD08 AD09 AD10 AD11 AD12
              AC01 AC02 AC03 AC04 AC05 AC06 AC07 AC08 AC09 AC10 AC11
              AB01 AB02 AB03 AB04 AB05 AB06 AB07 AB08 AB09)
  local letters=(io shorti tse u ka ie en ghe sha shcha ze ha hardsign
                 ef yeru ve a pe er o el de zhe e
                 ya che es em i te softsign be yu)
  printf 'xkb_keymap {\n  xkb_keycodes { include "evdev+aliases(qwerty)" };\n'
  printf '  xkb_types { include "complete" };\n  xkb_compat { include "complete" };\n'
  printf '  xkb_symbols { include "pc+us+level3(ralt_switch)"\n'
  local i
  for i in "${!keys[@]}"; do
    printf '    key <%s> { [ NoSymbol, NoSymbol, Cyrillic_%s, Cyrillic_%s ] };\n' \
      "${keys[i]}" "${letters[i]}" "${letters[i]^^}"
  done
  printf '    key <AE03> { [ NoSymbol, NoSymbol, NoSymbol, numerosign ] };\n'
  printf '  };\n  xkb_geometry { include "pc(pc105)" };\n};\n'
}

listening() { python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; }
has_line() { [ -s "$1" ] && grep -q "$2" "$1"; }

: "${WINEPREFIX:?set the Wine environment first, as ./make.sh run does}"
[ -f "$EXE" ] || fail "no program $EXE"
[ -d "$NOVNC_DIR" ] || fail "noVNC is not installed ($NOVNC_DIR missing)"
mkdir -p "$WINEPREFIX"
# A server left by a program that just ended goes away by itself within seconds.
if prefix_server_running; then
  timeout 10 wineserver -w 2>/dev/null || true
  prefix_server_running &&
    fail "the Wine prefix $WINEPREFIX is in use by other programs (./make.sh test?); run again when they end"
fi

# The display: Xvfb picks a free number and writes it to fd 3 once it accepts
# clients. -noreset keeps the keyboard map loaded before x11vnc connects.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
pids+=($!)
wait_for "${pids[-1]}" Xvfb has_line "$WORK/display" '[0-9]' ||
  fail "cannot start Xvfb: $(tail -3 "$WORK/xvfb.log")"
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY
print_keymap >"$WORK/keymap.xkb"
xkbcomp -w 0 "$WORK/keymap.xkb" "$DISPLAY" >"$WORK/xkbcomp.log" 2>&1 ||
  log "cannot load the keyboard map; Russian letters may not arrive: $(tail -1 "$WORK/xkbcomp.log")"

# A password made for this run, so that other users of this machine cannot
# open the session through the localhost port. VNC reads 8 characters of it;
# x11vnc reads it from a file only we can read and removes the file.
password="$(python3 -c 'import secrets; print(secrets.token_urlsafe(6))')"
(umask 077 && printf '%s\n' "$password" >"$WORK/vncpass")
# x11vnc takes the first free port from 5900 and prints it as PORT=n.
x11vnc -display "$DISPLAY" -localhost -passwdfile "rm:$WORK/vncpass" -forever -shared \
  >"$WORK/x11vnc.out" 2>"$WORK/x11vnc.log" &
pids+=($!)
wait_for "${pids[-1]}" x11vnc has_line "$WORK/x11vnc.out" '^PORT=' ||
  fail "cannot start x11vnc: $(tail -3 "$WORK/x11vnc.log")"
vnc_port="$(sed -n 's/^PORT=//p' "$WORK/x11vnc.out" | head -1)"

# websockify on the first port from FIRST_WEB_PORT it can listen on.
web_port=""
for port in $(seq "$FIRST_WEB_PORT" $((FIRST_WEB_PORT + 99))); do
  listening "$port" && continue
  websockify --web "$NOVNC_DIR" "127.0.0.1:$port" "localhost:$vnc_port" >"$WORK/websockify.log" 2>&1 &
  pid=$!
  if wait_for "$pid" websockify listening "$port"; then
    pids+=("$pid")
    web_port="$port"
    break
  fi
  stop "$pid"
done
[ -n "$web_port" ] || fail "cannot start websockify: $(tail -3 "$WORK/websockify.log")"

# No server ran for the prefix (checked above): the one started here is ours,
# kept until the end. Its services start now, holding none of this script's
# output: started by a later Wine program, they would hold that program's
# output instead, and whoever reads it to the end (a tool driving the program
# from another process) would wait for them.
started_wineserver=1
wineserver -p
wine wineboot </dev/null >/dev/null 2>&1 || true

url="http://localhost:$web_port/vnc.html?autoconnect=1&resize=off&password=$password"
log "$(basename "$EXE") runs on the private display $DISPLAY; open it in a web browser:"
log "  $url"
log "from another machine, through an SSH tunnel to this one:"
log "  ssh -L $web_port:localhost:$web_port $(id -un)@$(hostname -f 2>/dev/null || hostname)"
log "  and open the same address there"
log "it listens on localhost only; the address carries a password made for this run: keep it to yourself"
log "closing the program or Ctrl+C here ends everything"

wine "$EXE" "$@" &
program=$!
pids+=("$program")
rc=0
wait "$program" || rc=$?
exit "$rc"
