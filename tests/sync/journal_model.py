"""The journal the sites of a sync test should all end with, and their work.

Model keeps the expected multiset of records, each record's four texts
carrying a token of its own, so that every text in the journal is unique and a
record missing, extra or merged twice shows by its token. A site's changes
(add, edit, delete) are applied to the model as the three-way merge promises to
apply them: what a site removed (a deleted record, the old text of an edited
one) is gone once, if still there; what it added (a new record, the new text)
is there. Work runs the program (tests/sync/journal_edit: the program's whole
sequence without its window) and vardek-tool at a site of a Mesh
(syncthing_mesh.py) and checks every site against the model.
"""
import collections
import os
import random

from syncthing_mesh import CONFLICT_TAG, Failure

RECORD_SIZE = 1384
FIELD_WIDTHS = (32, 64, 32, 1256)  # device, symptom, surname, diagnosis
SYMPTOM, SURNAME, DIAGNOSIS = 1, 2, 3
BLANK = b" "
CODE_PAGE = "cp1251"
# Markers of files a save writes when it cannot put the records into BASE.DAT.
RESCUE_TAGS = (".rescued-", ".recovered-")

KINDS = ("Принтер", "Монитор", "Ноутбук", "Сканер", "ИБП", "Плоттер", "Копир")
SYMPTOMS = ("не включается", "полосы при печати", "нет изображения", "шумит", "не заряжается")
SURNAMES = ("Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов")
DIAGNOSES = ("Замена блока питания", "Чистка и смазка", "Замена матрицы", "Пайка разъёма")


class Record:
    def __init__(self, texts):
        self.texts = tuple(texts)
        self.bytes = b"".join(t.encode(CODE_PAGE).ljust(w, BLANK)
                              for t, w in zip(self.texts, FIELD_WIDTHS))
        assert len(self.bytes) == RECORD_SIZE, self.texts

    @classmethod
    def made(cls, token, serial):
        """A record whose every text carries `token`."""
        pick = lambda names: names[serial % len(names)]
        return cls(("%s %s" % (pick(KINDS), token), "%s, %s" % (pick(SYMPTOMS), token),
                    "%s %s" % (pick(SURNAMES), token),
                    "%s (%s).\r\nПроверено: работает, №%s" % (pick(DIAGNOSES), token, token)))

    @classmethod
    def read(cls, data):
        texts, at = [], 0
        for w in FIELD_WIDTHS:
            texts.append(data[at:at + w].rstrip(BLANK).decode(CODE_PAGE))
            at += w
        return cls(texts)

    @property
    def device(self):
        return self.texts[0]

    @property
    def token(self):
        return self.device.split()[-1]

    def arg(self):
        return b"\t".join(t.encode(CODE_PAGE) for t in self.texts)


def records_of(data):
    return collections.Counter(data[k:k + RECORD_SIZE]
                               for k in range(0, len(data) - len(data) % RECORD_SIZE, RECORD_SIZE))


class Model:
    def __init__(self, seed=1):
        self.expected = collections.Counter()  # record bytes -> how many
        self.serial = 0
        self.random = random.Random(seed)

    def new_record(self, site):
        """A record whose token is the site's name (one letter) and the serial."""
        self.serial += 1
        return Record.made("%s%d" % (site.name, self.serial), self.serial)

    def add(self, site):
        """An add at `site`: the operation for journal_edit."""
        r = self.new_record(site)
        self.expected[r.bytes] += 1
        return b"add:" + r.arg()

    def edit(self, site, old):
        new = self.new_record(site)
        self._remove(old)
        self.expected[new.bytes] += 1
        return b"edit:" + old.device.encode(CODE_PAGE) + b"=" + new.arg()

    def field_edits(self, old, edits):
        """Edits of `old` made at several sites apart, each of a field of its
        own ((site, field index) pairs): the operation of each site, by site.
        The merge promises one record with every site's field."""
        joined, ops = list(old.texts), {}
        for site, field in edits:
            texts = list(old.texts)
            texts[field] = joined[field] = self.new_record(site).texts[field]
            ops[site] = b"edit:" + old.device.encode(CODE_PAGE) + b"=" + Record(texts).arg()
        self._remove(old)
        self.expected[Record(joined).bytes] += 1
        return ops

    def delete(self, old):
        self._remove(old)
        return b"delete:" + old.device.encode(CODE_PAGE)

    def _remove(self, r):
        if self.expected[r.bytes] > 0:
            self.expected[r.bytes] -= 1
        self.expected += collections.Counter()  # drops counts of zero

    def pick(self, n, taken, among):
        """`n` records the model holds once, with a device no other record has,
        of those in `among` and none of `taken` (added to it), in a random
        order of the model's seed."""
        records = [Record.read(b) for b, k in sorted(self.expected.items())
                   if k == 1 and b in among]
        devices = collections.Counter(r.device for r in records)
        free = [r for r in records if devices[r.device] == 1 and r.bytes not in taken]
        if len(free) < n:
            raise Failure("the model has %d records to change, %d asked" % (len(free), n))
        chosen = self.random.sample(free, n)
        taken.update(r.bytes for r in chosen)
        return chosen

    def adopt(self, data):
        """The journal `data` becomes what is expected (after a failure, so
        that the next scenario starts from what the sites hold)."""
        self.expected = records_of(data)

    def diff(self, data):
        """(missing, extra): devices of the records the journal lacks and of
        those it has beyond the model, with how many when more than one."""
        got = records_of(data)
        name = lambda c: sorted(Record.read(b).device + ("" if k == 1 else " ×%d" % k)
                                for b, k in c.items())
        return name(self.expected - got), name(got - self.expected)


