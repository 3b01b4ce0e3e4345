#!/usr/bin/env bash
# Runs a Windows program under Wine on a private X display and serves that
# display to a web browser: Xvfb, x11vnc on localhost, and a page of ours
# (tools/web/index.html, on noVNC's client) through websockify on the first
# free port from 6080, also on localhost only.
#
#   tools/run_web.sh <program.exe> [argument ...]
#
# Expects the Wine environment (WINEPREFIX and the rest) set, as ./make.sh run
# does. Prints the address to open and how to reach it from another machine.
#
# The run goes on until Ctrl+C: when the program ends (its Exit, Escape, the
# close box, or killed), it is started again on the same display, and the
# page, still connected, shows it again. A program that fails (a non-zero
# exit code) within QUICK_EXIT_S seconds of its start QUICK_EXITS times in a
# row is not started again: it would go on failing the same way. The page
# says in Russian what is going on (it reads the file `state` beside it),
# connects again by itself when the connection drops, and says how to start
# the program again once the run has ended.
#
# The display is this user's only: Xvfb takes the first free display number,
# listens on no TCP port and lets in only clients that show its cookie, kept
# in a file only this user can read and given to x11vnc and Wine. Its key map
# gives every character a key of its own (see print_keymap). Wine runs in the
# Russian locale (Windows-1251 as the ANSI code page) when it is installed.
#
# Everything it starts stops on Ctrl+C, on SIGTERM and on a hang-up (the
# terminal gone: the stop goes on without it). It first ends the prefix's
# Windows session
# (`wineboot --end-session`), so the program ends as on a Windows shutdown
# and saves, waits up to STOP_WAIT_S seconds for it (a second Ctrl+C stops it
# at once), and only then stops the display, x11vnc, websockify and the
# prefix's wineserver (which must not be running before: the program's windows
# would go to that server's display). After each run of the program it tells
# what became of BASE.DAT in the working directory: saved with how many
# records, or unchanged, or, when the program ended without its exit save (it
# was killed), that the session's changes wait in its session log
# (BASE.DAT.~session-*) for the next start; and which rescue or recovered
# files appeared. Exits with 130 on Ctrl+C, 143 on SIGTERM, and with the
# program's exit code when it kept failing at its start.
set -euo pipefail

EXE="$1"
shift
NAME="$(basename "$EXE")"
NOVNC_DIR=/usr/share/novnc
PAGE="$(dirname "${BASH_SOURCE[0]}")/web/index.html"
FIRST_WEB_PORT=6080
WAIT_S=20
STOP_WAIT_S=60
QUICK_EXIT_S=10
QUICK_EXITS=3
JOURNAL=BASE.DAT
RECORD_SIZE=1384
# The files the program leaves beside the journal (core/exit_save.h,
# core/session_log.h).
LEFTOVER_TAGS=(.rescued- .recovered-)
SESSION_TAG=.~session-
LOCALE=ru_RU.UTF-8
# What Wine prints on every exit save (it looks up the volume serial of the
# Z: drive, the root folder, and may not read that device), nothing the user
# can act on.
WINE_NOISE='Read access denied for device '

