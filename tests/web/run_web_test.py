#!/usr/bin/python3
"""Vardek served to a web browser, as ./make.sh run does without a display.

    run_web_test.py <tools/run_web.sh> <Vardek.exe> <vardek_poke.exe> <outdir>

Runs the script in a copy of the Wine prefix (its own wineserver, so nothing
of the suite's shared desktop), opens the address it prints in headless
Chromium, checks that the page shows the main window, clicks the device box
and types Latin and Russian text into it from the browser, and reads the box
back. Then ends the program and checks that the script ends and leaves no
process behind; runs the script once more and ends it by Ctrl+C (SIGINT to
its process group, as a terminal sends it). Saves the browser's screenshot as
<outdir>/run_web.png. Exit code 77 (skipped) when the browser or the VNC
packages are not installed.
"""
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

SKIP = 77
WAIT_S = 60
MAIN_BACKGROUND = (222, 222, 255)
DEVICE_BOX = 109
LATIN = "Monitor 17 "
# Typed as a Russian keyboard does: the key's place, the letter, held a moment.
RUSSIAN = "Принтер ёЁ"
RUSSIAN_KEYS = dict(zip("ёйцукенгшщзхъфывапролджэячсмитьбю",
                        ["Backquote"] + ["Key" + c for c in "QWERTYUIOP"] +
                        ["BracketLeft", "BracketRight"] + ["Key" + c for c in "ASDFGHJKL"] +
                        ["Semicolon", "Quote"] + ["Key" + c for c in "ZXCVBNM"] +
                        ["Comma", "Period"]))


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
try:
    from PIL import Image
    from browser import headless_chromium
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
except ImportError as e:
    print("skipped: %s (packages chromium, chromium-driver, python3-selenium, python3-pil)" % e)
    sys.exit(SKIP)


class Run:
    """One run of the script, in its own process group, its output collected."""

    def __init__(self, script, exe, env, cwd):
        self.token = uuid.uuid4().hex
        env = dict(env, VARDEK_WEB_TEST_RUN=self.token)
        self.lines = []
        self.proc = subprocess.Popen(["bash", script, exe], env=env, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            print("  | " + line.rstrip(), flush=True)
            self.lines.append(line)

    def wait_line(self, pattern):
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            for line in self.lines:
                m = re.search(pattern, line)
                if m:
                    return m
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.1)
        fail("the script printed no line matching %r" % pattern)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            fail("the script did not end within %d s" % timeout)

    def leftovers(self):
        """Processes that still carry this run's token in their environment."""
        found = []
        needle = ("VARDEK_WEB_TEST_RUN=" + self.token).encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if needle in f.read().split(b"\0"):
                        with open("/proc/%s/cmdline" % pid, "rb") as c:
                            found.append(pid + " " + c.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                continue
        return found

    def wait_all_gone(self):
        deadline = time.time() + 15
        while self.leftovers() and time.time() < deadline:
            time.sleep(0.2)
        left = self.leftovers()
        if left:
            fail("left running:\n  " + "\n  ".join(left))

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(15)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)


def geometry(text):
    m = re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", text.strip())
    if not m:
        fail("no geometry in %r" % text)
    w, h, x, y = map(int, m.groups())
    return x, y, w, h


def share_of_background(png, box):
    """Share of the pixels inside box (x, y, w, h, page pixels) in the main window's colour."""
    image = Image.open(io.BytesIO(png)).convert("RGB")
    x, y, w, h = box
    pixels = image.crop((x, y, x + w, y + h)).getdata()
    return sum(1 for p in pixels if p == MAIN_BACKGROUND) / max(1, w * h)


def type_russian(driver, text):
    for ch in text:
        small = ch.lower()
        shift = ch != small
        if shift:
            driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": "rawKeyDown", "key": "Shift", "code": "ShiftLeft",
                "windowsVirtualKeyCode": 16, "modifiers": 8})
        key = {"key": ch, "code": RUSSIAN_KEYS.get(small, ""), "modifiers": 8 if shift else 0}
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(key, type="keyDown", text=ch))
        time.sleep(0.08)
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(key, type="keyUp"))
        if shift:
            driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": "keyUp", "key": "Shift", "code": "ShiftLeft", "windowsVirtualKeyCode": 16})
        time.sleep(0.05)


