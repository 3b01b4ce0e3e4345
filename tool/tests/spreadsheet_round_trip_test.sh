#!/usr/bin/env bash
# The round trip through a real spreadsheet, as an office does it: export the
# journal, open the table in headless LibreOffice Calc, change a cell, save it
# as a Windows-1251 table (what a Russian-locale spreadsheet writes) and as a
# UTF-8 one, import each back. Opened with every column as text, the journal
# comes back with exactly that one change; opened as by a double-click, the
# spreadsheet turns values into others, and the import's dry run sums them up
# by kind, lists them and changes nothing. Then a table as an office keeps it:
# made in Calc, given as a workbook (refused, saying how to save it as CSV),
# saved as CSV and brought in with its «№» column, its own column and its
# empty row.
#
#   spreadsheet_round_trip_test.sh path/to/vardek-tool
set -uo pipefail

tool="$(realpath "$1")"
# shellcheck source=script_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_test_lib.sh"

if ! command -v soffice >/dev/null; then
  echo "FAIL: soffice not found (Debian's libreoffice-calc-nogui; ./make.sh test installs it)" >&2
  exit 1
fi

# A profile of this run's own, so that parallel runs do not share one; every
# call bounded in time.
calc() {
  timeout 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
    --nolockcheck "$@" >>soffice.log 2>&1 || fail "soffice $* failed: $(cat soffice.log)"
}

# run EXPECTED_RC ARGS...: runs the tool; stdout in out.txt, stderr in err.txt.
run() {
  local want="$1"
  shift
  expect_rc "$want" "$tool" "$@"
}

# The journal: values a spreadsheet likes to convert, a multi-line diagnosis
# with quotes, a ';' inside a cell.
printf '%s\r\n' 'Номер;Устройство;Признак;Фамилия;Диагноз' \
  '1;Принтер HP;"не печатает; мнёт";Сидоров;"Замена ролика' 'Проверка ""ок"""' \
  '2;"Монитор 19""";0123;Иванов;1/2' \
  '3;Сканер;1e5;Петров;50%' \
  '4;ИБП;12:30;Кузнецов;"=СУММ(1;2)"' \
  '5;Роутер;123456789012345678;Орлов;' >start.csv
run 0 import start.csv J.DAT
cp J.DAT original.dat
run 0 export J.DAT t.csv
# What the round trip must give: the journal with one surname changed.
sed 's/Сидоров/Смирнов/' start.csv >want.csv
run 0 import want.csv want.dat
[ "$failures" -eq 0 ] || exit 1

# Opened with every column as text (column type 2), UTF-8 (76), ';' (59).
calc --infilter="CSV:59,34,76,1,1/2/2/2/3/2/4/2/5/2" --convert-to fods --outdir text t.csv
# The cell changed in the document, as a user types it.
sed -i 's/Сидоров/Смирнов/' text/t.fods
grep -q Смирнов text/t.fods || fail "the opened table does not hold the surname"
calc --convert-to 'csv:Text - txt - csv (StarCalc):59,34,34,1' --outdir cp1251 text/t.fods
calc --convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1' --outdir utf8 text/t.fods

check_import() {  # TABLE ENCODING-LINE
  cp original.dat J.DAT
  rm -rf J.DAT.history
  run 0 import --dry-run "$1" J.DAT
  cmp -s J.DAT original.dat || fail "the dry run of $1 changed the journal"
  grep -q "Фамилия: «Сидоров» → «Смирнов»" out.txt || fail "dry run of $1 listed: $(cat out.txt)"
  run 0 import "$1" J.DAT
  grep -q "$2" out.txt || fail "import of $1 said: $(cat out.txt)"
  grep -q "изменено записей: 1, удалено: 0, новых: 0" out.txt || fail "import of $1 said: $(cat out.txt)"
  cmp -s J.DAT want.dat || fail "the journal imported from $1 is not the original with one surname changed: $(cat out.txt)"
}
check_import cp1251/t.csv "кодировка Windows-1251 (текст не в UTF-8)"
check_import utf8/t.csv "кодировка UTF-8"