# Never fails: after a hang-up the terminal is gone, and the stop goes on.
log() { printf '== %s\n' "$*" >&2 2>/dev/null || true; }
fail() { printf '== %s\n' "$*" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vardek-web.XXXXXX")"
# Every process this run starts carries this in its environment, so that the
# end of the run finds any that a signal left untracked (one that came between
# a start and the line that records it).
export VARDEK_WEB_RUN="$WORK"
pids=()
started_wineserver=0
program=""
filter=""
program_started=0
journal_before=""
journal_records_before=""
stop_now=0
web_dir="$WORK/web"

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

# The journal as the program resolves it (a symbolic link's target), and its
# identity there (inode, size, time): a save writes a new file and renames it
# over the old one, so any save changes it.
journal_path() { readlink -f "$JOURNAL" 2>/dev/null || printf '%s/%s\n' "$PWD" "$JOURNAL"; }
journal_state() { stat -L -c '%i %s %Y' "$JOURNAL" 2>/dev/null || echo none; }
records_in() {
  local size
  size="$(stat -L -c %s "$1" 2>/dev/null)" || size=0
  echo $((size / RECORD_SIZE))
}
# The files beside the journal whose names are the journal's and one of the
# tags given, each as "inode time path", in byte order (comm needs its input
# sorted in the order it compares in): a file made anew under an old name
# shows as new.
files_beside() {
  local f path tag
  path="$(journal_path)"
  for tag in "$@"; do
    for f in "$path$tag"*; do
      if [ -e "$f" ]; then stat -c '%i %.9Y %n' -- "$f"; fi
    done
  done | LC_ALL=C sort
}
# The paths of those files (tags "$2"...) that are not in the list in file $1.
new_files() {
  local list="$1"
  shift
  files_beside "$@" | LC_ALL=C comm -13 "$list" - | cut -d' ' -f3-
}
# What files_beside says before the program starts, for report_journal.
note_journal() {
  journal_before="$(journal_state)"
  journal_records_before=0
  [ "$journal_before" = none ] || journal_records_before="$(records_in "$JOURNAL")"
  files_beside "${LEFTOVER_TAGS[@]}" >"$WORK/leftovers"
  files_beside "$SESSION_TAG" >"$WORK/session-logs"
}

# Says what the program left: whether the journal was saved, or, with a
# session log of this run left beside it, that the session's changes wait
# there; and the rescue and recovered files that were not there when it started.
report_journal() {
  local f logs
  logs="$(new_files "$WORK/session-logs" "$SESSION_TAG")"
  if [ -n "$logs" ]; then
    log "$NAME ended without its exit save: $PWD/$JOURNAL holds $(records_in "$JOURNAL")" \
      "records ($journal_records_before at the start)"
    while IFS= read -r f; do
      log "this session's unsaved changes, if any, wait in its session log $f: the next start of" \
        "$NAME puts them into $JOURNAL"
    done <<<"$logs"
  elif [ "$(journal_state)" = "$journal_before" ]; then
    if [ "$journal_before" = none ]; then
      log "no $JOURNAL was saved in $PWD"
    else
      log "$PWD/$JOURNAL is unchanged ($(records_in "$JOURNAL") records): nothing was saved to it"
    fi
  elif [ "$journal_before" != none ]; then
    log "saved: $PWD/$JOURNAL, $(records_in "$JOURNAL") records ($journal_records_before before)"
  elif [ "$(records_in "$JOURNAL")" -eq 0 ]; then
    # The program makes an empty one at its start when there is none.
    log "$PWD/$JOURNAL is new and empty: nothing was saved to it"
  else
    log "saved: $PWD/$JOURNAL, $(records_in "$JOURNAL") records (a new journal)"
  fi
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    log "also written: $f ($(records_in "$f") records)"
  done < <(new_files "$WORK/leftovers" "${LEFTOVER_TAGS[@]}")
}

# Ends the program as a Windows shutdown does, so that it saves, and waits for
# it up to STOP_WAIT_S seconds; a second Ctrl+C or SIGTERM stops it at once.
end_program() {
  local waited=0 ender ender_rc=""
  kill -0 "$program" 2>/dev/null || return 0
  trap 'stop_now=1' INT TERM HUP
  log "ending $NAME's Windows session so that it saves its work (up to $STOP_WAIT_S s;" \
    "Ctrl+C again stops it at once; its session log keeps what it committed)"
  setsid wine wineboot --end-session </dev/null >/dev/null 2>&1 &
  ender=$!
  while kill -0 "$program" 2>/dev/null && [ "$stop_now" -eq 0 ]; do
    if [ "$waited" -ge $((STOP_WAIT_S * 10)) ]; then
      log "$NAME did not end within $STOP_WAIT_S s"
      break
    fi
    # wineboot ends the program once it has answered the session's end; it
    # returns early, with the program still there, when the program refused.
    if [ -z "$ender_rc" ] && ! kill -0 "$ender" 2>/dev/null; then
      ender_rc=0
      wait "$ender" || ender_rc=$?
      [ "$ender_rc" -eq 0 ] ||
        log "$NAME did not agree to end the session: a question of it may wait in the browser"
    fi
    [ "$waited" -gt 0 ] && [ $((waited % 100)) -eq 0 ] &&
      log "still waiting for $NAME to end ($((waited / 10)) s)"
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$program" 2>/dev/null; then
    log "stopping $NAME: what it committed comes back from its session log at the next start"
    stop "$program"
  fi
  wait "$program" 2>/dev/null || true
  stop "$ender"
}

# Kills what is left of this run besides this script and its filter of
# Wine's output, which ends with the program's output.
stop_untracked() {
  local file pid
  for file in $(grep -lzxF "VARDEK_WEB_RUN=$WORK" /proc/[0-9]*/environ 2>/dev/null); do
    pid="${file#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = $$ ] || [ "$pid" = "$filter" ] || kill -9 "$pid" 2>/dev/null || true
  done
}

# Stops what was started, the last first: x11vnc hangs in its exit once the
# display has gone.
cleanup() {
  local rc=$? i
  trap - EXIT
  trap '' INT TERM HUP PIPE
  if [ -n "$program" ]; then
    set_state stopping
    end_program
    trap '' INT TERM HUP
    report_journal
  fi
  if [ "$started_wineserver" -eq 1 ]; then
    # Ends every process of the prefix: all of them are ours.
    wineserver -k >/dev/null 2>&1 || true
    timeout 10 wineserver -w >/dev/null 2>&1 || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  stop_untracked
  rm -rf "$WORK"
  exit "$rc"
}
# Ctrl+C, SIGTERM and a hang-up end the run.
stop_on_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
}
# Runs "$@" with those signals held back until it is done, then acts on them:
# what it says and records is not cut off halfway, nor said twice.
holding_signals() {
  local held=""
  trap 'held=130' INT
  trap 'held=143' TERM HUP
  "$@"
  stop_on_signals
  [ -z "$held" ] || exit "$held"
}
trap cleanup EXIT
stop_on_signals

