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
SHOTS=(main_empty main_records popup delete_confirmation open_failure save_failed rescued about help find
       selection progress selection_report not_found cancel_question selection_done file_list
       data_file_question recovered merged conflict_merged session_recovered session_damaged
       mass_removal copy_kept many_copies)

[ -f "$POKE" ] || { echo "missing $POKE (build the Windows tree)" >&2; exit 1; }
mkdir -p "$OUT"
WORK="$(mktemp -d)"
trap 'poke close >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT

# Wine turns the arguments into UTF-16 by the Unix locale: a UTF-8 one, so the
# Cyrillic texts of dialog-type and the captions arrive intact.
poke() { LC_ALL=C.UTF-8 wine "$POKE" "$@" | tr -d '\r'; }

# Starts Vardek in a new directory; with "journal", on the sample journal; with
# "journal <n>", on a journal of n records.
start() {
  local dir="$WORK/$1"
  mkdir -p "$dir"
  if [ "${2:-}" = journal ] && [ -n "${3:-}" ]; then
    poke journal-big "$dir" "$3"
  elif [ "${2:-}" = journal ]; then
    poke journal "$dir"
  fi
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-main
}

# take <name> main|dialog|all: a picture of the whole screen, cropped to the window.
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
  poke click 125  # Поиск: the modeless find dialog over the main window
  poke wait-dialog
  poke dialog-type 125 "$SEARCH"
  poke dialog-press 1  # Найти / Далее: the monitor's record comes up
  poke wait-text 100 "2 / 5"
  take find all
  poke dialog-click 2
  stop
}

# The text the find and selection shots look for, and the one of the sample
# report (three records of the sample journal hold it).
SEARCH="монитор"
REPORT_SEARCH="замен"
REPORT_CAPTION="Выборка данных"
PROGRESS_CAPTION="Просмотр записи :"

# Opens the selection dialog (Выборка) and types a text (default $SEARCH) into it.
open_selection() {
  poke click 29
  poke wait-dialog
  poke dialog-type 125 "${1:-$SEARCH}"
}

shot_selection() {
  start selection journal
  open_selection
  take selection all
  poke dialog-click 2  # Запись: writes the report
  poke caption-click "$REPORT_CAPTION" 1
  stop
}

# The progress bar steps once a record with a 20 ms pause: with 600 records it
# runs for several seconds (about 6 s here) and is half full after 3 s.
shot_progress() {
  start progress journal 600
  open_selection
  poke dialog-click 2  # Запись
  poke wait-caption "$PROGRESS_CAPTION"
  sleep 3
  take progress all
  poke wait-gone "$PROGRESS_CAPTION"
  poke caption-click "$REPORT_CAPTION" 1
  stop
}

# The Temp.txt a selection on the sample journal writes, as text in a picture,
# with its line ends (CR LF) marked.
shot_selection_report() {
  start selection_report journal
  open_selection "$REPORT_SEARCH"
  poke dialog-click 2  # Запись
  poke caption-click "$REPORT_CAPTION" 1
  stop
  local report="$WORK/selection_report/Temp.txt"
  iconv -f cp1251 -t utf-8 "$report" | sed -e 's/%/%%/g' -e 's/\\/\\\\/g' \
    -e 's/\r$/<CR><LF>/;t' -e 's/$/<LF>/' \
    >"$WORK/report.txt"
  convert -background white -fill black -font DejaVu-Sans-Mono -pointsize 14 \
    label:"$(cat "$WORK/report.txt")" -bordercolor white -border 12 "$OUT/selection_report.png"
  echo "$OUT/selection_report.png"
}

shot_not_found() {
  start not_found journal
  poke click 125
  poke wait-dialog
  poke dialog-type 125 "кофеварка"
  poke dialog-press 1
  poke wait-caption "Поиск"
  take not_found all
  poke caption-click "Поиск" 1
  stop
}

