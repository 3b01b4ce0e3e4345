#!/usr/bin/env bash
# Merges the output of one benchmark run natively and in the 32-bit build into
# one text: the native run's lines in order, each of its tables joined with the
# 32-bit run's table of the same place by the first column. A column that
# describes the case (centred, ":---:") stays one column where both runs have
# the same cells; every other becomes two, "<name> native" and "<name> 32-bit",
# side by side, unless the 32-bit run has only "-" in it (a figure it cannot
# take). Lines of the 32-bit run
# that the native run does not have follow at the end, marked "32-bit:".
#
#   bench/merge_tables.sh <native output> <32-bit output>
set -euo pipefail

awk '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
# Splits a table line "| a | b |" into cells[1..n]; returns n.
function cells_of(line, cells,    parts, n, k) {
  n = split(line, parts, "|")
  for (k = 2; k < n; k++) cells[k - 1] = trim(parts[k])
  return n - 2
}
{ sub(/\r$/, "") }
FNR == 1 { file++ ; tables[file] = 0; intable = 0 }
file == 1 { line[++lines] = $0 }
/^\|/ {
  if (!intable) { t = ++tables[file]; rows[file, t] = 0; intable = 1 }
  r = ++rows[file, t]
  n = cells_of($0, c)
  width[file, t] = n
  for (k = 1; k <= n; k++) cell[file, t, r, k] = c[k]
  if (file == 1) line_table[lines] = t
  next
}
{ intable = 0 }
file == 2 && $0 != "" { other[++others] = $0 }
file == 1 && $0 != "" { seen[$0] = 1 }

function merge(t,    nA, ra, rb, k, key, same, none, common, out, sep, row) {
  nA = width[1, t]
  # Rows from 3 on are data; row 1 is the header, row 2 the alignment.
  for (rb = 3; rb <= rows[2, t]; rb++) rowB[cell[2, t, rb, 1]] = rb
  for (k = 2; k <= nA; k++) {
    same[k] = cell[1, t, 2, k] ~ /^:-+:$/; common = 0
    for (ra = 3; ra <= rows[1, t]; ra++) {
      key = cell[1, t, ra, 1]
      if (!(key in rowB)) continue
      common = 1
      if (cell[1, t, ra, k] != cell[2, t, rowB[key], k]) same[k] = 0
    }
    if (!common) same[k] = 0
    none[k] = rows[2, t] >= 3
    for (rb = 3; rb <= rows[2, t]; rb++) if (cell[2, t, rb, k] != "-") none[k] = 0
  }
  out = "| " cell[1, t, 1, 1]; sep = "|" cell[1, t, 2, 1]
  for (k = 2; k <= nA; k++) {
    if (same[k]) {
      out = out " | " cell[1, t, 1, k]; sep = sep "|" cell[1, t, 2, k]
    } else if (none[k]) {
      out = out " | " cell[1, t, 1, k] " native"; sep = sep "|" cell[1, t, 2, k]
    } else {
      out = out " | " cell[1, t, 1, k] " native | " cell[1, t, 1, k] " 32-bit"
      sep = sep "|" cell[1, t, 2, k] "|" cell[1, t, 2, k]
    }
  }
  print out " |"; print sep "|"
  for (ra = 3; ra <= rows[1, t]; ra++) {
    key = cell[1, t, ra, 1]; row = "| " key
    for (k = 2; k <= nA; k++) {
      row = row " | " cell[1, t, ra, k]
      if (!same[k] && !none[k]) row = row " | " ((key in rowB) ? cell[2, t, rowB[key], k] : "-")
    }
    print row " |"
    done[key] = 1
  }
  for (rb = 3; rb <= rows[2, t]; rb++) {
    key = cell[2, t, rb, 1]
    if (key in done) continue
    row = "| " key
    for (k = 2; k <= nA; k++) {
      if (same[k]) row = row " | " cell[2, t, rb, k]
      else if (none[k]) row = row " | -"
      else row = row " | - | " cell[2, t, rb, k]
    }
    print row " |"
  }
  for (key in rowB) delete rowB[key]
  for (key in done) delete done[key]
}

END {
  for (i = 1; i <= lines; i++) {
    if (i in line_table) {
      if (!((i - 1) in line_table) || line_table[i - 1] != line_table[i]) merge(line_table[i])
      continue
    }
    print line[i]
  }
  n = 0
  for (i = 1; i <= others; i++) if (!(other[i] in seen)) { if (!n++) print ""; print "32-bit: " other[i] }
}
' "$1" "$2"
