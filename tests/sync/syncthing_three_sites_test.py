#!/usr/bin/python3
"""Three workshops on one journal through three real Syncthing instances.

The sites are a full Mesh of three (syncthing_mesh.py), each running the
program (journal_edit: the program's whole sequence without its window, which
merges at start what it finds) and vardek-tool. The test keeps the model of
the journal (journal_model.py) and applies every site's changes to it; after
each scenario every site must hold exactly the model's records, no conflict
copy, no rescue file, and no temporary file in the global index.

Scenarios, one after the other on one journal:
  apart      rounds where all three sites change while apart (an add, an edit,
             a delete each; once with a record edited at two sites, one deleted
             at two, and one edited at all three in a field each), then meet;
             merged by vardek-tool merge JOURNAL at one site, then by the
             program started at every site at once;
  live       rounds where all three sites save within about a second while
             connected, each program merging at start what has arrived; then
             every site's nightly vardek-tool merge at once;
  away       one site apart for several saves of its own while the other two
             work and merge together, then back; its program merges at start;
  dropped    all three change apart; the conflict copy holding one site's save
             is deleted before anything merges it, as an engine drops a save
             when it names two losing saves alike; that save must still arrive
             through the history.
A scenario that fails is reported with the model's difference, and the next
starts from what the sites then hold.

    syncthing_three_sites_test.py JOURNAL_EDIT VARDEK_TOOL GUIDE.md

Exit 0 when every scenario passed, 1 on a failure, 77 when syncthing is not
installed. Every wait is bounded; the instances are stopped at the end, also
on a failure.
"""
import sys

from journal_model import DIAGNOSIS, SURNAME, SYMPTOM, Model, Work
from syncthing_mesh import Failure, run_test

DEADLINE_S = 200  # the whole test
# A journal of some size: a round's removals (a delete and an edit's old text
# at each site, six at a site away for three saves) stay below what a merge
# removes unasked.
FIRST_RECORDS = 80
# Sessions of the live rounds start this far apart: all three within a second.
LIVE_GAP_S = 0.4
AWAY_SAVES = 3


def meet_and_settle(work, what):
    """Every site back with the others; waits until they agree, copies and all."""
    mesh = work.mesh
    mesh.together(mesh.sites)
    mesh.wait_settled(what)
    print("  conflict copies: %s" % work.copies())


def apart_round(work, overlap):
    """All three sites change the journal while apart; with `overlap`, one
    record is edited at two sites (both new texts stay), one deleted at two,
    and one edited at all three, each in a field of its own (one record with
    the three fields comes of it)."""
    mesh = work.mesh
    mesh.apart(mesh.sites)
    taken = set()
    a, b, c = mesh.sites
    shared = {}
    if overlap:
        both_edit, both_delete, joined = work.pick(3, taken)
        fields = work.model.field_edits(joined, [(a, SYMPTOM), (b, SURNAME), (c, DIAGNOSIS)])
        shared = {a: dict(edited=[both_edit]), b: dict(edited=[both_edit], deleted=[both_delete]),
                  c: dict(deleted=[both_delete])}
        for s in mesh.sites:
            shared[s]["ops"] = [fields[s]]
    work.programs_at_once([(s, work.changes(s, taken, **shared.get(s, {})))
                           for s in mesh.sites])
    meet_and_settle(work, "the three saves at every site")


def scenario_apart(work):
    """Two rounds apart: merged by one site's tool, then by every site's program."""
    a = work.mesh.sites[0]
    apart_round(work, overlap=True)
    work.merge(a)
    work.mesh.wait_settled("the merge of site A at every site")
    work.expect()
    apart_round(work, overlap=False)
    work.programs_at_once([(s, []) for s in work.mesh.sites])
    work.mesh.wait_settled("the programs' merges at every site")
    work.expect()


def live_round(work, sites, taken=None):
    """Each of `sites` saves a session, all within about a second."""
    taken = set() if taken is None else taken
    work.programs_at_once([(s, work.changes(s, taken, holders=sites)) for s in sites],
                          LIVE_GAP_S)


def scenario_live(work):
    """Two live rounds, each program merging at start what has arrived; then
    every site's nightly merge at once."""
    mesh = work.mesh
    for _ in range(2):
        live_round(work, mesh.sites)
        mesh.wait_settled("the live round at every site")
        print("  conflict copies: %s" % work.copies())
    work.merges_at_once(mesh.sites)
    mesh.wait_settled("every site's nightly merge")
    work.expect()


def scenario_away(work):
    """Site C saves several times apart while A and B work and merge together."""
    mesh = work.mesh
    a, b, c = mesh.sites
    mesh.apart([c])
    taken = set()
    for k in range(AWAY_SAVES):
        work.program(c, work.changes(c, taken, holders=[c]))
        if k == AWAY_SAVES - 1:
            break
        live_round(work, [a, b], taken)
        mesh.wait_settled("the round of sites A and B", group=[a, b])
        work.merge(a)
        mesh.wait_settled("site A's merge at site B", group=[a, b])
    mesh.together([c])
    mesh.wait_settled("site C back")
    print("  conflict copies: %s" % work.copies())
    work.program(c)
    mesh.wait_settled("site C's merge at every site")
    work.expect()


def scenario_dropped(work):
    """A round apart whose losing save's conflict copy goes before any merge."""
    mesh = work.mesh
    a, b, _ = mesh.sites
    mesh.apart(mesh.sites)
    taken = set()
    since = work.model.serial
    work.programs_at_once([(s, work.changes(s, taken)) for s in mesh.sites])
    meet_and_settle(work, "the three saves at every site")
    dropped, removed = work.drop_a_save(a, since)
    print("  the save of site %s dropped at site A: %s" % (dropped.upper(), removed))
    mesh.wait_settled("the dropped copy gone at every site")
    work.merge(b)
    mesh.wait_settled("site B's merge at every site")
    work.expect()


SCENARIOS = [("apart", scenario_apart), ("live", scenario_live), ("away", scenario_away),
             ("dropped", scenario_dropped)]


def three_sites(mesh):
    model = Model()
    work = Work(mesh, model, sys.argv[1], sys.argv[2])
    a = mesh.sites[0]
    work.program(a, [model.add(a) for _ in range(FIRST_RECORDS)])
    mesh.wait_settled("the first journal at every site")
    work.expect()
    print("mesh up, first journal everywhere: %.1f s" % mesh.clock.elapsed())
    results = []
    for name, scenario in SCENARIOS:
        t0 = mesh.clock.elapsed()
        print("scenario %s" % name)
        try:
            scenario(work)
            results.append((name, "PASS", mesh.clock.elapsed() - t0))
        except Failure as e:
            results.append((name, "FAIL", mesh.clock.elapsed() - t0))
            print("FAIL %s: %s" % (name, e), file=sys.stderr)
            print(mesh.describe(), file=sys.stderr)
            work.recover()
        print("scenario %s: %s in %.1f s" % results[-1])
    failed = [name for name, verdict, _ in results if verdict != "PASS"]
    print("%s in %.1f s: %s" % ("FAIL" if failed else "PASS", mesh.clock.elapsed(),
                                ", ".join("%s %s %.1f s" % r for r in results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(run_test(["a", "b", "c"], DEADLINE_S, sys.argv[3], three_sites))
