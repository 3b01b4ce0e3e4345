#!/usr/bin/env bash
# Vardek.exe stands alone: GUI subsystem, large-address-aware, and imports
# only system DLLs (the C and C++ runtimes are linked in statically), and
# none of their optional functions.
set -u
exe="$1"
objdump="${2:-i686-w64-mingw32-objdump}"
headers="$("$objdump" -p "$exe")" || { echo "cannot read $exe"; exit 1; }
rc=0
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "not a GUI program"; rc=1; }
characteristics=$(awk '/^Characteristics/ {print $2; exit}' <<<"$headers")
(( (characteristics & 0x20) != 0 )) || { echo "not large-address-aware"; rc=1; }
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|VERSION|OLEAUT32|msvcrt|ADVAPI32|SHELL32)\.dll$'
while read -r dll; do
  grep -qiE "$allowed" <<<"$dll" || { echo "imports $dll"; rc=1; }
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")
# Resolved at run time, so that a COMCTL32.DLL without it (before 4.70) can
# still start the program.
if grep -q 'InitCommonControlsEx' <<<"$headers"; then
  echo "imports InitCommonControlsEx"; rc=1
fi
exit $rc
