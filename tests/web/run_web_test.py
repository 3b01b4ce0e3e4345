#!/usr/bin/python3
"""Vardek served to a web browser, as ./make.sh run does without a display.

    run_web_test.py <tools/run_web.sh> <Vardek.exe> <vardek_poke.exe> <outdir>

Runs the script in a copy of the Wine prefix (its own wineserver, so nothing
of the suite's shared desktop) on a copy of the sample journal, and opens the
address it prints in headless Chromium:

1. The page shows the main window. In the browser, all four boxes get new text
   typed at full speed, without a pause between keys: Latin and Russian
   letters in both cases, digits, every ASCII punctuation mark and №; each box
   then holds exactly what was typed. "Добавить" clicked in the browser adds
   the record.
2. The display is private: without the run's cookie no client gets in (as
   user nobody, when the test runs as root), there is no TCP listener, and
   the cookie file is the user's alone; with the cookie the window is there.
3. SIGTERM to the script's process group: the script ends the program's
   session, and BASE.DAT then holds the samples and the added record, byte for
   byte; the script says so, ends with 143 and leaves no process behind. The
   prefix ran with Windows-1251 as the ANSI code page (when ru_RU.UTF-8 is
   installed).

Then a second run, with a rescue and a recovered file of earlier runs beside
the journal:

4. The program ends from the page (Escape, «Выход» clicked) and by its close
   box: each time the script says BASE.DAT is unchanged and starts it again,
   the page (never reloaded) shows the main window again, and no English word
   is on the page at any moment. A rescue file that appears during the run is
   reported as written, the two old ones never.
5. A record added (a copy of the first sample), then Vardek killed: the
   script says the session's changes wait in its session log, starts it
   again, and that start puts them into BASE.DAT (the sample is there twice).
6. Ctrl+C (SIGINT to the process group, as a terminal sends it): exit 130,
   nothing left, and the page says in Russian that the run has ended and how
   to start it again.
Before that, the page of the first run, left open, says in Russian that its
address is of an earlier run, and the second run's address loads anew.

A program that fails at each start is not started again after a few tries
(the script ends with its exit code), and runs stopped by SIGTERM at moments
of their start end with 143 and leave nothing. No run prints Wine's device
noise or the shell's report of a killed job. Saves the browser's screenshots
as <outdir>/run_web.png, run_web_typed.png, run_web_stale.png,
run_web_restarted*.png and run_web_ended.png. Exit code 77 (skipped) when the
browser or the VNC packages are not installed.
"""
import io
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

SKIP = 77
WAIT_S = 60
# The script waits up to 60 s for the program to save before stopping it.
STOP_WAIT_S = 90
MAIN_BACKGROUND = (222, 222, 255)
# Seconds after the script's start at which a stop comes in.
STARTUP_STOPS = [0.3, 1.0, 2.5]
RECORD_SIZE = 1384
SAMPLE_RECORDS = 5
# The device of the first sample record (vardek_poke's), as stored.
SAMPLE_DEVICE = "Принтер лазерный".encode("cp1251")
# Field widths and box identifiers of the main window, in record order.
FIELDS = [("device", 109, 32), ("symptom", 101, 64), ("technician", 102, 32), ("diagnosis", 115, 1256)]
ADD_BUTTON = 123
EXIT_BUTTON = 2
COUNTER = 100
RUSSIAN = "ёйцукенгшщзхъфывапролджэячсмитьбю"
# What the record's boxes get, typed without pauses. The diagnosis has every
# character of the display's key map.
TYPED = {
    "device": 'картридж HP 12A. "Тонер"',
    "symptom": "Полосы; тонер №3 (50%) - Ёж, ёж! ~[x]",
    "technician": "Иванов И.И. / O'Neil",
    "diagnosis": "".join(map(chr, range(0x21, 0x7F))) + " " + RUSSIAN + RUSSIAN.upper() + " №",
}
# The physical key (DevTools' `code`) of each character: a US keyboard for
# ASCII, a Russian one for the Russian letters and №, as a browser reports them.
US_KEYS = {}
for lower, upper, code in zip("`1234567890-=[]\\;',./", '~!@#$%^&*()_+{}|:"<>?',
                              ["Backquote"] + ["Digit" + d for d in "1234567890"] +
                              ["Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
                               "Semicolon", "Quote", "Comma", "Period", "Slash"]):
    US_KEYS[lower] = (code, False)
    US_KEYS[upper] = (code, True)
