"""Workshops on one journal through real Syncthing instances on this machine.

Each site has a Syncthing home, a journal folder and ports of its own, on
127.0.0.1 only (global and local discovery, relays, NAT traversal, usage
reporting and upgrades off), and every site knows every other: a full mesh.
The folder is set up as the user's guide says (the whole folder synced, the
history in it, maxConflicts -1, the guide's ignore line, the watcher on with a
delay of 1 s). Every command a site runs (the program, vardek-tool) names the
site's machine in VARDEK_MACHINE, as machines of their own would be named, so
that what the program keeps by its machine (session logs, the lineage of its
saves, its newest save) differs by site.

Every wait has a limit and all of them the test's deadline; the instances are
stopped when the Mesh is left, also on a failure (killed after 10 s).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

FOLDER = "vardek"
# The guide's ignore lines (docs/guide.md, its section on workshops through
# Syncthing), the folder settings it names and its words for the full mesh;
# check_guide finds each there.
STIGNORE = ["*.~*"]
GUIDE_SETUP = ["maxConflicts", "fsWatcherDelayS", "свяжите каждый компьютер с каждым"]
# The folder's watcher delay: 1 s as the guide advises; VARDEK_SYNC_WATCH_DELAY
# (seconds) measures another, e.g. Syncthing's default of 10.
WATCH_DELAY_S = os.environ.get("VARDEK_SYNC_WATCH_DELAY", "1")
CONFLICT_TAG = ".sync-conflict-"
# What names the machine natively, in place of the host name (core/env.h).
MACHINE_VARIABLE = "VARDEK_MACHINE"
# The sites' machines, named as a Russian workshop's computers may be: the
# first two differ only in letters outside ASCII, with as many bytes, which
# whatever the program makes of a machine's name must keep apart.
MACHINES = ["КАССА", "СКЛАД", "ЦЕХ-3"]
POLL_S = 0.1
# A pull that failed (a file changed at its site since the last scan, as
# history compaction at several sites does) is tried again after this, not
# Syncthing's 60 s: the time only, so that the test's waits stay short.
PULLER_PAUSE_S = "2"
# A settled mesh must look settled this long (one more poll of every site).
SETTLED_FOR_S = 0.3
# Lines of each instance's log a failure's report shows.
LOG_LINES = 12


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_guide(path):
    """Fails unless the guide shows every ignore line and setting used here."""
    with open(path, encoding="utf-8") as f:
        text = " ".join(f.read().split())  # words broken across lines
    missing = [s for s in STIGNORE + GUIDE_SETUP if s not in text]
    if missing:
        raise Failure("the guide does not show %s" % ", ".join(missing))


class Clock:
    """The test's deadline; every wait ends by it."""

    def __init__(self, deadline_s):
        self.start = time.monotonic()
        self.end = self.start + deadline_s

    def elapsed(self):
        return time.monotonic() - self.start

    def left(self, limit):
        left = min(limit, self.end - time.monotonic())
        if left <= 0:
            raise Failure("the test's deadline passed")
        return left

    def wait(self, what, check, limit):
        end = time.monotonic() + self.left(limit)
        while time.monotonic() < end:
            try:
                if check():
                    return
            except (OSError, ValueError, KeyError):
                pass  # an instance not up yet, a file being replaced
            time.sleep(POLL_S)
        raise Failure("timed out after %.0f s waiting for %s" % (limit, what))