# Tells the page what the run is doing (see tools/web/index.html): the file
# is replaced whole, so the page never reads half of it.
set_state() {
  [ -d "$web_dir" ] || return 0
  { printf '%s\n' "$1" >"$web_dir/state.new" && mv -f "$web_dir/state.new" "$web_dir/state"; } 2>/dev/null ||
    true
}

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

# An authority file with one new MIT-MAGIC-COOKIE-1, readable by this user
# only. The entry names no host and no display number, so it fits whatever
# number Xvfb picks; the server takes its cookie from the same file.
make_cookie() {
  python3 - "$1" <<'EOF'
import os, secrets, struct, sys
def field(b):
    return struct.pack(">H", len(b)) + b
entry = (struct.pack(">H", 0xFFFF) + field(b"") + field(b"") +
         field(b"MIT-MAGIC-COOKIE-1") + field(secrets.token_bytes(16)))
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, entry)
os.close(fd)
EOF
}

# The display's XKB key map. The browser sends characters; x11vnc presses the
# key that has the character, with Shift if it is that key's second level.
# Wine turns a key event into a character later, when the program reads the
# key's message: it takes Shift from the keyboard state of that message, but
# every other modifier (right Alt, the group) from the latest key event it has
# seen. A character on a right-Alt level, typed without pauses, therefore
# comes out at the level of a key that followed it. Here no character needs
# any modifier but Shift: the US keys with their two levels, and each Russian
# letter pair (and №) on a key code of its own. Wine also finds the key again
# from its virtual key code, as the first key code that has that code, so
# every character key needs a virtual key code of its own. Wine hands out 91,
# the function keys' among them: the 81 character keys here and F1 to F10
# take them all, F11 and F12 (which a browser keeps for itself) are left out
# and no other key takes one. Characters outside this map do not arrive
# (x11vnc runs with -noadd_keysyms: a key added while Wine runs would move the
# virtual key codes of the others). The keypad sends
# its digits as the main keys' (x11vnc -skip_lockkeys) and its other keys as
# with Num Lock off; KP_Delete has a key of its own, as on the second level of
# the decimal point's key it would need Shift, with which Wine gives that key
# no character.
print_keymap() {
  local ascii=(
    "TLDE grave asciitilde" "AE01 1 exclam" "AE02 2 at" "AE03 3 numbersign" "AE04 4 dollar"
    "AE05 5 percent" "AE06 6 asciicircum" "AE07 7 ampersand" "AE08 8 asterisk"
    "AE09 9 parenleft" "AE10 0 parenright" "AE11 minus underscore" "AE12 equal plus"
    "AD01 q Q" "AD02 w W" "AD03 e E" "AD04 r R" "AD05 t T" "AD06 y Y" "AD07 u U" "AD08 i I"
    "AD09 o O" "AD10 p P" "AD11 bracketleft braceleft" "AD12 bracketright braceright"
    "AC01 a A" "AC02 s S" "AC03 d D" "AC04 f F" "AC05 g G" "AC06 h H" "AC07 j J" "AC08 k K"
    "AC09 l L" "AC10 semicolon colon" "AC11 apostrophe quotedbl" "BKSL backslash bar"
    "AB01 z Z" "AB02 x X" "AB03 c C" "AB04 v V" "AB05 b B" "AB06 n N" "AB07 m M"
    "AB08 comma less" "AB09 period greater" "AB10 slash question")
  local letters=(io shorti tse u ka ie en ghe sha shcha ze ha hardsign
                 ef yeru ve a pe er o el de zhe e
                 ya che es em i te softsign be yu)
  # Key codes the US layout leaves unused, after every other key, so that
  # Wine's spare virtual key codes go to these and to nothing else.
  local first_free=210 key i
  printf 'xkb_keymap {\n  xkb_keycodes { include "evdev+aliases(qwerty)" };\n'
  printf '  xkb_types { include "complete" };\n  xkb_compat { include "complete" };\n'
  printf '  xkb_symbols {\n'
  for key in "${ascii[@]}"; do
    read -r -a key <<<"$key"
    printf '    key <%s> { type = "TWO_LEVEL", [ %s, %s ] };\n' "${key[@]}"
  done
  for i in "${!letters[@]}"; do
    printf '    key <I%d> { type = "TWO_LEVEL", [ Cyrillic_%s, Cyrillic_%s ] };\n' \
      $((first_free + i)) "${letters[i]}" "${letters[i]^^}"
  done
  printf '    key <I%d> { type = "TWO_LEVEL", [ numerosign, numerosign ] };\n' \
    $((first_free + ${#letters[@]}))
  cat <<'EOF'
    key <SPCE> { [ space ] };         key <ESC>  { [ Escape ] };
    key <BKSP> { [ BackSpace ] };     key <TAB>  { [ Tab, ISO_Left_Tab ] };
    key <RTRN> { [ Return ] };
    key <FK01> { [ F1 ] }; key <FK02> { [ F2 ] }; key <FK03> { [ F3 ] }; key <FK04> { [ F4 ] };
    key <FK05> { [ F5 ] }; key <FK06> { [ F6 ] }; key <FK07> { [ F7 ] }; key <FK08> { [ F8 ] };
    key <FK09> { [ F9 ] }; key <FK10> { [ F10 ] };
    key <INS>  { [ Insert ] };        key <DELE> { [ Delete ] };
    key <HOME> { [ Home ] };          key <END>  { [ End ] };
    key <PGUP> { [ Prior ] };         key <PGDN> { [ Next ] };
    key <UP>   { [ Up ] };            key <DOWN> { [ Down ] };
    key <LEFT> { [ Left ] };          key <RGHT> { [ Right ] };
    key <PRSC> { [ Print ] };         key <PAUS> { [ Pause ] };
    key <MENU> { [ Menu ] };
    key <KPDV> { [ KP_Divide ] };     key <KPMU> { [ KP_Multiply ] };
    key <KPSU> { [ KP_Subtract ] };   key <KPAD> { [ KP_Add ] };
    key <KPEN> { [ KP_Enter ] };      key <KPDL> { [ KP_Decimal ] };
    key <KP7>  { [ KP_Home ] };       key <KP8>  { [ KP_Up ] };      key <KP9> { [ KP_Prior ] };
    key <KP4>  { [ KP_Left ] };       key <KP5>  { [ KP_Begin ] };   key <KP6> { [ KP_Right ] };
    key <KP1>  { [ KP_End ] };        key <KP2>  { [ KP_Down ] };    key <KP3> { [ KP_Next ] };
    key <KP0>  { [ KP_Insert ] };     key <I250> { [ KP_Delete ] };
    key <LFSH> { [ Shift_L ] };       key <RTSH> { [ Shift_R ] };
    key <LCTL> { [ Control_L ] };     key <RCTL> { [ Control_R ] };
    key <LALT> { [ Alt_L ] };         key <RALT> { [ Alt_R ] };
    key <LWIN> { [ Super_L ] };       key <RWIN> { [ Super_R ] };
    modifier_map Shift   { Shift_L, Shift_R };
    modifier_map Control { Control_L, Control_R };
    modifier_map Mod1    { Alt_L, Alt_R };
    modifier_map Mod4    { Super_L, Super_R };
  };
  xkb_geometry { include "pc(pc105)" };
};
EOF
}

listening() { python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; }
has_line() { [ -s "$1" ] && grep -q "$2" "$1"; }
has_locale() { locale -a 2>/dev/null | grep -qix "$(printf '%s' "$1" | sed 's/UTF-8$/utf-\\?8/')"; }

: "${WINEPREFIX:?set the Wine environment first, as ./make.sh run does}"
[ -f "$EXE" ] || fail "no program $EXE"
[ -f "$NOVNC_DIR/core/rfb.js" ] || fail "noVNC is not installed ($NOVNC_DIR/core/rfb.js missing)"
[ -f "$PAGE" ] || fail "no page $PAGE"
mkdir -p "$WINEPREFIX"
# A server left by a program that just ended goes away by itself within seconds.
if prefix_server_running; then
  timeout 10 wineserver -w 2>/dev/null || true
  prefix_server_running &&
    fail "the Wine prefix $WINEPREFIX is in use by other programs (./make.sh test?); run again when they end"
fi

# Every long-running process gets a session of its own (setsid): Ctrl+C in the
# terminal and a SIGTERM to this script's process group reach only this
# script, which stops them in order, the program first.

# The display: Xvfb picks a free number and writes it to fd 3 once it accepts
# clients. -noreset keeps the keyboard map loaded before x11vnc connects.
export XAUTHORITY="$WORK/Xauthority"
make_cookie "$XAUTHORITY"
setsid Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
pids+=($!)
wait_for "${pids[-1]}" Xvfb has_line "$WORK/display" '[0-9]' ||
  fail "cannot start Xvfb: $(tail -3 "$WORK/xvfb.log")"
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY
print_keymap >"$WORK/keymap.xkb"
xkbcomp -w 0 "$WORK/keymap.xkb" "$DISPLAY" >"$WORK/xkbcomp.log" 2>&1 ||
  log "cannot load the keyboard map; typed text may change: $(tail -1 "$WORK/xkbcomp.log")"

# A password made for this run, so that other users of this machine cannot
# open the session through the localhost port. VNC reads 8 characters of it;
# x11vnc reads it from a file only we can read and removes the file.
password="$(python3 -c 'import secrets; print(secrets.token_urlsafe(6))')"
(umask 077 && printf '%s\n' "$password" >"$WORK/vncpass")
# x11vnc takes the first free port from 5900 and prints it as PORT=n. The
# browser applies Caps Lock and Num Lock to what it sends, so the display
# keeps both off (-skip_lockkeys).
setsid x11vnc -display "$DISPLAY" -auth "$XAUTHORITY" -localhost -passwdfile "rm:$WORK/vncpass" \
  -forever -shared -skip_lockkeys -noadd_keysyms >"$WORK/x11vnc.out" 2>"$WORK/x11vnc.log" &
pids+=($!)
wait_for "${pids[-1]}" x11vnc has_line "$WORK/x11vnc.out" '^PORT=' ||
  fail "cannot start x11vnc: $(tail -3 "$WORK/x11vnc.log")"
vnc_port="$(sed -n 's/^PORT=//p' "$WORK/x11vnc.out" | head -1)"

# What websockify serves: our page, noVNC's client beside it, and the state.
mkdir "$web_dir"
cp "$PAGE" "$web_dir/index.html"
ln -s "$NOVNC_DIR/core" "$NOVNC_DIR/vendor" "$web_dir/"
set_state running

# websockify on the first port from FIRST_WEB_PORT it can listen on.
web_port=""
for port in $(seq "$FIRST_WEB_PORT" $((FIRST_WEB_PORT + 99))); do
  listening "$port" && continue
  setsid websockify --web "$web_dir" "127.0.0.1:$port" "localhost:$vnc_port" \
    >"$WORK/websockify.log" 2>&1 &
  pid=$!
  if wait_for "$pid" websockify listening "$port"; then
    pids+=("$pid")
    web_port="$port"
    break
  fi
  stop "$pid"
done
[ -n "$web_port" ] || fail "cannot start websockify: $(tail -3 "$WORK/websockify.log")"

# Wine in the Russian locale: Windows-1251 is then the ANSI code page, as on
# the workshop's Windows, and Notepad shows the program's reports as written.
if has_locale "$LOCALE"; then
  export LC_ALL="$LOCALE" LANGUAGE=
else
  log "the locale $LOCALE is not installed: Notepad shows Temp.txt as unreadable characters;" \
    "install it as root (./make.sh run does) or: sudo localedef -i ru_RU -f UTF-8 $LOCALE"
fi

# No server ran for the prefix (checked above): the one started here is ours,
# kept until the end. Its services start now, holding none of this script's
# output: started by a later Wine program, they would hold that program's
# output instead, and whoever reads it to the end (a tool driving the program
# from another process) would wait for them.
started_wineserver=1
setsid wineserver -p
setsid wine wineboot </dev/null >/dev/null 2>&1 || true

# The password after '#': the browser keeps it to the page, no request carries it.
url="http://localhost:$web_port/#password=$password"
log "$NAME runs on the private display $DISPLAY; open it in a web browser:"
log "  $url"
log "from another machine, through an SSH tunnel to this one:"
log "  ssh -L $web_port:localhost:$web_port $(id -un)@$(hostname -f 2>/dev/null || hostname)"
log "  and open the same address there"
log "it listens on localhost only; the address carries a password made for this run: keep it to yourself"
log "your own programs reach the display with DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"
log "closing $NAME starts it again; Ctrl+C here ends the run, and lets it save first"

# Wine's stderr goes to the terminal without its noise; the filter ignores the
# signals that stop this script, so the program's last words still pass.
exec 4> >(trap '' INT TERM HUP; exec grep -v --line-buffered -F "$WINE_NOISE" >&2)
filter=$!

# Runs the program once and says what it left; returns its exit code.
run_program() {
  local rc=0
  note_journal
  program_started=$SECONDS
  setsid wine "$EXE" "$@" 2>&4 4>&- &
  program=$!
  # Without its own report of a killed job: the log says what became of it.
  wait "$program" 2>/dev/null || rc=$?
  holding_signals finish_program
  return "$rc"
}
finish_program() {
  report_journal
  program=""
}

# How the program ended, from its exit code $1 as `wait` gives it.
how_it_ended() {
  if [ "$1" -gt 128 ]; then echo "was killed (signal $(($1 - 128)))"; else echo "ended (exit code $1)"; fi
}

quick_failures=0
while :; do
  rc=0
  run_program "$@" || rc=$?
  if [ "$rc" -ne 0 ] && [ $((SECONDS - program_started)) -lt "$QUICK_EXIT_S" ]; then
    quick_failures=$((quick_failures + 1))
  else
    quick_failures=0
  fi
  if [ "$quick_failures" -ge "$QUICK_EXITS" ]; then
    log "$NAME $(how_it_ended "$rc") within $QUICK_EXIT_S s of its start, $QUICK_EXITS times in a row:" \
      "not starting it again"
    exit "$rc"
  fi
  log "$NAME $(how_it_ended "$rc"): starting it again on the same display; Ctrl+C here ends the run"
done
