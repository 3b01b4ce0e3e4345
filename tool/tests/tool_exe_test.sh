#!/usr/bin/env bash
# vardek-tool.exe under Wine, end to end: a Cyrillic argument and a Cyrillic
# file name through the W API, export and report bytes against the same
# golden files the native tests use (and against the native tool's own
# output when that is built beside), tables in Windows-1251 and UTF-16, an
# office's table with «№» and a column of its own, a workbook refused, an
# edited export brought back, the history an import keeps, exit codes of
# failures.
#
#   tool_exe_test.sh path/to/vardek-tool.exe path/to/tool/tests
set -uo pipefail

exe="$(realpath "$1")"
data="$(realpath "$2")"
native="$(dirname "$exe")/../../native/tool/vardek-tool"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$exe")/../.." && pwd)/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine turns the Unix arguments into UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8

# shellcheck source=script_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_lib.sh"

# run EXPECTED_RC ARGS...: runs the .exe; stdout in out.txt, stderr in err.txt.
run() {
  local want="$1"
  shift
  expect_rc "$want" wine "$exe" "$@"
}

# Large-address-aware as Vardek.exe is: a journal of 1M records and its
# table fit in its address space.
characteristics=$(i686-w64-mingw32-objdump -p "$exe" | awk '/^Characteristics/ {print $2; exit}')
(( (characteristics & 0x20) != 0 )) || fail "vardek-tool.exe is not large-address-aware"

journal="Журнал ремонтов.dat"
# A copy: the import writes its list of changes beside the table.
cp "$data/sample.csv" sample.csv
run 0 import sample.csv "$journal"
[ -f "$journal" ] || fail "import did not create the journal under its Cyrillic name"
run 0 export "$journal" out.csv
cmp -s out.csv "$data/sample_export.csv" || fail "export differs from the golden table"

run 0 find "МОНИТОР" "$journal"
printf '3\tМонитор 19", №5\tмигает; гаснет\n' >want.txt
cmp -s out.txt want.txt || fail "find printed: $(cat out.txt)"
run 1 find "клавиатура" "$journal"
# On a terminal Wine gives the program a console: the text goes through
# WriteConsoleW (the console lays the tab out as blanks) and still reads right.
script -qec "wine '$exe' find монитор '$journal'" /dev/null </dev/null >console.txt 2>&1
grep -q "Монитор 19\", №5" console.txt || fail "console output: $(cat -A console.txt)"
grep -q "$(printf '\t')" console.txt && fail "console output went out as bytes, not to the console"

run 0 report "иванов" "$journal"
cmp -s Temp.txt "$data/sample_report.txt" || fail "report differs from the golden Temp.txt"

# The sample keeps a line break inside a symptom: import stored a blank for
# it, by the rule check applies, and check finds the journal sound.
run 0 check "$journal"
grep -q "журнал в порядке" out.txt || fail "check said: $(cat out.txt)"
run 2 check "нет такого.dat"
grep -q "нет такого.dat" err.txt || fail "check of a missing file does not name it: $(cat err.txt)"
printf '1;a;b;c;d\r\n2;a;b\r\n' >broken.csv
run 2 import broken.csv "$journal"
grep -q "строка 2" err.txt || fail "broken import does not name its line: $(cat err.txt)"
run 2 frobnicate

# A workbook given for the table (LibreOffice's .xlsx of a small table):
# what it is and how to save it as CSV, the journal untouched.
cp "$journal" before.dat
run 2 import "$data/sample.xlsx" "$journal"
grep -q "книга Excel (.xlsx), а импорт читает таблицу в виде текста CSV" err.txt ||
  fail "import of a workbook said: $(cat err.txt)"
grep -q "LibreOffice Calc: «Файл → Сохранить как…»" err.txt || fail "import of a workbook said: $(cat err.txt)"
cmp -s "$journal" before.dat || fail "the refused workbook changed the journal"
# An office's table in Windows-1251: «№», a column of its own, a diagnosis of
# three lines, an empty row; rows named as the spreadsheet numbers them.
printf '%s\r\n' '№;Устройство;Признак;Фамилия;Диагноз;Стоимость' \
  '1;Плоттер;не тянет;Орлов;"Чистка' 'ролик' 'проверка";500' ';;;;;' '2;Факс;молчит;Зайцев;;300' |
  iconv -f UTF-8 -t CP1251 >office.csv
