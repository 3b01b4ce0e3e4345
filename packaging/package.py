#!/usr/bin/python3
"""Packs Vardek for Windows into one zip.

    package.py --version V --exe Vardek.exe --tool vardek-tool.exe
               --guide docs/guide.md --out Vardek-V-win32.zip

The zip holds one folder, Vardek-V/, with the program, the tool, the
guide as one HTML page (its pictures inside it, so it opens from the folder with
nothing installed) and SHA256SUMS.txt, the SHA-256 of every other file there.

The same inputs give the same bytes: entries in name order, every entry dated
SOURCE_DATE_EPOCH (the commit's time; 1980-01-01 when unset), fixed
attributes, no extra fields.

Runs with Debian's /usr/bin/python3 and python3-markdown.
"""

import argparse
import base64
import hashlib
import html
import os
import re
import sys
import time
import zipfile

GUIDE_NAME = "guide.html"
SUMS_NAME = "SHA256SUMS.txt"
# The oldest time a zip entry can carry.
ZIP_EPOCH = 315532800
# MS-DOS attributes: archive (a file), directory.
ATTR_FILE = 0x20
ATTR_DIR = 0x10

PAGE = """<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: Segoe UI, Tahoma, Arial, sans-serif; font-size: 16px; line-height: 1.5;
       max-width: 52em; margin: 0 auto; padding: 1em 1.5em 3em; color: #1a1a1a; background: #fff; }}
h1 {{ font-size: 1.8em; border-bottom: 2px solid #8888cc; padding-bottom: .2em; }}
h2 {{ font-size: 1.35em; margin-top: 2em; border-bottom: 1px solid #ccccee; }}
h3 {{ font-size: 1.1em; margin-top: 1.5em; }}
img {{ max-width: 100%; border: 1px solid #bbb; margin: .3em 0; }}
code {{ font-family: Consolas, "Courier New", monospace; background: #f0f0f6; padding: 0 .2em; }}
pre {{ background: #f0f0f6; padding: .6em .8em; overflow-x: auto; }}
pre code {{ background: none; padding: 0; }}
table {{ border-collapse: collapse; margin: .5em 0; }}
th, td {{ border: 1px solid #bbb; padding: .25em .6em; text-align: left; vertical-align: top; }}
th {{ background: #e8e8f6; }}
nav.toc {{ background: #f6f6fc; border: 1px solid #ddd; padding: .5em 1em; }}
nav.toc ul {{ margin: .2em 0; padding-left: 1.4em; }}
</style>
</head>
<body>
{heading}
{toc}
{body}
</body>
</html>
"""


def fail(message):
    sys.exit("package.py: " + message)


def guide_page(guide_path, version):
    """The guide's Markdown as one page; its pictures become data: addresses."""
    try:
        import markdown
        from markdown.extensions.toc import slugify_unicode
    except ImportError:
        fail("the Markdown module is missing: apt-get install python3-markdown "
             "(it is for /usr/bin/python3)")
    with open(guide_path, encoding="utf-8") as f:
        source = f.read()
    md = markdown.Markdown(
        extensions=["tables", "toc", "sane_lists", "fenced_code"],
        extension_configs={"toc": {"slugify": slugify_unicode, "toc_depth": "2-2"}})
    body = md.convert(source)
    folder = os.path.dirname(guide_path)

    def embed(match):
        name = html.unescape(match.group(2))
        if re.match(r"^[a-z]+:", name):
            fail(f"the guide shows a picture from outside the package: {name}")
        path = os.path.join(folder, name)
        if not name.endswith(".png") or not os.path.isfile(path):
            fail(f"the guide shows {name}, which is not a PNG beside it")
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        return f'{match.group(1)}"data:image/png;base64,{data}"'

    body = re.sub(r'(<img[^>]*\ssrc=)"([^"]*)"', embed, body)
    # Everything the page links to must be in it: an anchor, or an address on the web.
    for target in re.findall(r'\shref="([^"]*)"', body):
        if not (target.startswith("#") or re.match(r"^(https?|mailto):", target)):
            fail(f"the guide links to {target}, which is not in the package")
    title = f"Vardek {version}: руководство пользователя"
    # The contents of the sections, under the page's own heading.
    heading, rest = "", body
    if body.startswith("<h1"):
        end = body.index("</h1>") + len("</h1>")
        heading, rest = body[:end], body[end:]
    toc = f'<nav class="toc"><p><b>Содержание</b></p>\n{md.toc}</nav>' if md.toc_tokens else ""
    page = PAGE.format(title=html.escape(title), heading=heading, toc=toc, body=rest)
    return page.encode("utf-8")


def sha256_list(files):
    """sha256sum's format, CR LF line ends so that Notepad shows it too."""
    lines = [f"{hashlib.sha256(data).hexdigest()}  {name}\r\n"
             for name, data in sorted(files.items())]
    return "".join(lines).encode("ascii")


def write_zip(out_path, folder, files, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    tmp = out_path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        entry = zipfile.ZipInfo(folder + "/", date_time=stamp)
        entry.create_system = 0
        entry.external_attr = ATTR_DIR
        z.writestr(entry, b"")
        for name in sorted(files):
            entry = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            entry.create_system = 0
            entry.external_attr = ATTR_FILE
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, files[name], compresslevel=9)
    os.replace(tmp, out_path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe", required=True, help="Vardek.exe")
    parser.add_argument("--tool", required=True, help="vardek-tool.exe")
    parser.add_argument("--guide", required=True, help="the guide's Markdown, pictures beside it")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    epoch_text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if epoch_text and not epoch_text.isdigit():
        fail(f"SOURCE_DATE_EPOCH is not a number of seconds: {epoch_text!r}")
    epoch = int(epoch_text) if epoch_text else ZIP_EPOCH

    files = {"Vardek.exe": read(args.exe), "vardek-tool.exe": read(args.tool),
             GUIDE_NAME: guide_page(args.guide, args.version)}
    files[SUMS_NAME] = sha256_list(files)
    write_zip(args.out, f"Vardek-{args.version}", files, epoch)
    print(f"package: {args.out} ({', '.join(sorted(files))}; dated "
          f"{time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(max(epoch, ZIP_EPOCH)))})")


if __name__ == "__main__":
    main()
