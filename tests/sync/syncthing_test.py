#!/usr/bin/python3
"""Two workshops on one journal through two real Syncthing instances.

The sites are a Mesh of two (syncthing_mesh.py: homes, ports and machine names of
their own, 127.0.0.1 only, the folder as the user's guide sets it up). Both
sites change the journal while apart (an add, an edit, a delete, and one record
edited at both), then meet again; Syncthing keeps one save and makes a conflict
copy of the other; `vardek-tool merge JOURNAL` at one site merges it. Both
sites must end with the model's records (journal_model.py), no conflict copy,
no temporary file synced. Then the time from a save at one site to the same
bytes at the other is measured and printed.

    syncthing_test.py JOURNAL_EDIT VARDEK_TOOL GUIDE.md

Exit 0 on success, 1 on a failure, 77 when syncthing is not installed. Every
wait is bounded; both instances are stopped at the end, also on a failure.
"""
import os
import statistics
import sys
import time

from journal_model import Model, Work
from syncthing_mesh import WATCH_DELAY_S, Failure, run_test

DEADLINE_S = 150  # the whole test


def two_sites(mesh):
    a, b = mesh.sites
    clock = mesh.clock
    model = Model()
    work = Work(mesh, model, sys.argv[1], sys.argv[2])

    # The journal, as site A's program first saves it, arrives at site B.
    work.program(a, [model.add(a) for _ in range(4)])
    mesh.wait_settled("the first journal at site B")
    work.expect()

    # Apart: each site works on its own; one record is edited at both.
    mesh.apart([a, b])
    taken = set()
    both = work.pick(1, taken)
    work.program(a, work.changes(a, taken, delete=0, edited=both))
    work.program(b, work.changes(b, taken, add=0, edit=0, edited=both))
    # A temporary file that the ignore list must keep at its site.
    with open(os.path.join(a.folder, "Temp.txt.~new-9"), "wb") as f:
        f.write(b"half")
    mesh.together([a, b])
    mesh.wait_settled("the conflict copy at both sites")
    print("conflict copies: %s" % work.copies())

    # Site A's nightly task merges it.
    work.merge(a)
    mesh.wait_settled("the merged journal at both sites")
    work.expect()
    history = [n for n in b.files() if n.startswith("BASE.DAT.history")]
    if len(history) < 3:
        raise Failure("site B's history holds only %s" % history)

    # The time from a save at one site to the same bytes at the other.
    times = []
    for k in range(3):
        t0 = time.monotonic()
        work.program(a, [model.add(a)])
        saved = a.journal_bytes()
        clock.wait("save %d at site B" % k, lambda: b.journal_bytes() == saved, 30)
        times.append(time.monotonic() - t0)
        mesh.wait_settled("both idle")
    work.expect()
    print("save at one site to the same bytes at the other, watcher delay %s s: "
          "median %.2f s (%s)" % (WATCH_DELAY_S, statistics.median(times),
                                  ", ".join("%.2f" % t for t in times)))
    print("PASS in %.1f s" % clock.elapsed())
    return 0


if __name__ == "__main__":
    sys.exit(run_test(["a", "b"], DEADLINE_S, sys.argv[3], two_sites))