for letter in "abcdefghijklmnopqrstuvwxyz":
    US_KEYS[letter] = ("Key" + letter.upper(), False)
    US_KEYS[letter.upper()] = ("Key" + letter.upper(), True)
US_KEYS[" "] = ("Space", False)
RUSSIAN_KEYS = dict(zip(RUSSIAN, ["Backquote"] + ["Key" + c for c in "QWERTYUIOP"] +
                        ["BracketLeft", "BracketRight"] + ["Key" + c for c in "ASDFGHJKL"] +
                        ["Semicolon", "Quote"] + ["Key" + c for c in "ZXCVBNM"] +
                        ["Comma", "Period"]))
KEYS = dict(US_KEYS)
for letter, code in RUSSIAN_KEYS.items():
    KEYS[letter] = (code, False)
    KEYS[letter.upper()] = (code, True)
KEYS["№"] = ("Digit3", True)
WINE_NOISE = "Read access denied for device"
# What bash prints of a job killed by a signal, in the locale of the script's end.
SHELL_JOB_REPORT = re.compile(r"(line|строка) \d+: +\d+ ")
# The Latin words the page may show: the program's name and its start command.
PAGE_LATIN = {"Vardek", "make", "sh", "run", "SSH"}
# Files of earlier runs beside the journal, which no report may name as new,
# and one the test writes while the program runs: in the order the shell lists
# them, the rescue files come before the recovered one, which byte order puts
# first.
OLD_LEFTOVERS = ["BASE.DAT.rescued-20250101-090000", "BASE.DAT.recovered-20250101-090000"]
NEW_LEFTOVER = "BASE.DAT.rescued-20250102-090000"


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
try:
    from PIL import Image
    from browser import headless_chromium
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

    def mark(self):
        """Where wait_line(since=...) starts looking: after the lines printed so far."""
        return len(self.lines)

    def wait_line(self, pattern, since=0):
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            for line in self.lines[since:]:
                m = re.search(pattern, line)
                if m:
                    return m
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.1)
        fail("the script printed no line matching %r" % pattern)

    def wait_exit(self, timeout=30):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            fail("the script did not end within %d s" % timeout)
        self.reader.join(10)
        return rc

    def output(self, since=0):
        return "".join(self.lines[since:])

    def program_pid(self):
        """The process id of the program the script runs (its Windows process)."""
        for entry in self.leftovers():
            pid, command = entry.split(" ", 1)
            if command.split(" ")[0].lower().endswith("vardek.exe"):
                return int(pid)
        fail("no Vardek process among the run's processes")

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
                self.proc.wait(STOP_WAIT_S)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
        # What the script started in sessions of their own, if it could not stop them.
        for entry in self.leftovers():
            try:
                os.kill(int(entry.split()[0]), signal.SIGKILL)
            except OSError:
                pass


class Session:
    """A running script: its display, the cookie, and Vardek driven through vardek_poke."""

    def __init__(self, run, env, poke_exe):
        self.run = run
        self.url = run.wait_line(r"(http://localhost:\d+/#password=\S+)").group(1)
        m = run.wait_line(r"DISPLAY=(:\d+) XAUTHORITY=(\S+)")
        self.display, self.xauthority = m.group(1), m.group(2)
        self.poke_env = dict(env, DISPLAY=self.display, XAUTHORITY=self.xauthority, LC_ALL="C.UTF-8")
        self.poke_exe = poke_exe
        if self.poke("wait-main")[0] != 0:
            fail("no main window on %s" % self.display)

    def poke(self, *args):
        try:
            done = subprocess.run(["wine", self.poke_exe] + list(args), env=self.poke_env,
                                  capture_output=True, timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            fail("vardek_poke %s did not return" % " ".join(args))
        return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "").strip()

    def rect(self, *args):
        return geometry(self.poke(*args)[1])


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


def key_event(driver, kind, key, code, vk=0, text=None):
    event = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk}
    if text is not None:
        event["text"] = text
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", event)


def press(driver, key, code, vk, modifiers=()):
    """A key that types nothing (End, Home), with modifiers held around it."""
    held = [{"Control": ("ControlLeft", 17), "Shift": ("ShiftLeft", 16)}[m] + (m,) for m in modifiers]
    for mcode, mvk, name in held:
        key_event(driver, "rawKeyDown", name, mcode, mvk)
    key_event(driver, "rawKeyDown", key, code, vk)
    key_event(driver, "keyUp", key, code, vk)
    for mcode, mvk, name in reversed(held):
        key_event(driver, "keyUp", name, mcode, mvk)


