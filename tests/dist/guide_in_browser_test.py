#!/usr/bin/python3
"""The package's guide page in a real browser.

    guide_in_browser_test.py <outdir> <package command ...>

Makes the package with the packaging command of the dist target, takes
guide.html out of it as a user would find it, opens it from the disk in
headless Chromium and checks: the page loaded nothing from anywhere else,
every picture decoded, every link within the page leads to a heading of the
page. A screenshot of the top goes to <outdir>/guide_page.png. Exit code 77
(skipped) when the browser is not installed.
"""

import os
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77
WAIT_S = 60

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
try:
    from browser import headless_chromium
except ImportError as e:
    print("skipped: %s (packages chromium, chromium-driver, python3-selenium)" % e)
    sys.exit(SKIP)

CHECK = """
const images = Array.from(document.images);
const links = Array.from(document.querySelectorAll('a[href^="#"]'));
return {
  title: document.title,
  heading: document.querySelector('h1') ? document.querySelector('h1').textContent : '',
  images: images.length,
  broken: images.filter(i => !i.complete || i.naturalWidth === 0).map(i => i.alt),
  links: links.length,
  dangling: links.filter(a => !document.getElementById(
      decodeURIComponent(a.getAttribute('href').slice(1)))).map(a => a.textContent),
  fetched: performance.getEntriesByType('resource').map(r => r.name),
};
"""


def main():
    outdir, command = sys.argv[1], sys.argv[2:]
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver"]:
        if not os.path.exists(tool):
            print("skipped: no %s (packages chromium, chromium-driver)" % tool)
            return SKIP
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, "package.zip")
        subprocess.run(command + ["--out=" + package], check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(package) as z:
            name = next(n for n in z.namelist() if n.endswith("/guide.html"))
            page = z.extract(name, work)

        driver = headless_chromium(os.path.join(work, "chromium"), 1000, 1200, WAIT_S)
        try:
            driver.get("file://" + page)
            seen = driver.execute_script(CHECK)
            driver.save_screenshot(os.path.join(outdir, "guide_page.png"))
        finally:
            driver.quit()

    problems = []
    if "Vardek" not in seen["title"] or "Vardek" not in seen["heading"]:
        problems.append("title %r, heading %r" % (seen["title"], seen["heading"]))
    if seen["images"] == 0:
        problems.append("no picture")
    if seen["broken"]:
        problems.append("pictures not shown: %s" % ", ".join(seen["broken"]))
    if seen["links"] == 0:
        problems.append("no links within the page")
    if seen["dangling"]:
        problems.append("links lead nowhere: %s" % ", ".join(seen["dangling"]))
    if seen["fetched"]:
        problems.append("loaded from elsewhere: %s" % ", ".join(seen["fetched"]))
    if problems:
        print("FAILED: guide.html: " + "; ".join(problems))
        return 1
    print("guide.html in Chromium: %d pictures, %d links within the page, "
          "nothing loaded from elsewhere" % (seen["images"], seen["links"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