# Opened as by a double-click: standard columns. The spreadsheet turns 0123
# into 123 and more; the dry run shows it before anything lands.
calc --infilter="CSV:59,34,76,1" --convert-to fods --outdir standard t.csv
sed -i 's/Сидоров/Смирнов/' standard/t.fods
calc --convert-to 'csv:Text - txt - csv (StarCalc):59,34,34,1' --outdir converted standard/t.fods
cp original.dat J.DAT
run 0 import --dry-run converted/t.csv J.DAT
grep -q "Признак: «0123» → «123»" out.txt || fail "the dry run does not show 0123 → 123: $(cat out.txt)"
cmp -s J.DAT original.dat || fail "the dry run of the converted table changed the journal"
# A summary first: the fields changed and what the spreadsheet did to the
# cells, by kind, each with an example; then the changes; the whole list in
# the file it names, beside the table.
summary_line() { grep -n -m1 -F "$1" out.txt | cut -d: -f1; }
zeros="$(summary_line "отброшены нули в начале — 1, например «0123» → «123»")"
first="$(summary_line "запись ")"
[ -n "$zeros" ] && [ -n "$first" ] && [ "$zeros" -lt "$first" ] ||
  fail "the dry run does not sum up the lost zeros before its list: $(cat out.txt)"
for kind in "Изменено записей по полям: Признак — 4" "стало датой" "число записано иначе" \
  "время записано иначе" "формула заменена её значением" "Фамилия: «Сидоров» → «Смирнов»"; do
  grep -q -F "$kind" out.txt || fail "the dry run does not say «$kind»: $(cat out.txt)"
done
grep -q -F "весь список — в файле converted/t.csv.changes.txt" out.txt ||
  fail "the dry run names no list file: $(cat out.txt)"
grep -q -F "Признак: «0123» → «123»" converted/t.csv.changes.txt ||
  fail "the list file lacks 0123 → 123: $(cat converted/t.csv.changes.txt)"

# The office's table: «№» over the numbers, a column of its own, a diagnosis
# of three lines, an empty row; kept in Calc as a workbook of each kind.
printf '%s\r\n' '№;Устройство;Признак;Фамилия;Диагноз;Стоимость' \
  '1;Плоттер;не тянет бумагу;Орлов;"Чистка' 'замена ролика' 'проверка";500' '' \
  '2;Факс;молчит;Зайцев;;300' >office.csv
calc --infilter="CSV:59,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2" --convert-to ods --outdir books office.csv
calc --convert-to xlsx --outdir books books/office.ods
calc --convert-to xls --outdir books books/office.ods
for book in "office.ods:книга LibreOffice Calc (.ods)" "office.xlsx:книга Excel (.xlsx)" \
  "office.xls:книга Excel 97–2003 (.xls)"; do
  file="books/${book%%:*}"
  cp original.dat J.DAT
  run 2 import "$file" J.DAT
  grep -q "$file — ${book#*:}, а импорт читает таблицу" err.txt || fail "import of $file said: $(cat err.txt)"
  grep -q "«Тип файла» — «Текст CSV (.csv)»" err.txt || fail "import of $file said: $(cat err.txt)"
  cmp -s J.DAT original.dat || fail "the refused workbook $file changed the journal"
done
# Saved as CSV from the workbook, as that says: the empty row stays a row of
# separators, the diagnosis one cell.
calc --convert-to 'csv:Text - txt - csv (StarCalc):59,34,34,1' --outdir saved books/office.xlsx
cp original.dat J.DAT
rm -rf J.DAT.history
run 0 import --dry-run saved/office.csv J.DAT
for said in "строка 1: столбец не из журнала пропущен: «Стоимость» (столбец F)" \
  "пустых строк пропущено: 1 (строка 3)" \
  "строка 2 таблицы — новая запись: Устройство «Плоттер», Признак «не тянет бумагу», Фамилия «Орлов», Диагноз «Чистка" \
  "строка 4 таблицы — новая запись: Устройство «Факс», Признак «молчит», Фамилия «Зайцев»"; do
  grep -qF "$said" out.txt || fail "the dry run of the office's table does not say «$said»: $(cat out.txt)"
done
cmp -s J.DAT original.dat || fail "the dry run of the office's table changed the journal"
run 0 import saved/office.csv J.DAT
grep -q "новых записей: 2" out.txt || fail "import of the office's table said: $(cat out.txt)"
run 0 export J.DAT office_export.csv
grep -q '^[0-9]*;Плоттер;не тянет бумагу;Орлов;"Чистка' office_export.csv ||
  fail "the journal lacks the office's rows: $(cat office_export.csv)"

[ "$failures" -eq 0 ] && echo "spreadsheet round trip: all as expected"
[ "$failures" -eq 0 ]
