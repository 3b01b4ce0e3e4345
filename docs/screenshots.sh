#!/usr/bin/env bash
# Takes the README screenshots of Vardek.
#
#   docs/screenshots.sh <Vardek.exe> <outdir> [shot ...]
#
# Runs under a display with the Wine environment set (./make.sh shots does
# both). Each shot is one function shot_<name> below: it starts Vardek in a
# fresh directory, brings it to the state to show through vardek_poke (built
# beside the e2e tests), and calls `take`. To add a shot, add a function and
# its name to SHOTS. Without shot names, all are taken.
set -euo pipefail

EXE="$1"
OUT="$2"
shift 2
POKE="$(dirname "$EXE")/tests/e2e/vardek_poke.exe"
SHOTS=(main_empty main_records popup delete_confirmation open_failure save_failed rescued about help find)

[ -f "$POKE" ] || { echo "missing $POKE (build the Windows tree)" >&2; exit 1; }
mkdir -p "$OUT"
WORK="$(mktemp -d)"
trap 'poke close >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT

poke() { wine "$POKE" "$@" | tr -d '\r'; }

# Starts Vardek in a new directory; with "journal", on the sample journal.
start() {
  local dir="$WORK/$1"
  mkdir -p "$dir"
  [ "${2:-}" = journal ] && poke journal "$dir"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-main
}

# take <name> main|dialog: a picture of the whole screen, cropped to the window.
take() {
  local geometry
  geometry="$(poke rect "$2")"
  # The window has painted; give Wine's window surface a moment to reach X.
  sleep 0.5
  import -window root -crop "$geometry" +repage "$OUT/$1.png"
  echo "$OUT/$1.png"
}

stop() {
  poke close
  wait
}

shot_main_empty() {
  start main_empty
  take main_empty main
  stop
}

shot_main_records() {
  start main_records journal
  poke click 122  # Next: shows record 2 of the journal
  take main_records main
  stop
}

shot_popup() {
  start popup journal
  poke type 109 -1  # empties the device box; the edit enables Add
  poke click 123  # Add: refused with the red popup
  poke wait-dialog
  take popup dialog
  poke dialog-click 1
  stop
}

shot_delete_confirmation() {
  start delete_confirmation journal
  poke click 26  # First
  poke click 126  # Delete
  poke wait-dialog
  take delete_confirmation dialog
  poke dialog-click 2
  stop
}

shot_open_failure() {
  # A directory named BASE.DAT cannot be opened as the data file.
  mkdir -p "$WORK/open_failure/BASE.DAT"
  (cd "$WORK/open_failure" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take open_failure dialog
  poke dialog-click 1
  poke wait-dialog
  poke dialog-click 1
  wait
}

# Edits a record of a write-protected journal and exits: the save is refused.
edit_protected_and_exit() {
  start "$1" journal
  chmod a-w "$WORK/$1/BASE.DAT"
  poke click 26  # First
  poke type 102 3
  poke click 124  # Save
  poke click 2  # Exit
  poke wait-dialog
}

shot_save_failed() {
  edit_protected_and_exit save_failed
  take save_failed dialog
  poke dialog-click 2  # Cancel: rescue file
  poke dialog-click 1
  wait
}

shot_rescued() {
  edit_protected_and_exit rescued
  poke dialog-click 2
  take rescued dialog
  poke dialog-click 1
  wait
}

shot_about() {
  start about journal
  poke command 205  # Помощь / О программе
  poke wait-dialog
  take about dialog
  poke dialog-click 1
  stop
}

shot_help() {
  start help journal
  poke command 204  # Помощь / Справка
  poke wait-dialog
  take help dialog
  poke dialog-click 1
  stop
}

shot_find() {
  start find journal
  poke click 125  # Поиск: the modeless find dialog beside the main window
  poke wait-dialog
  take find main
  poke dialog-click 2
  stop
}

if [ $# -eq 0 ]; then set -- "${SHOTS[@]}"; fi
for shot in "$@"; do
  "shot_$shot"
done
