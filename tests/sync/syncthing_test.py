#!/usr/bin/python3
"""Two workshops on one journal through two real Syncthing instances.

Both instances run on this machine with homes and ports of their own, on
127.0.0.1 only (discovery, relays, NAT and usage reporting off), folder set up
as the user's guide says (maxConflicts -1, the guide's .stignore lines, the
history in the synced folder). Both sites change the journal while paused (an
add, an edit, a delete, and one record edited at both), resume; Syncthing
keeps one save and makes a conflict copy of the other; `vardek-tool merge
JOURNAL` at one site merges it. Both sites must end with the same journal,
holding every change, and no conflict copy, nor one of a history file (each
site's programs run as a machine of its own, as on two machines). Then the
time from a save at one site to the same bytes at the other is measured and
printed.

    syncthing_test.py JOURNAL_EDIT VARDEK_TOOL GUIDE.md

Exit 0 on success, 1 on a failure, 77 when syncthing is not installed. Every
wait is bounded; both instances are stopped at the end, also on a failure.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

FOLDER = "vardek"
# The guide's ignore lines (docs/guide.md, section on two workshops); the test
# checks that the guide still shows each of them.
STIGNORE = ["*.~*"]
DEADLINE_S = 150  # the whole test
# The folder's watcher delay: 1 s as the guide advises; VARDEK_SYNC_WATCH_DELAY
# (seconds) measures another, e.g. Syncthing's default of 10.
WATCH_DELAY_S = os.environ.get("VARDEK_SYNC_WATCH_DELAY", "1")


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Site:
    def __init__(self, root, name):
        self.name = name
        self.home = os.path.join(root, name + "-home")
        self.folder = os.path.join(root, name)
        self.journal = os.path.join(self.folder, "BASE.DAT")
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.proc = None
        self.log = None
        os.makedirs(self.folder)
        subprocess.run(["syncthing", "generate", "--home", self.home, "--no-default-folder",
                        "--skip-port-probing"], check=True, capture_output=True)
        self.id = subprocess.run(["syncthing", "serve", "--home", self.home, "--device-id"],
                                 check=True, capture_output=True, text=True).stdout.strip()
        self.apikey = ET.parse(self.config()).getroot().find("gui/apikey").text

    def config(self):
        return os.path.join(self.home, "config.xml")

    def configure(self, peer):
        tree = ET.parse(self.config())
        root = tree.getroot()
        root.find("gui/address").text = "127.0.0.1:%d" % self.gui_port
        opts = root.find("options")
        settings = {
            "listenAddress": "tcp://127.0.0.1:%d" % self.listen_port,
            "globalAnnounceServer": "", "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false", "relaysEnabled": "false", "natEnabled": "false",
            "urAccepted": "-1", "startBrowser": "false", "autoUpgradeIntervalH": "0",
            "crashReportingEnabled": "false", "stunServer": "",
            "reconnectionIntervalS": "1",
        }
        for key, value in settings.items():
            el = opts.find(key)
            if el is None:
                el = ET.SubElement(opts, key)
            el.text = value
        dev = ET.SubElement(root, "device", id=peer.id, name=peer.name, compression="metadata",
                            introducer="false")
        ET.SubElement(dev, "address").text = "tcp://127.0.0.1:%d" % peer.listen_port
        folder = ET.SubElement(root, "folder", id=FOLDER, label="Журнал", path=self.folder,
                               type="sendreceive", rescanIntervalS="3600",
                               fsWatcherEnabled="true", fsWatcherDelayS=WATCH_DELAY_S)
        for d in (self.id, peer.id):
            ET.SubElement(folder, "device", id=d)
        ET.SubElement(folder, "maxConflicts").text = "-1"
        tree.write(self.config())
        with open(os.path.join(self.folder, ".stignore"), "w") as f:
            f.write("\n".join(STIGNORE) + "\n")

    def start(self):
        self.log = open(os.path.join(self.home, "log.txt"), "w")
        env = dict(os.environ, STNOUPGRADE="1", STNORESTART="1")
        self.proc = subprocess.Popen(
            ["syncthing", "serve", "--home", self.home, "--no-browser", "--no-restart",
             "--no-upgrade"], stdout=self.log, stderr=subprocess.STDOUT, env=env)

    def rest(self, method, path, timeout=5):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.gui_port, path),
                                     method=method, headers={"X-API-Key": self.apikey})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            body = r.read()
        return json.loads(body) if body.strip() else None

    def stop(self):
        if self.proc is None:
            return
        try:
            self.rest("POST", "/rest/system/shutdown", timeout=2)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc = None
        self.log.close()

    def files(self):
        """Path -> bytes of every file in the folder, Syncthing's own left out."""
        out = {}
        for dirpath, dirnames, filenames in os.walk(self.folder):
            dirnames[:] = [d for d in dirnames if d != ".stfolder"]
            for n in filenames:
                if n == ".stignore" or n.startswith(".syncthing."):
                    continue
                p = os.path.join(dirpath, n)
                with open(p, "rb") as f:
                    out[os.path.relpath(p, self.folder)] = f.read()
        return out

    def synced(self):
        """files() less what the ignore list keeps at its own site."""
        return {n: d for n, d in self.files().items() if ".~" not in n}

    def idle(self):
        s = self.rest("GET", "/rest/db/status?folder=" + FOLDER)
        return s["state"] == "idle" and s["needTotalItems"] == 0