def type_text(driver, text):
    """Types `text` as a keyboard does, each key with Shift as its own key around it where
    the key needs it, and no pause anywhere."""
    for ch in text:
        code, shift = KEYS[ch]
        if shift:
            key_event(driver, "rawKeyDown", "Shift", "ShiftLeft", 16)
        key_event(driver, "keyDown", ch, code, text=ch)
        key_event(driver, "keyUp", ch, code)
        if shift:
            key_event(driver, "keyUp", "Shift", "ShiftLeft", 16)


def click(driver, canvas, box):
    x, y, w, h = box
    pointer = ActionBuilder(driver)
    pointer.pointer_action.move_to_location(int(canvas[0]) + x + w // 2, int(canvas[1]) + y + h // 2).click()
    pointer.perform()


def page_latin(driver):
    """The Latin words on the page (its visible text and its title) besides PAGE_LATIN."""
    text = driver.execute_script("return document.title + ' ' + document.body.innerText")
    return sorted(set(re.findall(r"[A-Za-z]+", text)) - PAGE_LATIN)


def wait_window_in_page(driver, session, name, english):
    """Waits for the main window in the page's picture, noting any English word seen on
    the page meanwhile in `english`; saves the screenshot as <name>; returns the canvas
    and the share of the window's place in its colour."""
    wx, wy, ww, wh = session.rect("rect", "main")
    canvas = None
    share = 0.0
    deadline = time.time() + WAIT_S
    while time.time() < deadline:
        english.update(page_latin(driver))
        canvas = driver.execute_script(
            "var c = document.querySelector('#screen canvas');"
            "if (!c || c.width < 100) return null;"
            "var r = c.getBoundingClientRect(); return [r.left, r.top, c.width, c.height];")
        if canvas:
            box = (int(canvas[0]) + wx, int(canvas[1]) + wy, ww, wh)
            share = share_of_background(driver.get_screenshot_as_png(), box)
            if share > 0.3:
                break
        time.sleep(0.2)
    driver.save_screenshot(name)
    print("screenshot: " + name, flush=True)
    return canvas, share


def open_page(driver, session, outdir):
    """Loads the page, waits for the main window in its picture; returns the canvas."""
    driver.get(session.url)
    # The page connects after it loads: wait for the window in the picture.
    english = set()
    canvas, share = wait_window_in_page(driver, session, os.path.join(outdir, "run_web.png"), english)
    png = driver.get_screenshot_as_png()
    if english:
        fail("the page shows English words: %s" % ", ".join(sorted(english)))
    if not canvas:
        fail("the page shows no remote screen")
    if canvas[2:] != [1024, 768]:
        fail("remote screen is %sx%s, not 1024x768" % tuple(canvas[2:]))
    if share <= 0.3:
        fail("the main window's background fills %.0f%% of its place on the page" % (share * 100))
    desktop = (int(canvas[0]) + 5, int(canvas[1]) + 5, 20, 20)
    if share_of_background(png, desktop) > 0:
        fail("the main window's colour is also outside the window")
    return canvas


def type_record(driver, session, canvas, outdir):
    """Replaces the text of each box by typing, checks each box, then clicks Add."""
    for name, box_id, _ in FIELDS:
        click(driver, canvas, session.rect("control-rect", str(box_id)))
        # Selects the record's text there, so that typing replaces it.
        press(driver, "End", "End", 35, ["Control"])
        press(driver, "Home", "Home", 36, ["Control", "Shift"])
        type_text(driver, TYPED[name])
    wrong = []
    for name, box_id, _ in FIELDS:
        if session.poke("wait-text", str(box_id), TYPED[name])[0] != 0:
            wrong.append("%s box: typed %r, shows %r" % (name, TYPED[name], session.poke("text", str(box_id))[1]))
    driver.save_screenshot(os.path.join(outdir, "run_web_typed.png"))
    if wrong:
        fail("typed text changed on its way (see run_web_typed.png):\n  " + "\n  ".join(wrong))
    click(driver, canvas, session.rect("control-rect", str(ADD_BUTTON)))
    if session.poke("wait-text", str(COUNTER), "%d / %d" % (SAMPLE_RECORDS + 1, SAMPLE_RECORDS + 1))[0] != 0:
        fail("no record added by clicking Добавить in the browser (the counter shows %r)" %
             session.poke("text", str(COUNTER))[1])


def typed_record():
    """The record the typed boxes make: each field in Windows-1251, padded with blanks."""
    return b"".join(TYPED[name].encode("cp1251").ljust(width, b" ") for name, _, width in FIELDS)


def check_private(session, problems):
    """Only this user, with the run's cookie, reaches the display."""
    listing = subprocess.run(["xwininfo", "-display", session.display, "-root", "-tree"],
                             env=dict(os.environ, XAUTHORITY=session.xauthority),
                             capture_output=True, text=True, timeout=WAIT_S)
    if "Vardek" not in listing.stdout:
        problems.append("with the cookie, xwininfo lists no Vardek window: " + listing.stderr.strip())
    if subprocess.run(["xwininfo", "-display", session.display, "-root"],
                      env=dict(os.environ, XAUTHORITY=os.devnull), capture_output=True,
                      timeout=WAIT_S).returncode == 0:
        problems.append("the display lets in a client without the cookie")
    tcp = socket.socket()
    tcp.settimeout(2)
    if tcp.connect_ex(("127.0.0.1", 6000 + int(session.display[1:]))) == 0:
        problems.append("the display listens on TCP port %d" % (6000 + int(session.display[1:])))
    tcp.close()
    if os.geteuid() != 0:
        print("skipped: the checks as another user (they need root for runuser)", flush=True)
        return
    # Another local user: with the cookie's path known (x11vnc's command line shows it).
    nobody_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XAUTHORITY": session.xauthority}
    for command, what in [(["xwininfo", "-display", session.display, "-root", "-tree"], "lists the windows"),
                          (["cat", session.xauthority], "reads the cookie")]:
        done = subprocess.run(["runuser", "-u", "nobody", "--"] + command, env=nobody_env,
                              capture_output=True, timeout=WAIT_S)
        if done.returncode == 0 or b"Vardek" in done.stdout:
            problems.append("user nobody %s: %s" % (what, done.stdout[:200]))


def check_saved(journal, run, problems):
    """BASE.DAT holds the samples and the typed record, and the script said it saved."""
    with open(os.path.join(journal, "BASE.DAT"), "rb") as f:
        data = f.read()
    records = [data[i:i + RECORD_SIZE] for i in range(0, len(data), RECORD_SIZE)]
    if typed_record() not in records or len(records) != SAMPLE_RECORDS + 1:
        problems.append("after SIGTERM, BASE.DAT has %d records (%d expected), the typed one %s" %
                        (len(records), SAMPLE_RECORDS + 1,
                         "among them" if typed_record() in records else "not among them"))
    if not re.search(r"saved: \S*BASE\.DAT, %d records \(%d before\)" % (SAMPLE_RECORDS + 1, SAMPLE_RECORDS),
                     run.output()):
        problems.append("the script did not say that BASE.DAT was saved")


def watch_page(driver, english, done):
    """Notes the page's English words in `english` every 0.1 s until done() holds."""
    deadline = time.time() + WAIT_S
    while not done():
        english.update(page_latin(driver))
        if time.time() > deadline:
            fail("waited %d s in vain (the script's output above)" % WAIT_S)
        time.sleep(0.1)


def check_restarts(driver, session, canvas, journal, outdir, problems):
    """Ends the program from the page and by its close box: each time the script says
    nothing was saved and starts it again, and the page shows it again, in Russian only.
    A rescue file written meanwhile is reported once, the old ones beside it never."""
    run = session.run
    with open(os.path.join(journal, NEW_LEFTOVER), "wb") as f:
        f.write(b" " * RECORD_SIZE)
    ways = [("Escape in the page", lambda: press(driver, "Escape", "Escape", 27)),
            ("«Выход» clicked in the page",
             lambda: click(driver, canvas, session.rect("control-rect", str(EXIT_BUTTON)))),
            ("the close box", lambda: session.poke("close"))]
    for i, (way, end) in enumerate(ways):
        since = run.mark()
        english = set()
        end()
        watch_page(driver, english, lambda: "starting it again" in run.output(since))
        if session.poke("wait-main")[0] != 0:
            fail("after %s, Vardek did not come back" % way)
        name = os.path.join(outdir, "run_web_restarted.png" if i == 0 else "run_web_restarted_%d.png" % i)
        _, share = wait_window_in_page(driver, session, name, english)
        if share <= 0.3:
            problems.append("after %s the page does not show the main window again (see %s)" % (way, name))
        if english:
            problems.append("after %s the page showed English words: %s" % (way, ", ".join(sorted(english))))
        if not re.search(r"BASE\.DAT is unchanged \(%d records\)" % (SAMPLE_RECORDS + 1), run.output(since)):
            problems.append("after %s the script did not say BASE.DAT is unchanged" % way)
    written = re.findall(r"also written: \S*/(BASE\.DAT\.\S+)", run.output())
    if written != [NEW_LEFTOVER]:
        problems.append("the script reported %s as written, not just %s" % (written, NEW_LEFTOVER))


def check_killed(session, journal, problems):
    """A record added, then the program killed: the script says where its changes wait, and
    the start after it puts them into BASE.DAT."""
    run = session.run
    since = run.mark()
    for _, box_id, _ in FIELDS:
        session.poke("type", str(box_id), "0")
    session.poke("click", str(ADD_BUTTON))
    if session.poke("wait-text", str(COUNTER), "%d / %d" % (SAMPLE_RECORDS + 2, SAMPLE_RECORDS + 2))[0] != 0:
        fail("no record added before the kill (the counter shows %r)" % session.poke("text", str(COUNTER))[1])
    os.kill(run.program_pid(), signal.SIGKILL)
    run.wait_line(r"starting it again", since)
    said = run.output(since)
    if not re.search(r"ended without its exit save: \S*BASE\.DAT holds %d records \(%d at the start\)" %
                     (SAMPLE_RECORDS + 1, SAMPLE_RECORDS + 1), said):
        problems.append("after the kill the script did not say Vardek ended without its exit save")
    if not re.search(r"changes, if any, wait in its session log \S*BASE\.DAT\.~session-\S+: the next start", said):
        problems.append("after the kill the script did not name the session log the changes wait in")
    if re.search(r"unchanged|saved:", said):
        problems.append("after the kill the script spoke of a save: " + said)
    # The next start brings the changes back and says so in a box.
    if session.poke("wait-dialog")[0] != 0 or session.poke("dialog-click", "1")[0] != 0:
        fail("the start after the kill showed no box about the changes it brought back")
    if session.poke("wait-text", str(COUNTER), "1 / %d" % (SAMPLE_RECORDS + 2))[0] != 0:
        problems.append("after the kill, the next start shows %r records, not the added one too" %
                        session.poke("text", str(COUNTER))[1])
    # The added record is the first sample's again: the journal holds it twice, in
    # whatever order the save put the records.
    with open(os.path.join(journal, "BASE.DAT"), "rb") as f:
        data = f.read()
    records = [data[i:i + RECORD_SIZE] for i in range(0, len(data), RECORD_SIZE)]
    twice = [r for r in set(records) if records.count(r) == 2]
    if len(records) != SAMPLE_RECORDS + 2 or len(twice) != 1 or not twice[0].startswith(SAMPLE_DEVICE):
        problems.append("after the kill and the next start, BASE.DAT has not got the added record "
                        "(%d records, %d of them twice)" % (len(records), len(twice)))


def check_page_says(driver, when, words, name, problems):
    """Waits for `words` in the page's text, which is Russian only; saves its screenshot."""
    english = set()
    deadline = time.time() + WAIT_S
    text = ""
    while words not in text and time.time() < deadline:
        english.update(page_latin(driver))
        text = driver.execute_script("return document.body.innerText")
        time.sleep(0.2)
    english.update(page_latin(driver))
    driver.save_screenshot(name)
    print("screenshot: %s\npage: %s" % (name, text), flush=True)
    if words not in text:
        problems.append("%s the page does not say %r: %r" % (when, words, text))
    if english:
        problems.append("%s the page showed English words: %s" % (when, ", ".join(sorted(english))))


def check_code_page(prefix, problems):
    """The prefix ran in the Russian locale: Windows-1251 is its ANSI code page."""
    if b"ru_RU.utf8" not in subprocess.run(["locale", "-a"], capture_output=True).stdout:
        print("skipped: the code page check (the locale ru_RU.UTF-8 is not installed)", flush=True)
        return
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        acp = re.findall(r'^"ACP"="(\d+)"', f.read(), re.M)
    if acp != ["1251"]:
        problems.append("the web session's ANSI code page is %s, not 1251" % acp)


def main():
    script, exe, poke_exe, outdir = map(os.path.abspath, sys.argv[1:5])
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/x11vnc", "/usr/bin/websockify",
                 "/usr/share/novnc/vnc.html", "/usr/bin/xwininfo"]:
        if not os.path.exists(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if "WINEPREFIX" not in os.environ:
        fail("no WINEPREFIX: run under ./make.sh test")
    os.makedirs(outdir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vardek-web-test.")
    runs = []
    driver = None
    problems = []
    try:
        prefix = os.path.join(work, "prefix")
        shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
        journal = os.path.join(work, "journal")
        os.mkdir(journal)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env["WINEPREFIX"] = prefix
        written = subprocess.run(["wine", poke_exe, "journal", journal], env=env, capture_output=True,
                                 timeout=WAIT_S).returncode
        # The script wants the prefix's server gone: it starts its own, on its display.
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=WAIT_S)
        if written != 0:
            fail("cannot write the sample journal")

        # Typing and a record added in the browser; the display's privacy; SIGTERM saves.
        run = Run(script, exe, env, journal)
        runs.append(run)
        session = Session(run, env, poke_exe)
        driver = headless_chromium(os.path.join(work, "chromium"), 1280, 1000, WAIT_S)
        canvas = open_page(driver, session, outdir)
        type_record(driver, session, canvas, outdir)
        check_private(session, problems)
        os.killpg(run.proc.pid, signal.SIGTERM)
        rc = run.wait_exit(STOP_WAIT_S)
        if rc != 143:
            fail("the script exited with %d on SIGTERM, not 143" % rc)
        run.wait_all_gone()
        check_saved(journal, run, problems)
        check_code_page(prefix, problems)

        # The program ends and comes back, in the same page; it is killed and its
        # changes come back; Ctrl+C in the terminal (SIGINT to the script's process
        # group) ends the run, and the page says so.
        for old in OLD_LEFTOVERS:
            with open(os.path.join(journal, old), "wb") as f:
                f.write(b" " * RECORD_SIZE)
        run = Run(script, exe, env, journal)
        runs.append(run)
        session = Session(run, env, poke_exe)
        # The page of the first run, still open, finds this one on its port: its
        # password does not fit, and it says so; the new address loads anew.
        check_page_says(driver, "with the address of an earlier run", "пароль больше не подходит",
                        os.path.join(outdir, "run_web_stale.png"), problems)
        canvas = open_page(driver, session, outdir)
        check_restarts(driver, session, canvas, journal, outdir, problems)
        check_killed(session, journal, problems)
        since = run.mark()
        os.killpg(run.proc.pid, signal.SIGINT)
        rc = run.wait_exit(STOP_WAIT_S)
        if rc != 130:
            fail("the script exited with %d on Ctrl+C, not 130" % rc)
        run.wait_all_gone()
        if not re.search(r"saved: \S*BASE\.DAT, %d records \(%d before\)" % (SAMPLE_RECORDS + 2, SAMPLE_RECORDS + 1),
                         run.output(since)):
            problems.append("after Ctrl+C the script did not say the start saved the killed session's changes")
        check_page_says(driver, "after the run ended", "Чтобы запустить Vardek снова",
                        os.path.join(outdir, "run_web_ended.png"), problems)

        # A program that fails at each start is not started again after a few tries.
        run = Run(script, poke_exe, env, journal)
        runs.append(run)
        rc = run.wait_exit(STOP_WAIT_S)
        if rc != 1 or "not starting it again" not in run.output():
            fail("a program failing at each start (exit code 1) made the script end with %d" % rc)
        run.wait_all_gone()

        # SIGTERM at moments of the start: with the display, x11vnc, websockify or the
        # prefix's server just started, or before; nothing is left either way.
        for delay in STARTUP_STOPS:
            run = Run(script, exe, env, journal)
            runs.append(run)
            time.sleep(delay)
            os.killpg(run.proc.pid, signal.SIGTERM)
            rc = run.wait_exit(STOP_WAIT_S)
            if rc != 143:
                fail("the script exited with %d on SIGTERM %.1f s into its start, not 143" % (rc, delay))
            run.wait_all_gone()

        problems += ["a run printed Wine's noise: " + line.strip()
                     for r in runs for line in r.lines if WINE_NOISE in line]
        problems += ["a run printed the shell's report of a job: " + line.strip()
                     for r in runs for line in r.lines if SHELL_JOB_REPORT.search(line)]
        if problems:
            fail("\n  ".join(problems))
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