rm -f office.dat
run 0 import office.csv office.dat
for said in "строка 1: столбец не из журнала пропущен: «Стоимость» (столбец F)" \
  "пустых строк пропущено: 1 (строка 3)" \
  "строка 4 таблицы — новая запись: Устройство «Факс», Признак «молчит», Фамилия «Зайцев»"; do
  grep -qF "$said" out.txt || fail "import of the office's table does not say «$said»: $(cat out.txt)"
done
[ "$(stat -c %s office.dat)" -eq $((2 * 1384)) ] || fail "the office's table gave: $(cat out.txt)"

# The same table as a Russian spreadsheet saves it (Windows-1251) and as its
# "Unicode text" (UTF-16 LE with a mark, tabs): the same journal.
tail -c +4 "$data/sample_export.csv" | iconv -f UTF-8 -t CP1251 >cp1251.csv
run 0 export --separator tab "$journal" tab.csv
{ printf '\xff\xfe'; tail -c +4 tab.csv | iconv -f UTF-8 -t UTF-16LE; } >utf16.csv
for table in cp1251.csv utf16.csv; do
  rm -f one.dat
  run 0 import "$table" one.dat
  head -n 1 out.txt >encoding.txt
  run 0 export one.dat one.csv
  cmp -s one.csv "$data/sample_export.csv" || fail "$table gives another journal: $(cat encoding.txt)"
done
grep -q "UTF-16 LE" encoding.txt || fail "the encoding line said: $(cat encoding.txt)"

if [ -x "$native" ]; then
  "$native" export "$journal" native.csv >/dev/null || fail "native export failed"
  cmp -s out.csv native.csv || fail "the .exe and the native tool export different bytes"
fi

# An edited export comes back as its one change, and a second time as none.
run 0 export "$journal" edit.csv
sed 's/Сидоров/Смирнов/' edit.csv >edited.csv
run 0 import edited.csv "$journal"
grep -q "Фамилия: «Сидоров» → «Смирнов»" out.txt || fail "edit import said: $(cat out.txt)"
grep -q "изменено записей: 1, удалено: 0, новых: 0" out.txt || fail "edit import said: $(cat out.txt)"
run 0 import edited.csv "$journal"
grep -q "нет изменений" out.txt || fail "second edit import said: $(cat out.txt)"
run 0 --version
grep -q "^vardek-tool [0-9]" out.txt || fail "--version said: $(cat out.txt)"

# A second import keeps the journal it replaced in the history, through the
# Win32 Env (a hard link where Wine's file system has them); history lists it.
printf '1;Сканер;шумит;Петров;\r\n' >more.csv
before_records=$(($(stat -c %s "$journal") / 1384))
run 0 import more.csv "$journal"
run 0 history "$journal"
grep -q "^1	[0-9-]* [0-9:]*	записей $before_records	байт $((before_records * 1384))	$journal." out.txt ||
  fail "history listed: $(cat out.txt)"
run 2 restore "$journal" 99

# A sync engine's conflict copy beside the journal (the version the import
# replaced, plus a record of its own), merged by `merge JOURNAL` and removed.
copy="Журнал ремонтов.sync-conflict-20261222-101500-SITEB77.dat"
# The newest, the one the last import replaced: the one left plain (within one
# second the older one's name can sort after it once compacted).
version="$(ls "$journal.history"/* | grep -v '\.gz$\|\.delta$' | tail -1)"
{ cat "$version"; head -c 1384 /dev/zero | tr '\0' 'x'; } >"$copy"
after_records=$(($(stat -c %s "$journal") / 1384))
run 0 merge "$journal"
[ ! -e "$copy" ] || fail "the merged conflict copy is still there: $(cat out.txt)"
[ $(($(stat -c %s "$journal") / 1384)) -eq $((after_records + 1)) ] ||
  fail "the conflict copy's record is not in the journal: $(cat out.txt)"
grep -q "Копия удалена." out.txt || fail "merge said: $(cat out.txt)"

# A compacted history version (this machine's: a delta of the next one) reads
# as the journal it holds; a damaged one is told as damaged by every command,
# never read as bytes of records.
cv="$(ls "$journal.history"/*.delta | head -1)"
if [ -z "$cv" ]; then
  fail "no compacted version in the history: $(ls "$journal.history")"