def main():
    script, exe, poke_exe, outdir = map(os.path.abspath, sys.argv[1:5])
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/x11vnc", "/usr/bin/websockify",
                 "/usr/share/novnc/vnc.html"]:
        if not os.path.exists(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if "WINEPREFIX" not in os.environ:
        fail("no WINEPREFIX: run under ./make.sh test")
    work = tempfile.mkdtemp(prefix="vardek-web-test.")
    runs = []
    driver = None
    try:
        prefix = os.path.join(work, "prefix")
        shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
        journal = os.path.join(work, "journal")
        os.mkdir(journal)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["WINEPREFIX"] = prefix

        run = Run(script, exe, env, journal)
        runs.append(run)
        url = run.wait_line(r"(http://localhost:\d+/vnc\.html\S*)").group(1)
        display = run.wait_line(r"private display (:\d+)").group(1)
        poke_env = dict(env, DISPLAY=display, LC_ALL="C.UTF-8")

        def poke(*args):
            try:
                done = subprocess.run(["wine", poke_exe] + list(args), env=poke_env, capture_output=True,
                                      text=True, timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                fail("vardek_poke %s did not return" % " ".join(args))
            return done.returncode, done.stdout.replace("\r", "").strip()

        rc, _ = poke("wait-main")
        if rc != 0:
            fail("no main window on %s" % display)
        wx, wy, ww, wh = geometry(poke("rect", "main")[1])
        bx, by, bw, bh = geometry(poke("control-rect", str(DEVICE_BOX))[1])

        driver = headless_chromium(os.path.join(work, "chromium"), 1280, 1000, WAIT_S)
        driver.get(url)
        # The page connects after it loads: wait for the window in the picture.
        canvas = None
        share = 0.0
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            canvas = driver.execute_script(
                "var c = document.querySelector('#noVNC_container canvas');"
                "if (!c || c.width < 100) return null;"
                "var r = c.getBoundingClientRect(); return [r.left, r.top, c.width, c.height];")
            if canvas:
                box = (int(canvas[0]) + wx, int(canvas[1]) + wy, ww, wh)
                share = share_of_background(driver.get_screenshot_as_png(), box)
                if share > 0.3:
                    break
            time.sleep(0.5)
        png = driver.get_screenshot_as_png()
        os.makedirs(outdir, exist_ok=True)
        with open(os.path.join(outdir, "run_web.png"), "wb") as f:
            f.write(png)
        print("screenshot: " + os.path.join(outdir, "run_web.png"), flush=True)
        if not canvas:
            fail("the page shows no remote screen")
        if canvas[2:] != [1024, 768]:
            fail("remote screen is %sx%s, not 1024x768" % tuple(canvas[2:]))
        if share <= 0.3:
            fail("the main window's background fills %.0f%% of its place on the page" % (share * 100))
        desktop = (int(canvas[0]) + 5, int(canvas[1]) + 5, 20, 20)
        if share_of_background(png, desktop) > 0:
            fail("the main window's colour is also outside the window")

        # A click into the device box, then typing there.
        pointer = ActionBuilder(driver)
        pointer.pointer_action.move_to_location(int(canvas[0]) + bx + bw // 2,
                                                int(canvas[1]) + by + bh // 2).click()
        pointer.perform()
        time.sleep(0.5)
        ActionChains(driver).send_keys(LATIN).perform()
        type_russian(driver, RUSSIAN)
        rc, _ = poke("wait-text", str(DEVICE_BOX), LATIN + RUSSIAN)
        if rc != 0:
            driver.save_screenshot(os.path.join(outdir, "run_web_typed.png"))
            fail("the device box does not show %r (see run_web_typed.png)" % (LATIN + RUSSIAN))
        driver.save_screenshot(os.path.join(outdir, "run_web_typed.png"))

        # The program ends: so does everything the script started.
        if poke("close")[0] != 0:
            fail("Vardek did not end when closed")
        rc = run.wait_exit()
        if rc != 0:
            fail("the script exited with %d after the program ended normally" % rc)
        run.wait_all_gone()

        # Ctrl+C in the terminal: SIGINT to the script's process group.
        run = Run(script, exe, env, journal)
        runs.append(run)
        run.wait_line(r"http://localhost:\d+/")
        display = run.wait_line(r"private display (:\d+)").group(1)
        poke_env["DISPLAY"] = display
        if poke("wait-main")[0] != 0:
            fail("no main window on %s in the second run" % display)
        os.killpg(run.proc.pid, signal.SIGINT)
        rc = run.wait_exit()
        if rc != 130:
            fail("the script exited with %d on Ctrl+C, not 130" % rc)
        run.wait_all_gone()
        print("PASS", flush=True)
        return 0
    finally:
        if driver is not None:
            driver.quit()
        for run in runs:
            run.kill()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(work, "prefix")),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, lambda *_: fail("watchdog: the test took over 200 s"))
    signal.alarm(200)
    sys.exit(main())