# The question the progress dialog's Отмена asks.
shot_cancel_question() {
  start cancel_question journal 600
  open_selection
  poke dialog-click 2  # Запись
  poke wait-caption "$PROGRESS_CAPTION"
  poke dialog-press 2  # Отмена of the progress dialog, the only dialog now
  poke wait-caption "Прервать ?"
  take cancel_question all
  poke caption-click "Прервать ?" 6  # Да
  poke wait-gone "$PROGRESS_CAPTION"
  poke caption-click "$REPORT_CAPTION" 1
  stop
}

shot_selection_done() {
  start selection_done journal
  open_selection
  poke dialog-click 2  # Запись
  poke wait-caption "$REPORT_CAPTION"
  take selection_done dialog
  poke caption-click "$REPORT_CAPTION" 1
  stop
}

# Файл / Список файлов / *.TXT, with a report in the folder.
shot_file_list() {
  start file_list journal
  open_selection
  poke dialog-click 2
  poke caption-click "$REPORT_CAPTION" 1
  poke command 305
  poke wait-caption "Список файлов"
  take file_list dialog
  poke caption-click "Список файлов" 2
  stop
}

# Файл / Список файлов / *.DAT, another journal chosen: the question that follows.
# The journal sits on the prefix's drive C:, so that the question shows the
# short paths a user would see.
shot_data_file_question() {
  local dir="$WINEPREFIX/drive_c/Vardek"
  rm -rf "$dir"
  mkdir -p "$dir/Архив"
  poke journal "$dir"
  poke journal "$dir/Архив"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-main
  poke command 301
  poke wait-caption "Список файлов"
  poke dialog-settext 1148 "Архив\\BASE.DAT"
  poke dialog-press 1
  poke wait-gone "Список файлов"
  poke wait-dialog
  take data_file_question dialog
  poke dialog-click 7  # Нет
  stop
  rm -rf "$dir"
}