else
  run 0 history "$journal"
  cv_records="$(grep "	$(basename "$cv")\$" out.txt | sed 's/.*записей \([0-9]*\).*/\1/')"
  [ -n "$cv_records" ] || fail "history listed: $(cat out.txt)"
  grep -q "записей $cv_records	байт $((cv_records * 1384))	$(basename "$cv")" out.txt ||
    fail "history listed: $(cat out.txt)"
  run 0 export "$cv" cv.csv
  grep -q "Выгружено записей: $cv_records " out.txt || fail "export of $cv said: $(cat out.txt)"
  run 0 check "$cv"
  grep -q "записей $cv_records, журнал в порядке" out.txt || fail "check of $cv said: $(cat out.txt)"
  run 0 find "а" "$cv"
  [ -s out.txt ] || fail "find in $cv found nothing"

  damaged="$journal.history/$journal.2020-01-01_00-00-00.delta"
  head -c -5 "$cv" >"$damaged"
  before="$(sha256sum <"$journal")"
  run 2 export "$damaged" d.csv
  grep -q "повреждена версия журнала" err.txt || fail "export of a cut version said: $(cat err.txt)"
  run 2 check "$damaged"
  grep -q "повреждена версия журнала" err.txt || fail "check of a cut version said: $(cat err.txt)"
  run 2 find "а" "$damaged"
  grep -q "повреждена версия журнала" err.txt || fail "find in a cut version said: $(cat err.txt)"
  run 0 history "$journal"
  grep -q "повреждена		$(basename "$damaged")" out.txt || fail "history listed: $(cat out.txt)"
  run 2 restore "$journal" "$(basename "$damaged")"
  grep -q "повреждена" err.txt || fail "restore of a cut version said: $(cat err.txt)"
  grep -q "устройств" err.txt && fail "restore of a cut version told a device error: $(cat err.txt)"
  [ "$(sha256sum <"$journal")" = "$before" ] || fail "restore of a cut version changed the journal"
  rm -f "$damaged"
fi

# Unix links named as conflict copies beside the journal, to a file and a
# folder outside its folder and to nothing: under Wine, deleting one by its
# Windows name would delete its target. `merge` says each one is a link,
# merges and deletes none, and every target stays as it was. A link in the
# history under an older version's name is not compressed (which would remove
# it) by the compaction after a save.
mkdir -p outside/folder
cp "$journal" outside/copy.dat
cp "$journal" outside/version.dat
echo inside >outside/folder/inside
stem="Журнал ремонтов.sync-conflict-20261222-1015"
ln -s "$PWD/outside/copy.dat" "${stem}01-SITEB77.dat"
ln -s "$PWD/outside/folder" "${stem}02-SITEB77.dat"
ln -s "$PWD/outside/none" "${stem}03-SITEB77.dat"
ln -s "$PWD/outside/version.dat" "$journal.history/$journal.2020-01-01_10-00-00"
cp "$journal" before.dat
run 2 merge "$journal"
[ "$(grep -c "это ссылка на другой файл, она не тронута" err.txt)" -eq 2 ] ||
  fail "merge of links said: $(cat out.txt err.txt)"
printf '1;Сканер;гудит;Петров;\r\n' >last.csv
# The import ends with the compaction.
run 0 import last.csv "$journal"
for link in "${stem}01-SITEB77.dat" "${stem}02-SITEB77.dat" "${stem}03-SITEB77.dat" \
            "$journal.history/$journal.2020-01-01_10-00-00"; do
  [ -L "$link" ] || fail "$link is no longer a link"
done
[ -e "$journal.history/$journal.2020-01-01_10-00-00.gz" ] && fail "a link was compressed"
cmp -s outside/copy.dat before.dat || fail "the file a conflict copy's link points to changed"
cmp -s outside/version.dat before.dat || fail "the file a version's link points to changed"
[ "$(cat outside/folder/inside)" = inside ] || fail "the folder a link points to changed"
[ -e outside/none ] && fail "a dangling link's target was made"

[ "$failures" -eq 0 ] && echo "vardek-tool.exe: all runs as expected"
[ "$failures" -eq 0 ]