def wait(what, check, limit, start):
    end = min(time.monotonic() + limit, start + DEADLINE_S)
    while time.monotonic() < end:
        try:
            if check():
                return
        except (OSError, ValueError, KeyError):
            pass  # not up yet
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def run(cmd, machine=None):
    """Runs `cmd`; as the machine `machine` (VARDEK_MACHINE) when given."""
    env = dict(os.environ, VARDEK_MACHINE=machine) if machine else None
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60, env=env)
    if r.returncode != 0:
        raise Failure("%s exited %d: %s%s" % (cmd, r.returncode, r.stdout, r.stderr))
    return r.stdout


def devices(data):
    """Device fields of a journal's records, in file order."""
    out = []
    for k in range(0, len(data) - len(data) % 1384, 1384):
        out.append(data[k:k + 32].rstrip(b" \0").decode("cp1251"))
    return out


def main():
    if shutil.which("syncthing") is None:
        print("syncthing is not installed", file=sys.stderr)
        return 77
    edit, tool, guide = sys.argv[1:4]
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    for line in STIGNORE + ["maxConflicts"]:
        if line not in text:
            print("FAIL: the guide does not show " + line, file=sys.stderr)
            return 1
    start = time.monotonic()
    root = tempfile.mkdtemp(prefix="vardek-sync-")
    a, b = Site(root, "a"), Site(root, "b")
    try:
        a.configure(b)
        b.configure(a)
        a.start()
        b.start()
        both = lambda: a.idle() and b.idle()
        wait("both instances", both, 30, start)
        connected = lambda s, p: s.rest("GET", "/rest/system/connections")[
            "connections"][p.id]["connected"]
        wait("the connection", lambda: connected(a, b) and connected(b, a), 40, start)

        # The journal, as site A's program first saves it, arrives at site B.
        # Each site's programs as its own machine (both run on this one).
        machine = lambda s: "SITE" + s.name.upper()
        edit_at = lambda s, *ops: run([edit, s.journal] + list(ops), machine(s))
        edit_at(a, *["add:R%d" % k for k in range(4)])
        same = lambda: a.synced() == b.synced() and both()
        wait("the first journal at site B", same, 30, start)

        # Apart: each site works on its own.
        for s, p in ((a, b), (b, a)):
            s.rest("POST", "/rest/system/pause?device=" + p.id)
        wait("the pause", lambda: not connected(a, b) and not connected(b, a), 20, start)
        edit_at(a, "add:NEW-A", "edit:R2=R2-A", "edit:R1=R1-A")
        time.sleep(1.1)  # the two saves' history versions in different seconds
        edit_at(b, "delete:R3", "edit:R1=R1-B")
        # A save's temporary file that the ignore list must keep at its site.
        with open(a.journal + ".~saving-9", "wb") as f:
            f.write(b"half")
        for s in (a, b):
            s.rest("POST", "/rest/db/scan?folder=" + FOLDER, timeout=30)
        wait("the scans", both, 20, start)
        a.rest("POST", "/rest/system/resume?device=" + b.id)
        time.sleep(1)  # both dialling at once stalls the hello exchange
        b.rest("POST", "/rest/system/resume?device=" + a.id)
        conflict = lambda s: [n for n in s.files() if ".sync-conflict-" in n and "/" not in n]
        wait("the conflict copy at both sites",
             lambda: conflict(a) and a.synced() == b.synced() and both(), 60, start)
        print("conflict copy: %s" % conflict(a))

        # Site A's nightly task merges it.
        print(run([tool, "merge", a.journal], machine(a)))
        wait("the merged journal at both sites, no copy left",
             lambda: not conflict(a) and not conflict(b) and a.synced() == b.synced() and both(),
             40, start)
        got = sorted(devices(a.files()["BASE.DAT"]))
        want = sorted(["R0", "R1-A", "R1-B", "R2-A", "NEW-A"])
        if got != want:
            raise Failure("the journal holds %s, expected %s" % (got, want))
        # Each site's saves keep a save lock of their own (BASE.DAT.~lock).
        left = [n for n in b.files() if ".~" in n and not n.endswith(".~lock")]
        if left:
            raise Failure("site B received temporary files %s" % left)
        history = [n for n in b.files() if n.startswith("BASE.DAT.history")]
        if len(history) < 3:
            raise Failure("site B's history holds only %s" % history)
        # One writer for each file of the history (each machine's lineage and
        # saves, versions alike at every site): Syncthing never had to keep two.
        for s in (a, b):
            clashes = [n for n in s.files() if n.startswith("BASE.DAT.history/") and
                       ".sync-conflict-" in n]
            if clashes:
                raise Failure("site %s's history holds conflict copies %s" % (s.name, clashes))

        # The time from a save at one site to the same bytes at the other.
        times = []
        for k in range(3):
            t0 = time.monotonic()
            edit_at(a, "add:T%d" % k)
            saved = a.files()["BASE.DAT"]
            wait("save %d at site B" % k, lambda: b.files().get("BASE.DAT") == saved, 30, start)
            times.append(time.monotonic() - t0)
            wait("both idle", both, 20, start)
        print("save at one site to the same bytes at the other, watcher delay %s s: "
              "median %.2f s (%s)" % (WATCH_DELAY_S, statistics.median(times),
                                      ", ".join("%.2f" % t for t in times)))
        print("PASS in %.1f s" % (time.monotonic() - start))
        return 0
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        for s in (a, b):
            print("site %s: %s" % (s.name, sorted(s.files())), file=sys.stderr)
        return 1
    finally:
        for s in (a, b):
            s.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