# A save interrupted before its rename left BASE.DAT.~saving-1 behind.
shot_recovered() {
  mkdir -p "$WORK/recovered"
  poke journal "$WORK/recovered"
  cp "$WORK/recovered/BASE.DAT" "$WORK/recovered/BASE.DAT.~saving-1"
  (cd "$WORK/recovered" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take recovered dialog
  poke dialog-click 1
  stop
}

# Another copy saved the journal while this one ran: the version this copy
# loaded is in the history (a hard link, as a save keeps it), and the journal
# now holds only the first two records. This copy edits a record and exits.
shot_merged() {
  local dir="$WORK/merged"
  start merged journal
  mkdir "$dir/BASE.DAT.history"
  ln "$dir/BASE.DAT" "$dir/BASE.DAT.history/BASE.DAT.2026-12-21_18-05-12"
  head -c $((2 * 1384)) "$dir/BASE.DAT" >"$dir/BASE.DAT.other"
  mv "$dir/BASE.DAT.other" "$dir/BASE.DAT"
  poke click 26  # First
  poke type 102 3
  poke click 124  # Save
  poke click 2  # Exit
  poke wait-dialog
  take merged dialog
  poke dialog-click 1
  wait
}

# A record added, then the program killed before its exit save: the next start
# brings the change back from the session log and says so.
shot_session_recovered() {
  local dir="$WORK/session_recovered"
  mkdir -p "$dir"
  poke journal "$dir"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  local vardek=$!
  poke wait-main
  for id in 109 101 102 115; do poke type "$id" 2; done
  poke click 123  # Add
  poke wait-text 100 "6 / 6"  # the sixth record, logged
  kill -9 "$vardek"
  wait "$vardek" || true
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take session_recovered dialog
  poke dialog-click 1
  stop
}

# A sync engine's conflict copy beside the journal: the other site edited the
# first record (its first letter), this site deleted the last; the version
# both started from is in the history. Merged at start, before the window.
shot_conflict_merged() {
  local dir="$WORK/conflict_merged" n
  mkdir -p "$dir/BASE.DAT.history"
  poke journal "$dir"
  cp "$dir/BASE.DAT" "$dir/BASE.DAT.history/BASE.DAT.2026-12-22_09-58-40"
  n=$(($(stat -c %s "$dir/BASE.DAT") / 1384))
  local copy="$dir/BASE.sync-conflict-20261222-101500-K3X2R2T.DAT"
  { printf '\xcc'; tail -c +2 "$dir/BASE.DAT" | head -c $((1384 - 1)); tail -c +1385 "$dir/BASE.DAT"; } >"$copy"
  head -c $(((n - 1) * 1384)) "$dir/BASE.DAT" >"$dir/BASE.DAT.other"
  mv "$dir/BASE.DAT.other" "$dir/BASE.DAT"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take conflict_merged dialog
  poke dialog-click 1
  stop
}

# Fifty conflict copies: 47 the journal already holds, 3 cut short in a record.
# The box counts the merged ones and tells the others.
shot_many_copies() {
  local dir="$WORK/many_copies" k copy
  mkdir -p "$dir"
  poke journal "$dir"
  for k in $(seq 10 59); do
    copy="$dir/BASE.sync-conflict-20261222-1015$k-K3X2R2T.DAT"
    if [ "$k" -lt 57 ]; then
      cp "$dir/BASE.DAT" "$copy"
    else
      head -c 2000 "$dir/BASE.DAT" >"$copy"
    fi
  done
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take many_copies dialog
  poke dialog-click 1
  stop
}

# The exit save waits while another copy holds the save lock.
shot_save_wait() {
  local dir="$WORK/save_wait"
  start save_wait journal
  wine "$(dirname "$EXE")/tests/locks/lock_probe.exe" hold "$dir/BASE.DAT.~lock" write \
    "$dir/release" >/dev/null 2>&1 &
  sleep 1
  poke click 26  # First
  poke type 102 3
  poke click 124  # Save
  poke click 2  # Exit
  poke wait-dialog
  sleep 3
  take save_wait dialog
  touch "$dir/release"
  wait
}

# A conflict copy that holds 2 of the journal's 20 records: its merge would
# delete 18, so the program asks first. Answered No.
shot_mass_removal() {
  local dir="$WORK/mass_removal"
  mkdir -p "$dir/BASE.DAT.history"
  poke journal-big "$dir" 20
  cp "$dir/BASE.DAT" "$dir/BASE.DAT.history/BASE.DAT.2026-12-22_09-58-40"
  head -c $((2 * 1384)) "$dir/BASE.DAT" >"$dir/BASE.sync-conflict-20261222-101500-K3X2R2T.DAT"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take mass_removal dialog
  poke dialog-click 7  # No
  poke wait-dialog
  poke dialog-click 1
  stop
}

# Three records added, the program killed, then a byte of the session log's
# entry of the first damaged: the next start brings the other two back and
# names the change it could not read.
shot_session_damaged() {
  local dir="$WORK/session_damaged"
  mkdir -p "$dir"
  poke journal "$dir"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  local vardek=$!
  poke wait-main
  local n
  for n in 2 3 4; do
    for id in 109 101 102 115; do poke type "$id" "$n"; done
    poke click 123  # Add
    poke wait-text 100 "$((n + 4)) / $((n + 4))"  # logged
  done
  kill -9 "$vardek"
  wait "$vardek" || true
  # Header 128 bytes, entries 1412: entry 0 notes the version loaded, entry 1
  # is the first record added; one byte within its record.
  local log at
  log="$(ls "$dir"/BASE.DAT.~session-*)"
  at=$((128 + 1412 + 24 + 40))
  printf '\x5a' | dd of="$log" bs=1 seek="$at" conv=notrunc status=none
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take session_damaged dialog
  poke dialog-click 1
  stop
}

# An empty conflict copy: no version of the journal, kept and named at start.
shot_copy_kept() {
  local dir="$WORK/copy_kept"
  mkdir -p "$dir"
  poke journal "$dir"
  : >"$dir/BASE.sync-conflict-20261222-101500-K3X2R2T.DAT"
  (cd "$dir" && exec wine "$EXE" >/dev/null 2>&1) &
  poke wait-dialog
  take copy_kept dialog
  poke dialog-click 1
  stop
}

if [ $# -eq 0 ]; then set -- "${SHOTS[@]}"; fi
for shot in "$@"; do
  "shot_$shot"
done
