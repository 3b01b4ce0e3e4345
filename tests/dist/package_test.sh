#!/usr/bin/env bash
# The Windows package, made by the packaging command that `./make.sh dist` runs,
# here over this tree's own build:
#   package_test.sh <vardek_poke.exe> <version> <package command ...>
# It makes the zip twice (same bytes), checks its entries and their dates,
# unpacks it, checks SHA256SUMS.txt against the files and the guide page for
# anything it would need from outside, and starts the unpacked Vardek.exe under
# Wine in a folder of its own: the main window appears, is closed, and an empty
# BASE.DAT is left in that folder; the packaged vardek-tool.exe checks that
# journal.
set -u
poke="$1"
version="$2"
shift 2
work="$(mktemp -d /tmp/vardek-dist.XXXXXX)"
trap 'rm -rf "$work"' EXIT
rc=0
failed() { echo "FAILED: $*"; rc=1; }

# A date that is not the zip format's earliest, with even seconds (its resolution).
export SOURCE_DATE_EPOCH=1700000000
"$@" --out "$work/a.zip" || { echo "packaging failed"; exit 1; }
"$@" --out "$work/b.zip" >/dev/null || { echo "packaging failed"; exit 1; }
cmp -s "$work/a.zip" "$work/b.zip" || failed "two packagings of the same files differ"

folder="Vardek-$version"
expected="$folder/ $folder/SHA256SUMS.txt $folder/Vardek.exe $folder/guide.html $folder/vardek-tool.exe"
/usr/bin/python3 - "$work/a.zip" "$SOURCE_DATE_EPOCH" "$expected" <<'PY' || rc=1
import sys, time, zipfile
path, epoch, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
with zipfile.ZipFile(path) as z:
    infos = z.infolist()
    names = [i.filename for i in infos]
    if names != sorted(expected):
        sys.exit(f"FAILED: entries {names}, expected {sorted(expected)}")
    stamp = time.gmtime(epoch)[:6]
    for i in infos:
        if i.date_time != stamp or i.extra:
            sys.exit(f"FAILED: {i.filename} dated {i.date_time} (expected {stamp}) extra {i.extra!r}")
PY

mkdir -p "$work/unpacked" "$work/journal"
unzip -q "$work/a.zip" -d "$work/unpacked" || failed "unzip"
dir="$work/unpacked/$folder"
(cd "$dir" && sha256sum --strict --quiet -c SHA256SUMS.txt) || failed "SHA256SUMS.txt does not match the files"
listed="$(cut -c67- "$dir/SHA256SUMS.txt" | tr -d '\r' | sort | tr '\n' ' ')"
present="$(cd "$dir" && ls | grep -vx SHA256SUMS.txt | sort | tr '\n' ' ')"
[ "$listed" = "$present" ] || failed "SHA256SUMS.txt lists [$listed], the folder holds [$present]"

# The page must open with nothing else: every picture inside it, every link an anchor in it.
/usr/bin/python3 - "$dir/guide.html" <<'PY' || rc=1
import base64, html.parser, sys
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.anchors, self.images, self.outside = set(), [], 0, []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a: self.ids.add(a["id"])
        if tag in ("script", "link", "iframe", "object", "embed"): self.outside.append(tag)
        if tag == "img":
            src = a.get("src", "")
            prefix = "data:image/png;base64,"
            if not src.startswith(prefix) or not base64.b64decode(src[len(prefix):]).startswith(b"\x89PNG"):
                self.outside.append("img " + src[:60])
            self.images += 1
        if tag == "a" and "href" in a:
            href = a["href"]
            if href.startswith("#"): self.anchors.append(href[1:])
            elif not href.startswith(("http://", "https://", "mailto:")): self.outside.append("a " + href)
page = Page()
with open(sys.argv[1], encoding="utf-8") as f:
    page.feed(f.read())
problems = page.outside + [f"#{a} has no target" for a in page.anchors if a not in page.ids]
if page.images == 0: problems.append("no picture")
if problems: sys.exit("FAILED: guide.html: " + "; ".join(problems))
PY

# The program from the package, started in a folder of its own, as by a double click there.
(cd "$work/journal" && exec wine "$dir/Vardek.exe" >/dev/null 2>&1) &
vardek=$!
if wine "$poke" wait-main >/dev/null; then
  wine "$poke" close >/dev/null || failed "the main window did not close"
else
  failed "no main window of the packaged Vardek.exe"
  kill "$vardek" 2>/dev/null
fi
wait "$vardek"
if [ ! -f "$work/journal/BASE.DAT" ] || [ -s "$work/journal/BASE.DAT" ]; then
  failed "no empty BASE.DAT in the folder the program was started in"
fi
[ ! -e "$dir/BASE.DAT" ] || failed "BASE.DAT was made beside the program instead"
# The packaged tool runs on its own too: the new, empty journal is sound.
(cd "$work/journal" && wine "$dir/vardek-tool.exe" check BASE.DAT >/dev/null) ||
  failed "the packaged vardek-tool.exe did not find the empty journal sound"
[ $rc -eq 0 ] && echo "package checked: $(cd "$dir" && ls | tr '\n' ' ')"
exit $rc