class Site:
    def __init__(self, root, name, machine):
        self.name = name
        self.machine = machine
        self.home = os.path.join(root, name + "-home")
        self.folder = os.path.join(root, name)
        self.journal = os.path.join(self.folder, "BASE.DAT")
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.proc = None
        self.log = None
        os.makedirs(self.folder)
        subprocess.run(["syncthing", "generate", "--home", self.home, "--no-default-folder",
                        "--skip-port-probing"], check=True, capture_output=True, timeout=60)
        self.id = subprocess.run(["syncthing", "serve", "--home", self.home, "--device-id"],
                                 check=True, capture_output=True, text=True,
                                 timeout=60).stdout.strip()
        # Syncthing's short device id: what its conflict copies' names end in.
        self.short_id = self.id[:7]
        self.apikey = ET.parse(self.config()).getroot().find("gui/apikey").text

    def __repr__(self):
        return "site " + self.name

    def env(self):
        """The environment of a command run at this site."""
        return dict(os.environ, **{MACHINE_VARIABLE: self.machine})

    def config(self):
        return os.path.join(self.home, "config.xml")

    def new_ports(self):
        self.gui_port = free_port()
        self.listen_port = free_port()

    def log_tail(self, lines=3):
        try:
            with open(os.path.join(self.home, "log.txt"), encoding="utf-8", errors="replace") as f:
                return [line.rstrip() for line in f.readlines()[-lines:]]
        except OSError:
            return []

    def configure(self, peers, dials):
        """Knows every site of `peers` and shares the folder with them; dials
        those of `dials` (the others dial it: two sites dialling each other at
        once stall their hello exchange for 20 s)."""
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
        for peer in peers:
            dev = ET.SubElement(root, "device", id=peer.id, name=peer.name,
                                compression="metadata", introducer="false")
            # "dynamic" without discovery: no address to dial, the peer dials.
            ET.SubElement(dev, "address").text = ("tcp://127.0.0.1:%d" % peer.listen_port
                                                  if peer in dials else "dynamic")
        folder = ET.SubElement(root, "folder", id=FOLDER, label="Журнал", path=self.folder,
                               type="sendreceive", rescanIntervalS="3600",
                               fsWatcherEnabled="true", fsWatcherDelayS=WATCH_DELAY_S)
        for d in [self] + list(peers):
            ET.SubElement(folder, "device", id=d.id)
        ET.SubElement(folder, "maxConflicts").text = "-1"
        ET.SubElement(folder, "pullerPauseS").text = PULLER_PAUSE_S
        tree.write(self.config())
        with open(os.path.join(self.folder, ".stignore"), "w") as f:
            f.write("\n".join(STIGNORE) + "\n")

    def start(self):
        self.log = open(os.path.join(self.home, "log.txt"), "w")
        env = dict(os.environ, STNOUPGRADE="1", STNORESTART="1")
        self.proc = subprocess.Popen(
            ["syncthing", "serve", "--home", self.home, "--no-browser", "--no-restart",
             "--no-upgrade"], stdout=self.log, stderr=subprocess.STDOUT, env=env)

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

    def rest(self, method, path, body=None, timeout=5):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.gui_port, path), data=data,
                                     method=method, headers={"X-API-Key": self.apikey,
                                                             "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            body = r.read()
        return json.loads(body) if body.strip() else None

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

    def conflict_copies(self):
        """Every conflict copy in the folder, the history's included."""
        return sorted(n for n in self.files() if CONFLICT_TAG in n)

    def journal_bytes(self):
        with open(self.journal, "rb") as f:
            return f.read()

    def idle(self):
        s = self.rest("GET", "/rest/db/status?folder=" + FOLDER)
        return s["state"] == "idle" and s["needTotalItems"] == 0

    def connected(self, peer):
        return self.rest("GET", "/rest/system/connections")["connections"][peer.id]["connected"]

    def has_all_of(self, peer):
        """What this site knows of the peer's folder: nothing left to send it."""
        c = self.rest("GET", "/rest/db/completion?folder=%s&device=%s" % (FOLDER, peer.id))
        return c["completion"] == 100 and c["needItems"] == 0 and c["needDeletes"] == 0

    def pause(self, paused):
        """Pauses or resumes the folder here: paused, the site is apart from
        every other; its changes wait, as at a site without a connection."""
        self.rest("PATCH", "/rest/config/folders/" + FOLDER, {"paused": paused})

    def paused(self):
        return self.rest("GET", "/rest/config/folders/" + FOLDER)["paused"]

    def global_names(self):
        """Every name the folder's global index holds (what the mesh syncs)."""
        names = []

        def walk(prefix, tree):
            # Syncthing 1.19 answers a list of entries with children; older
            # ones a map of name to a map (folder) or a list (file).
            if isinstance(tree, dict):
                for name, sub in tree.items():
                    names.append(prefix + name)
                    if isinstance(sub, dict):
                        walk(prefix + name + "/", sub)
            else:
                for entry in tree or []:
                    names.append(prefix + entry["name"])
                    walk(prefix + entry["name"] + "/", entry.get("children"))
        walk("", self.rest("GET", "/rest/db/browse?folder=" + FOLDER))
        return names


class Mesh:
    """N sites, each knowing every other, started on entry and stopped on exit."""

    def __init__(self, root, names, clock):
        self.clock = clock
        assert len(names) <= len(MACHINES), "a machine name for every site"
        self.sites = [Site(root, n, m) for n, m in zip(names, MACHINES)]
        self.configure()

    # Tries at starting the mesh: a port another program took between
    # free_port() and the instance's listen (the suite runs many tests at
    # once) leaves a site that nobody reaches, and fresh ports mend it.
    START_TRIES = 2

    def __enter__(self):
        for attempt in range(1, self.START_TRIES + 1):
            try:
                self.start_all()
                return self
            except Failure as failure:
                self.stop()
                if attempt == self.START_TRIES:
                    raise
                print("%s; the sites' logs' last lines:" % failure)
                for s in self.sites:
                    print("  %s: %s" % (s, " | ".join(s.log_tail())))
                print("starting again on fresh ports")
                for s in self.sites:
                    s.new_ports()
                self.configure()
            except BaseException:
                self.stop()
                raise
        return self

    def configure(self):
        for s in self.sites:
            later = self.sites[self.sites.index(s) + 1:]
            s.configure([p for p in self.sites if p is not s], later)

    def start_all(self):
        # Each listening before a site that dials it starts: a first dial
        # that fails waits several seconds for the next.
        for s in reversed(self.sites):
            s.start()
            self.clock.wait("%s up" % s, s.idle, 30)
        self.clock.wait("every connection", lambda: self.connected(self.sites), 40)

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for s in self.sites:
            s.stop()

    @staticmethod
    def pairs(group):
        return [(s, p) for s in group for p in group if s is not p]

    def connected(self, group):
        return all(s.connected(p) for s, p in self.pairs(group))

    def apart(self, group):
        """Every site of `group` apart from every other site."""
        for s in group:
            s.pause(True)
        self.clock.wait("the folder paused at %s" % group, lambda: all(s.paused() for s in group),
                        10)

    def together(self, group):
        """The sites of `group` back with the others."""
        for s in group:
            s.pause(False)

    def settled(self, group):
        first = group[0].synced()
        return (all(s.synced() == first for s in group[1:]) and all(s.idle() for s in group) and
                self.connected(group) and all(s.has_all_of(p) for s, p in self.pairs(group)))

    def wait_settled(self, what, group=None, limit=60):
        """Waits until every site of `group` (all by default) holds the same
        synced files, each idle, connected to every other and with nothing left
        for it: twice, SETTLED_FOR_S apart. A site's own change is in it once
        the call that made it returned: until the others have it, its files
        differ."""
        group = group or self.sites

        def twice():
            if not self.settled(group):
                return False
            time.sleep(SETTLED_FOR_S)
            return self.settled(group)
        self.clock.wait(what, twice, limit)

    def run(self, site, cmd, limit=60):
        """(exit code, output) of `cmd` run at `site`."""
        return self.run_at_once([(site, cmd)], limit=limit)[0]

    def run_at_once(self, jobs, gap_s=0, limit=60):
        """Starts every (site, cmd) of `jobs`, `gap_s` apart, and waits for all;
        (exit code, output) of each."""
        procs = []
        out = []
        try:
            for k, (s, cmd) in enumerate(jobs):
                if k and gap_s:
                    time.sleep(gap_s)
                procs.append(subprocess.Popen(cmd, cwd=s.folder, env=s.env(),
                                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
            for p in procs:
                text, _ = p.communicate(timeout=self.clock.left(limit))
                out.append((p.returncode, text.decode("utf-8", "replace")))
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        return out

    def describe(self):
        """Each site's files and sizes and the end of its instance's log, for
        a failure's report."""
        lines = []
        for s in self.sites:
            lines.append("%s (%s, %s):" % (s, s.machine, s.short_id))
            for n, d in sorted(s.files().items()):
                lines.append("  %8d %s" % (len(d), n))
            with open(os.path.join(s.home, "log.txt"), errors="replace") as f:
                lines += ["  | " + line.rstrip() for line in f.readlines()[-LOG_LINES:]]
        return "\n".join(lines)


def run_test(names, deadline_s, guide, body):
    """A whole sync test: checks that the guide shows the setup, starts a Mesh
    of sites named `names` in a scratch folder and runs body(mesh), all within
    `deadline_s`. Returns the exit code: body's, 1 on a Failure (with each
    site's files and log), 77 when syncthing is not installed."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(encoding="utf-8", errors="backslashreplace")
    if shutil.which("syncthing") is None:
        print("syncthing is not installed", file=sys.stderr)
        return 77
    clock = Clock(deadline_s)
    root = tempfile.mkdtemp(prefix="vardek-sync-")
    mesh = None
    try:
        check_guide(guide)
        with Mesh(root, names, clock) as mesh:
            return body(mesh)
    except Failure as e:
        print("FAIL after %.1f s: %s" % (clock.elapsed(), e), file=sys.stderr)
        if mesh is not None:
            print(mesh.describe(), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