class Work:
    """The program and the tool at the sites of `mesh`, checked against `model`."""

    def __init__(self, mesh, model, journal_edit, tool):
        self.mesh = mesh
        self.model = model
        self.journal_edit = journal_edit
        self.tool = tool

    def held(self, group=None):
        """The records the journal of every site of `group` (all by default) holds."""
        journals = [records_of(s.journal_bytes()) for s in group or self.mesh.sites]
        return set.intersection(*(set(j) for j in journals))

    def pick(self, n, taken, holders=None):
        """`n` records of the model that every site of `holders` holds."""
        return self.model.pick(n, taken, self.held(holders))

    def changes(self, site, taken, add=1, edit=1, delete=1, edited=(), deleted=(), holders=None,
                ops=()):
        """One session's operations at `site`: `ops`, `add` new records, `edit`
        and `delete` records of the model every site of `holders` holds (all
        by default) but none of `taken`, and the records given in `edited` and
        `deleted` as well."""
        ops = list(ops) + [self.model.add(site) for _ in range(add)]
        ops += [self.model.edit(site, r) for r in self.pick(edit, taken, holders) + list(edited)]
        ops += [self.model.delete(r) for r in self.pick(delete, taken, holders) + list(deleted)]
        return ops

    def _checked(self, site, what, result):
        code, out = result
        if out.strip():
            print("  %s %s: %s" % (site, what, out.strip().replace("\n", "\n    ")))
        if code != 0:
            raise Failure("%s at %s exited %d: %s" % (what, site, code, out.strip()))

    def program(self, site, ops=()):
        """One run of the program at `site` committing `ops` (none: it only
        starts, merging what it finds, and ends)."""
        self.programs_at_once([(site, ops)])

    def programs_at_once(self, jobs, gap_s=0):
        """The program at each site of `jobs` ((site, ops) pairs), started
        `gap_s` apart and running together."""
        results = self.mesh.run_at_once([(s, [self.journal_edit] + list(ops)) for s, ops in jobs],
                                        gap_s)
        for (s, _), r in zip(jobs, results):
            self._checked(s, "the program", r)

    def merge(self, site):
        """vardek-tool merge JOURNAL at `site`: its nightly task."""
        self.merges_at_once([site])

    def merges_at_once(self, sites):
        results = self.mesh.run_at_once([(s, [self.tool, "merge", s.journal]) for s in sites])
        for s, r in zip(sites, results):
            self._checked(s, "vardek-tool merge", r)

    def copies(self):
        """The conflict copies at any site."""
        return sorted({n for s in self.mesh.sites for n in s.conflict_copies()})

    def drop_a_save(self, at, since):
        """Deletes at site `at` every conflict copy holding the save of one
        site (the first copy's), as an engine drops a losing save. A save is
        told by the records it added after the model's serial `since` (each
        record's token names the site that made it). Returns that site's name
        and the copies deleted."""
        def added(name):
            made = [Record.read(b).token for b in records_of(at.files()[name])]
            return {t for t in made if int(t[1:]) > since}
        copies = at.conflict_copies()
        if not copies:
            raise Failure("%s has no conflict copy to drop" % at)
        dropped = added(copies[0])
        if not dropped or len({t[0] for t in dropped}) != 1:
            raise Failure("the conflict copy %s holds the new records %s, not one site's" %
                          (copies[0], sorted(dropped)))
        removed = [name for name in copies if added(name) == dropped]
        for name in removed:
            os.remove(os.path.join(at.folder, name))
        return next(iter(dropped))[0], removed

    def recover(self):
        """After a failed scenario: lets the mesh settle, merges or removes
        what is left (conflict copies, rescue files) at the first site, and
        takes its journal as the model."""
        mesh = self.mesh
        first = mesh.sites[0]
        mesh.wait_settled("the sites after the failure")
        for _ in range(2):
            if not self.copies():
                break
            mesh.run(first, [self.tool, "merge", first.journal])  # what it leaves goes below
            mesh.wait_settled("the sites after a merge")
        for name in first.files():
            if CONFLICT_TAG in name or any(t in name for t in RESCUE_TAGS):
                os.remove(os.path.join(first.folder, name))
        mesh.wait_settled("the sites without copies")
        self.model.adopt(first.journal_bytes())

    def expect(self):
        """Every site holds exactly the model's records; none has a conflict
        copy or a rescue file; no temporary file (.~) is in the folder's global
        index."""
        faults = []
        for s in self.mesh.sites:
            missing, extra = self.model.diff(s.journal_bytes())
            if missing or extra:
                faults.append("%s: BASE.DAT lacks %s, has beyond the model %s" %
                              (s, missing, extra))
            names = list(s.files())
            left = [n for n in names if CONFLICT_TAG in n or any(t in n for t in RESCUE_TAGS)]
            if left:
                faults.append("%s holds %s" % (s, left))
            synced = [n for n in s.global_names() if ".~" in n]
            if synced:
                faults.append("%s's global index holds temporary files %s" % (s, synced))
        if faults:
            raise Failure("\n  ".join(["the sites differ from the model:"] + faults))
