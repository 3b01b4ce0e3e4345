#include "core/lineage.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/testing/fault_env.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/sites.h"
#include "core/testing/temp_dir.h"
#include "core/user_text.h"

namespace vardek {
namespace {

using testing::After;
using testing::Changes;
using testing::FaultEnv;
using testing::Machines;
using testing::Names;
using testing::ReadWholeFile;
using testing::SyncSim;
using testing::TempDir;
using testing::Work;
using testing::WriteWholeFile;

// Versions of the tests, told apart by a letter.
VersionId V(char name) {
  return VersionId{static_cast<uint64_t>(name), 0x9e3779b97f4a7c15ull * name};
}

// A lineage line as the format in core/lineage.h states it: the fields, a
// space, the CRC-32 of the fields in 8 lower-case hex digits, a line end.
std::string Line(const std::string& fields) {
  const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(fields.data()),
                          static_cast<uInt>(fields.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return fields + " " + hex + "\n";
}
// A save of `version` made from `parents` ("" for none), at `time`.
std::string SaveLine(char version, const std::string& parents, const std::string& time,
                     const char* kind = "save") {
  std::string list;
  for (const char p : parents) list += (list.empty() ? "" : ",") + VersionText(V(p));
  return Line(VersionText(V(version)) + " " + kind + " " + time + " - " +
              (list.empty() ? "-" : list));
}

class LineageReadTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(HistoryDir(data_)); }
  std::string LineageOf(const std::string& machine) const {
    return JoinPath(HistoryDir(data_), "BASE.DAT.lineage-" + machine);
  }
  // Which of `versions` the lineage read now knows as saved.
  std::string Known(const std::string& versions) {
    const Lineage lineage = Lineage::Read(env_, data_);
    std::string known;
    for (const char v : versions) {
      if (lineage.Knows(V(v))) known += v;
    }
    return known;
  }

  TempDir dir_;
  const std::string data_ = dir_.File("BASE.DAT");
  Env& env_ = *Env::Default();
};

// What a kill, a damaged sector or a hand edit leaves in a lineage file: each
// line that is not a whole, sound entry is passed over, and the lines around
// it are still read.
TEST_F(LineageReadTest, PassesOverTornAndDamagedLines) {
  const std::string a = SaveLine('a', "", "20261222-100000");
  const std::string b = SaveLine('b', "a", "20261222-100100");
  const std::string c = SaveLine('c', "b", "20261222-100200");
  std::string b_damaged = b;
  b_damaged[0] = b_damaged[0] == '9' ? '8' : '9';  // its version, not its CRC
  std::string b_crc = b;
  b_crc[b_crc.size() - 2] = b_crc[b_crc.size() - 2] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string content;
    const char* known;
  } cases[] = {
      {"whole", a + b + c, "abc"},
      {"torn last line", a + b + c.substr(0, c.size() / 2), "ab"},
      {"only the line end missing", a + b + c.substr(0, c.size() - 1), "abc"},
      {"an entry after a torn line", a + b.substr(0, 20) + "\n" + c, "ac"},
      {"damaged field", a + b_damaged + c, "ac"},
      {"damaged CRC", a + b_crc + c, "ac"},
      {"unknown kind", a + Line(VersionText(V('b')) + " sav 20261222-100100 - -") + c, "ac"},
      {"a field missing", a + Line(VersionText(V('b')) + " save 20261222-100100 -") + c, "ac"},
      {"a damaged parent", a + Line(VersionText(V('b')) + " save t - 1-zz") + c, "ac"},
      {"blank lines", "\n\n" + a + "\n \n" + c, "ac"},
      {"empty", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteWholeFile(LineageOf("M1"), k.content);
    EXPECT_EQ(Known("abc"), k.known);
  }
}

// An entry appended after a torn line (a kill while the last one was written)
// starts on a line of its own and is read.
TEST_F(LineageReadTest, AnEntryAppendedAfterATornLineIsRead) {
  FaultEnv env(Env::Default());
  env.SetMachineName("M1");
  const std::string a = SaveLine('a', "", "20261222-100000");
  const std::string torn = SaveLine('b', "a", "20261222-100100").substr(0, 30);
  WriteWholeFile(LineageOf("M1"), a + torn);
  ASSERT_TRUE(
      AppendLineage(env, data_, {V('c'), SaveKind::kMerge, {V('a'), V('x')}, "t", {}, {}}).ok());
  EXPECT_EQ(Known("abc"), "ac");
  const Lineage lineage = Lineage::Read(env, data_);
  EXPECT_EQ(lineage.Ancestors({V('c')}), (std::set<VersionId>{V('a'), V('c'), V('x')}));
  const std::string content = ReadWholeFile(LineageOf("M1"));
  EXPECT_EQ(content.substr(0, a.size() + torn.size() + 1), a + torn + "\n");
  EXPECT_EQ(content.back(), '\n');
}

// Killed at any call of an append: the entry is whole or passed over, and the
// next append (the next save) is read either way.
TEST_F(LineageReadTest, KilledWhileAppending) {
  bool finished = false;
  int torn = 0;
  for (int k = 1; !finished; ++k) {
    SCOPED_TRACE(k);
    const std::string a = SaveLine('a', "", "20261222-100000");
    WriteWholeFile(LineageOf("M1"), a);
    FaultEnv env(Env::Default());
    env.SetMachineName("M1");
    env.KillAt(k);
    try {
      AppendLineage(env, data_, {V('b'), SaveKind::kSave, {V('a')}, "t1", {}, {}});
      finished = true;
    } catch (const testing::KillSignal&) {
    }
    const std::string after_kill = ReadWholeFile(LineageOf("M1"));
    if (after_kill.back() != '\n') ++torn;
    const std::string known = Known("ab");
    EXPECT_TRUE(known == "a" || known == "ab") << known;
    FaultEnv next(Env::Default());
    next.SetMachineName("M1");
    ASSERT_TRUE(AppendLineage(next, data_, {V('c'), SaveKind::kSave, {V('a')}, "t2", {}, {}}).ok());
    EXPECT_EQ(Known("abc"), known + "c");
    ASSERT_LT(k, 100);
  }
  EXPECT_GT(torn, 0);
}

// Every machine's file is read, each entry as that machine's; other files of
// the history are not lineage files.
TEST_F(LineageReadTest, EveryMachinesFileAndNothingElse) {
  WriteWholeFile(LineageOf("M1"), SaveLine('a', "", "20261222-100000") +
                                      SaveLine('b', "a", "20261222-100500") +
                                      SaveLine('d', "b", "20261222-100400"));
  WriteWholeFile(LineageOf("M2"), SaveLine('c', "a", "20261222-100100"));
  const std::string other = SaveLine('x', "", "20261222-100000");
  for (const char* name : {"BASE.DAT.lineage-", "BASE.DAT.lineage-M3.~copying",
                           "OTHER.DAT.lineage-M3", "BASE.DAT.2026-12-22_10-00-00"}) {
    WriteWholeFile(JoinPath(HistoryDir(data_), name), other);
  }
  EXPECT_EQ(Known("abcdx"), "abcd");
  const Lineage lineage = Lineage::Read(env_, data_);
  // Each machine's newest save by its time (d was written after b but is older).
  EXPECT_EQ(lineage.NewestSaves(),
            (std::map<std::string, VersionId>{{"M1", V('b')}, {"M2", V('c')}}));
  // A kept entry names a file and adds no save.
  WriteWholeFile(LineageOf("M3"), Line(VersionText(V('k')) +
                                       " kept 20261222-110000 BASE.DAT.2026-12-22_11-00-00 -"));
  const Lineage with_kept = Lineage::Read(env_, data_);
  EXPECT_FALSE(with_kept.Knows(V('k')));
  EXPECT_EQ(with_kept.KeptFiles(V('k')), std::vector<std::string>{"BASE.DAT.2026-12-22_11-00-00"});
  EXPECT_EQ(with_kept.NewestSaves().count("M3"), 0u);
}

// Lineage as a graph: which version a merge starts from.
TEST(LineageTest, MergeBaseIsTheLastVersionBothShare) {
  using Outcome = Lineage::Base::Outcome;
  const struct {
    const char* name;
    // The saves, by spaces: each its version, then those it was made from.
    const char* saves;
    const char* journal;  // the versions each side was made from
    const char* other;
    Outcome outcome;
    char base;  // with kFound and kHeld
  } cases[] = {
      {"the other an ancestor", "a ba cb", "c", "b", Outcome::kHeld, 'b'},
      {"the same version", "a ba", "b", "b", Outcome::kHeld, 'b'},
      {"the other a descendant", "a ba cb", "b", "c", Outcome::kFound, 'b'},
      {"a fork", "a ba ca", "b", "c", Outcome::kFound, 'a'},
      {"a fork, each side saved twice", "a ba eb ca dc", "e", "d", Outcome::kFound, 'a'},
      {"after a merge the other side went on", "a ba ca mbc dc", "m", "d", Outcome::kFound, 'c'},
      {"a store made from a merge, both held", "a ba ca mbc", "m", "bc", Outcome::kHeld, 'b'},
      {"a store made from a merge, one new", "a ba ca mbc xa", "m", "bx", Outcome::kFound, 'b'},
      {"criss-cross merges", "a ba ca mbc ncb", "m", "n", Outcome::kSeveral, 0},
      // Versions made from each other both ways: none is the last both share
      // (the merge keeps both sides then).
      {"a restore to an earlier version", "a ba cb ac db", "a", "d", Outcome::kSeveral, 0},
      {"an edit undone, both went on", "a ba ab ea da", "e", "d", Outcome::kSeveral, 0},
      {"nothing recorded", "", "x", "y", Outcome::kUnknown, 0},
      {"the other unknown", "a ba", "b", "y", Outcome::kUnknown, 0},
      {"two lines of their own", "a ba c dc", "b", "d", Outcome::kUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lineage lineage;
    std::istringstream saves(c.saves);
    for (std::string save; saves >> save;) {
      LineageEntry e;
      e.version = V(save[0]);
      for (size_t k = 1; k < save.size(); ++k) e.parents.push_back(V(save[k]));
      e.machine = "M1";
      lineage.Add(e);
    }
    // A kept entry is no edge.
    lineage.Add({V('a'), SaveKind::kKept, {V('z')}, "t", "BASE.DAT.2026-12-22_10-00-00", "M1"});
    std::vector<VersionId> journal, other;
    for (const char* v = c.journal; *v != 0; ++v) journal.push_back(V(*v));
    for (const char* v = c.other; *v != 0; ++v) other.push_back(V(*v));
    const Lineage::Base base = lineage.MergeBase(journal, other);
    EXPECT_EQ(base.outcome, c.outcome);
    if (c.outcome == Outcome::kFound || c.outcome == Outcome::kHeld) {
      EXPECT_EQ(base.version, V(c.base)) << VersionText(base.version);
    }
  }
}

// A save file is named by its machine and version; any other name in the
// history is none.
TEST_F(LineageReadTest, SaveFilesAreToldByTheirNames) {
  const std::string v = VersionText(V('a'));
  const struct {
    std::string name;
    const char* machine;  // nullptr: not a save file
  } cases[] = {
      {"BASE.DAT.save-M1." + v, "M1"},     {"BASE.DAT.save-PC_2." + v, "PC_2"},
      {"base.dat.save-M1." + v, "M1"},     {"BASE.DAT.save-M1." + v + ".~copying", nullptr},
      {"BASE.DAT.save-." + v, nullptr},    {"BASE.DAT.save-M1", nullptr},
      {"BASE.DAT.save-M1.1-zz", nullptr},  {"BASE.DAT.save-M1." + v + "x", nullptr},
      {"OTHER.DAT.save-M1." + v, nullptr}, {"BASE.DAT.2026-12-22_10-00-00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HistoryDir(data_));
    std::filesystem::create_directories(HistoryDir(data_));
    WriteWholeFile(JoinPath(HistoryDir(data_), c.name), "");
    const std::vector<SavedVersion> saves = ListSaves(env_, data_);
    if (c.machine == nullptr) {
      EXPECT_TRUE(saves.empty());
      continue;
    }
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].machine, c.machine);
    EXPECT_EQ(saves[0].version, V('a'));
    EXPECT_EQ(saves[0].path, JoinPath(HistoryDir(data_), c.name));
  }
}

// The journal's version is told by the save file that is still the data file
// under another name, without reading it; a copy is read.
TEST_F(LineageReadTest, JournalVersionByItsSaveFile) {
  const std::string records = testing::RecordBytes(testing::NamedRecords({"p", "q"}));
  WriteWholeFile(data_, records);
  VersionId read;
  ASSERT_TRUE(VersionOfFile(env_, data_, &read).ok());
  const std::string linked = JoinPath(HistoryDir(data_), "BASE.DAT.save-M1." + VersionText(V('a')));
  ASSERT_EQ(::link(data_.c_str(), linked.c_str()), 0);
  VersionId version;
  ASSERT_TRUE(JournalVersion(env_, data_, &version).ok());
  EXPECT_EQ(version, V('a'));  // the name's, not read
  std::filesystem::remove(linked);
  WriteWholeFile(linked, records);  // a copy of it, as a sync engine brings it
  ASSERT_TRUE(JournalVersion(env_, data_, &version).ok());
  EXPECT_EQ(version, read);
}

// Sites of one journal end to end: machines that each save through the exit
// save (SaveRecords) in a folder of their own that a sync engine keeps alike
// with site A's (core/testing/sites.h), and the merges of a start
// (MergeConflictCopies). What each layout must give comes from a model: the
// base journal with every site's changes (records named by their texts, each
// text its own).
class Sites {
 public:
  std::string JournalAt(const std::string& site) {
    return site == "A" ? journal_ : JoinPath(Folder(site), "BASE.DAT");
  }
  // The folder of `site`; a new site takes a copy of A's as it is now.
  const std::string& Folder(const std::string& site) {
    if (site == "A") return hub_.path();
    if (sites_.insert(site).second) sync_.AddSite(site);
    return sync_.Folder(site);
  }
  testing::FaultEnv& Machine(const std::string& site) { return machines_[site]; }
  SyncSim& sync() { return sync_; }

  // A run of the program at `site` with its exit save; any merge it makes is
  // from the version both sides share.
  void WorkAt(const std::string& site, const Changes& changes) {
    SCOPED_TRACE(site);
    testing::ScriptedUi ui;
    ASSERT_TRUE(Work(machines_[site], JournalAt(site), changes, &ui).ok());
    EXPECT_TRUE(ui.rescued.empty());
    for (const auto& m : ui.merged) EXPECT_EQ(m.counts.kept_both, KeptBoth::kNo);
  }
  // A start of the program at `site`: what it merged, each merge from the
  // version both sides share.
  std::vector<ConflictMerge> StartAt(const std::string& site) {
    testing::ScriptedUi ui;
    std::vector<ConflictMerge> merges = MergeConflictCopies(machines_[site], JournalAt(site), ui);
    for (const ConflictMerge& m : merges) {
      EXPECT_TRUE(m.status.ok()) << m.merge.file;
      EXPECT_EQ(m.merge.counts.kept_both, KeptBoth::kNo) << m.merge.file;
    }
    EXPECT_TRUE(ui.rescued.empty());
    return merges;
  }
  // Every site brought alike with A's folder, where nothing is left to merge:
  // each journal is `model`, no conflict copy is left and a start merges
  // nothing.
  void AllAlike(const std::vector<std::string>& model) {
    for (const std::string& site : sites_) sync_.Sync(site);
    EXPECT_TRUE(sync_.clashes().empty()) << sync_.clashes().front();
    std::vector<std::string> all(sites_.begin(), sites_.end());
    all.push_back("A");
    for (const std::string& site : all) {
      SCOPED_TRACE(site);
      EXPECT_EQ(Names(JournalAt(site)), model);
      EXPECT_TRUE(StartAt(site).empty());
      EXPECT_TRUE(FindConflictCopies(machines_[site], JournalAt(site)).empty());
    }
  }

 private:
  TempDir hub_;
  const std::string journal_ = hub_.File("BASE.DAT");
  Machines machines_;
  SyncSim sync_{hub_.path()};
  std::set<std::string> sites_;  // but A
};

// r1 ... rn
std::vector<std::string> Base(int n) {
  std::vector<std::string> names;
  for (int k = 1; k <= n; ++k) names.push_back("r" + std::to_string(k));
  return names;
}

struct Session {
  std::string site;
  Changes changes;
};

// One change of each kind at each of three sites, of records of their own.
const Changes kAtA = {.edits = {{"r1", "r1-A"}}, .deletes = {"r2"}, .adds = {"new-A"}};
const Changes kAtB = {.edits = {{"r3", "r3-B"}}, .deletes = {"r4"}, .adds = {"new-B"}};
const Changes kAtC = {.edits = {{"r5", "r5-C"}}, .deletes = {"r6"}, .adds = {"new-C"}};

// Each site saves apart; the sync engine brings their saves to A's folder in
// a given order, one winning the journal's name, the others conflict copies;
// A's next start merges them. Then every site is alike.
TEST(SitesTest, SavesApartMergedInAnyOrderGiveTheModel) {
  using J = SyncSim::Journal;
  const std::vector<Session> three = {{"A", kAtA}, {"B", kAtB}, {"C", kAtC}};
  // B made its changes from the first journal; then A saved n times, each
  // adding a record, the last also editing one.
  const auto away = [](int n) {
    std::vector<Session> sessions = {{"B", kAtB}};
    for (int k = 1; k <= n; ++k) {
      Changes c = {.adds = {"a" + std::to_string(k)}};
      if (k == n) c.edits = {{"r1", "r1-A"}};
      sessions.push_back({"A", c});
    }
    return sessions;
  };
  const struct {
    const char* name;
    int base;
    std::vector<Session> sessions;                 // in order, each at its site
    std::vector<std::pair<std::string, J>> syncs;  // then, in order
    bool compact;                                  // A's history compacted after each of its saves
  } layouts[] = {
      {"A wins, B then C", 9, three, {{"B", J::kHubWins}, {"C", J::kHubWins}}, false},
      {"A wins, C then B", 9, three, {{"C", J::kHubWins}, {"B", J::kHubWins}}, false},
      {"B wins, then C", 9, three, {{"B", J::kSiteWins}, {"C", J::kHubWins}}, false},
      {"C first, then B wins", 9, three, {{"C", J::kHubWins}, {"B", J::kSiteWins}}, false},
      {"C wins, then B", 9, three, {{"C", J::kSiteWins}, {"B", J::kHubWins}}, false},
      {"B first, then C wins", 9, three, {{"B", J::kHubWins}, {"C", J::kSiteWins}}, false},
      {"the winner deleted more than it added",
       6,
       {{"A", {.deletes = {"r1", "r2", "r3"}, .adds = {"new-A"}}},
        {"B", {.edits = {{"r4", "r4-B"}}, .adds = {"new-B"}}}},
       {{"B", J::kHubWins}},
       false},
      {"the copy deleted more than the winner added",
       6,
       {{"A", {.deletes = {"r1", "r2", "r3"}, .adds = {"new-A"}}},
        {"B", {.edits = {{"r4", "r4-B"}}, .adds = {"new-B"}}}},
       {{"B", J::kSiteWins}},
       false},
      {"one site saved twice",
       4,
       {{"B", {.edits = {{"r1", "r1-B"}}, .adds = {"new-B"}}},
        {"A", {.edits = {{"r2", "r2-A"}}}},
        {"B", {.deletes = {"r3"}, .adds = {"new-B2"}}}},
       {{"B", J::kHubWins}},
       false},
      {"one site saved twice and won",
       4,
       {{"B", {.edits = {{"r1", "r1-B"}}, .adds = {"new-B"}}},
        {"A", {.edits = {{"r2", "r2-A"}}}},
        {"B", {.deletes = {"r3"}, .adds = {"new-B2"}}}},
       {{"B", J::kSiteWins}},
       false},
      {"both edited one record",
       3,
       {{"A", {.edits = {{"r1", "r1-A"}}}}, {"B", {.edits = {{"r1", "r1-B"}}}}},
       {{"B", J::kHubWins}},
       false},
      {"one deleted what the other edited",
       3,
       {{"A", {.deletes = {"r1"}}}, {"B", {.edits = {{"r1", "r1-B"}}}}},
       {{"B", J::kHubWins}},
       false},
      {"a site away while another saved six times", 9, away(6), {{"B", J::kHubWins}}, true},
      {"the site away wins after six saves", 9, away(6), {{"B", J::kSiteWins}}, true},
      {"a site away while another saved more than the history keeps",
       9,
       away(kKeepNewest + 5),
       {{"B", J::kHubWins}},
       false},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    Sites sites;
    sites.WorkAt("A", {.adds = Base(l.base)});
    for (const Session& s : l.sessions) sites.Folder(s.site);  // each takes the first journal
    std::vector<std::string> model = Base(l.base);
    for (const Session& s : l.sessions) {
      sites.WorkAt(s.site, s.changes);
      model = After(model, s.changes);
      if (l.compact && s.site == "A") {
        ASSERT_TRUE(CompactHistory(sites.Machine("A"), sites.JournalAt("A"), nullptr).outcome ==
                    Compaction::Outcome::kDone);
      }
    }
    for (const auto& [site, how] : l.syncs) sites.sync().Sync(site, how);
    const std::vector<ConflictMerge> merges = sites.StartAt("A");
    EXPECT_EQ(merges.size(), l.syncs.size());
    for (const ConflictMerge& m : merges) {
      EXPECT_TRUE(m.removed) << m.merge.file;
      EXPECT_FALSE(m.saved) << m.merge.file;
    }
    EXPECT_EQ(Names(sites.JournalAt("A")), model);
    sites.AllAlike(model);
  }
}

// Machines on one shared folder loaded the same journal; their exit saves
// come in any order, each later one merging with what the earlier ones left,
// on a disk with hard links and on one without (every version a copy).
TEST(SitesTest, MachinesOnOneFolderSaveInAnyOrder) {
  const std::map<std::string, Changes> changes = {{"A", kAtA}, {"B", kAtB}, {"C", kAtC}};
  for (const bool links : {true, false}) {
    std::vector<std::string> order = {"A", "B", "C"};
    do {
      SCOPED_TRACE(::testing::Message()
                   << (links ? "links " : "copies ") << order[0] << order[1] << order[2]);
      TempDir dir;
      const std::string journal = dir.File("BASE.DAT");
      Machines machines;
      for (const std::string& m : order) {
        if (!links) machines[m].RefuseLinks(syserr::kNotSupported);
      }
      ASSERT_TRUE(Work(machines["A"], journal, {.adds = Base(9)}).ok());
      std::map<std::string, RecordStore> stores;
      for (const auto& [m, c] : changes) {
        ASSERT_TRUE(stores[m].LoadFile(machines[m], journal).ok());
        ASSERT_TRUE(testing::Apply(c, stores[m]));
      }
      std::vector<std::string> model = Base(9);
      for (const std::string& m : order) {
        testing::ScriptedUi ui;
        ASSERT_TRUE(SaveRecords(machines[m], stores[m], ui).ok());
        EXPECT_TRUE(ui.rescued.empty());
        EXPECT_EQ(ui.merged.size(), m == order[0] ? 0u : 1u);
        for (const auto& merged : ui.merged) {
          EXPECT_EQ(merged.counts.kept_both, KeptBoth::kNo);
          EXPECT_EQ(merged.counts.added, 2);
          EXPECT_EQ(merged.counts.removed, 2);
        }
        model = After(model, changes.at(m));
      }
      EXPECT_EQ(Names(journal), model);
      for (const std::string& m : order) {
        testing::ScriptedUi ui;
        EXPECT_TRUE(MergeConflictCopies(machines[m], journal, ui).empty()) << m;
      }
      EXPECT_EQ(Names(journal), model);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// Fifty sites each edited or deleted a record of their own and added one,
// from one journal; one start merges all their conflict copies. Its own
// fifty saves keep the versions the copies still to merge start from: every
// change of every site is there.
TEST(SitesTest, FiftyConflictCopiesInOneStartKeepEveryChange) {
  constexpr int kSites = 50;
  Sites sites;
  sites.WorkAt("A", {.adds = Base(kSites)});
  std::vector<std::string> model = Base(kSites);
  for (int k = 1; k <= kSites; ++k) sites.Folder("S" + std::to_string(k));
  for (int k = 1; k <= kSites; ++k) {
    const std::string n = std::to_string(k);
    Changes c = {.adds = {"n" + n}};
    if (k % 2 == 0) {
      c.edits = {{"r" + n, "e" + n}};
    } else {
      c.deletes = {"r" + n};
    }
    sites.WorkAt("S" + n, c);
    model = After(model, c);
  }
  sites.WorkAt("A", {.adds = {"new-A"}});
  model = After(model, {.adds = {"new-A"}});
  for (int k = 1; k <= kSites; ++k) sites.sync().Sync("S" + std::to_string(k));
  EXPECT_TRUE(sites.sync().clashes().empty());
  ASSERT_EQ(FindConflictCopies(sites.Machine("A"), sites.JournalAt("A")).size(),
            static_cast<size_t>(kSites));
  // The start is later than every site's save.
  sites.Machine("A").SetTimeStamp("20261222-120000");
  const std::vector<ConflictMerge> merges = sites.StartAt("A");
  ASSERT_EQ(merges.size(), static_cast<size_t>(kSites));
  for (const ConflictMerge& m : merges) {
    SCOPED_TRACE(m.merge.file);
    EXPECT_TRUE(m.removed);
    EXPECT_EQ(m.merge.counts.removed, 1);
    EXPECT_EQ(m.merge.counts.both, 0);
  }
  EXPECT_EQ(Names(sites.JournalAt("A")), model);
  EXPECT_TRUE(sites.StartAt("A").empty());
  // Once all is merged the history is back within its bounds.
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(sites.Machine("A"), sites.JournalAt("A"), &versions).ok());
  EXPECT_LE(versions.size(), static_cast<size_t>(kKeepNewest + 1));
}

// A sync engine kept another site's journal and dropped this site's save
// (no conflict copy): the save still reaches A's folder as its save file, and
// a start merges it, once. Once B's next save holds it, B's save file goes,
// kept as a version of the history first, as no version held it.
TEST(SitesTest, ASaveTheSyncEngineDroppedArrivesThroughItsSaveFile) {
  Sites sites;
  sites.WorkAt("A", {.adds = Base(6)});
  sites.Folder("B");
  sites.WorkAt("A", kAtA);
  sites.WorkAt("B", kAtB);
  const std::vector<std::string> saved_at_b = After(Base(6), kAtB);
  sites.sync().Sync("B", SyncSim::Journal::kHubKeeps);
  EXPECT_EQ(Names(sites.JournalAt("B")), After(Base(6), kAtA));
  ASSERT_TRUE(FindConflictCopies(sites.Machine("A"), sites.JournalAt("A")).empty());
  const std::vector<std::string> model = After(After(Base(6), kAtA), kAtB);

  const std::vector<ConflictMerge> merges = sites.StartAt("A");
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_TRUE(merges[0].saved);
  EXPECT_TRUE(merges[0].merge.held());
  EXPECT_FALSE(merges[0].removed);
  EXPECT_EQ(BaseName(merges[0].merge.file).rfind("BASE.DAT.save-B.", 0), 0u);
  EXPECT_EQ(Names(sites.JournalAt("A")), model);
  EXPECT_TRUE(sites.StartAt("A").empty());

  sites.sync().Sync("B");
  EXPECT_EQ(Names(sites.JournalAt("B")), model);
  EXPECT_TRUE(sites.StartAt("B").empty());
  sites.WorkAt("B", {.adds = {"later-B"}});
  const std::vector<SavedVersion> saves = ListSaves(sites.Machine("B"), sites.JournalAt("B"));
  std::vector<std::string> own;
  for (const SavedVersion& s : saves) {
    if (s.machine == "B") own.push_back(BaseName(s.path));
  }
  EXPECT_EQ(own.size(), 1u);  // the newest only
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(sites.Machine("B"), sites.JournalAt("B"), &versions).ok());
  EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const HistoryVersion& v) {
    RecordStore held;
    if (!held.LoadFile(*Env::Default(), v.path).ok()) return false;
    std::vector<std::string> names;
    for (int32_t i = 1; i <= held.RecordCount(); ++i) {
      names.push_back(FieldText(held.Record(i), Field::kDevice));
    }
    std::sort(names.begin(), names.end());
    return names == saved_at_b;
  }));
  sites.AllAlike(After(model, {.adds = {"later-B"}}));
}

// Two sites that both began with the empty journal the program makes at its
// first start share only that one, which no file of the history holds (and
// no record): merged from it all the same, every record of both kept and
// nothing said of a version gone.
TEST(SitesTest, SitesThatBothBeganEmptyMergeFromTheEmptyJournal) {
  Sites sites;
  testing::WriteWholeFile(sites.JournalAt("A"), "");
  sites.Folder("B");
  sites.WorkAt("A", {.adds = {"a1", "a2"}});
  sites.WorkAt("B", {.adds = {"b1"}});
  sites.sync().Sync("B");
  const std::vector<ConflictMerge> merges = sites.StartAt("A");
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].merge.outcome, FileMerge::Outcome::kMerged);
  EXPECT_TRUE(merges[0].removed);
  sites.AllAlike({"a1", "a2", "b1"});
}

// A conflict copy whose common version is only in compressed versions of the
// history: pruned or damaged in any way, the merge removes nothing and says
// why, naming the damaged file; a version that still reads as itself serves.
TEST(SitesTest, ACopyWhoseCommonVersionIsGoneOrDamagedKeepsBoth) {
  const auto flip = [](size_t at) {
    return [at](std::string f) {
      f[std::min(at, f.size() - 1)] ^= 0x41;
      return f;
    };
  };
  const auto cut = [](size_t to) {
    return [to](std::string f) { return f.substr(0, std::min(to, f.size())); };
  };
  constexpr size_t kHeader = 48;  // gzip header with its extra field
  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;  // none: removed
    bool all;                                        // else only the first file
    KeptBoth why;
  } cases[] = {
      {"pruned", nullptr, true, KeptBoth::kGone},
      {"cut to nothing", cut(0), true, KeptBoth::kDamaged},
      {"cut in the header", cut(20), true, KeptBoth::kDamaged},
      {"cut after the header", cut(kHeader), true, KeptBoth::kDamaged},
      {"cut in the data", cut(kHeader + 10), true, KeptBoth::kDamaged},
      {"cut in the trailer", [](std::string f) { return f.substr(0, f.size() - 5); }, true,
       KeptBoth::kDamaged},
      {"one byte short", [](std::string f) { return f.substr(0, f.size() - 1); }, true,
       KeptBoth::kDamaged},
      {"the magic", flip(1), true, KeptBoth::kDamaged},
      {"the size in the header", flip(16), true, KeptBoth::kDamaged},
      {"a byte of the data", flip(kHeader + 4), true, KeptBoth::kDamaged},
      {"the CRC", [](std::string f) { return f[f.size() - 7] ^= 1, f; }, true, KeptBoth::kDamaged},
      {"the length", [](std::string f) { return f[f.size() - 3] ^= 1, f; }, true,
       KeptBoth::kDamaged},
      // Still the common version, read and checked: a byte after the gzip
      // data, or another version named in the header (the kept entry names
      // the file).
      {"a byte more", [](std::string f) { return f + "x"; }, true, KeptBoth::kNo},
      {"the version in the header", flip(24), true, KeptBoth::kNo},
      {"one of two damaged", cut(kHeader + 10), false, KeptBoth::kNo},
  };
  VersionHasher common;
  for (const RepairRecord& r : testing::NamedRecords(Base(4))) common.Add(r);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sites sites;
    sites.WorkAt("A", {.adds = Base(4)});
    sites.Folder("B");
    sites.WorkAt("A", {.edits = {{"r1", "r1-A"}}});
    const Changes at_b = {.edits = {{"r2", "r2-B"}}, .deletes = {"r3"}, .adds = {"new-B"}};
    sites.WorkAt("B", at_b);
    sites.sync().Sync("B");
    // A saves once more, later: the versions of the first journal, kept by
    // both sites, are compressed.
    sites.Machine("A").SetTimeStamp("20261222-110000");
    sites.WorkAt("A", {.adds = {"late-A"}});
    const std::string journal = sites.JournalAt("A");
    ASSERT_TRUE(CompactHistory(sites.Machine("A"), journal, nullptr).outcome ==
                Compaction::Outcome::kDone);
    std::vector<std::string> holders;
    std::vector<HistoryVersion> versions;
    ASSERT_TRUE(ListHistory(sites.Machine("A"), journal, &versions).ok());
    for (const HistoryVersion& v : versions) {
      VersionId named;
      if (CompressedVersionId(sites.Machine("A"), v.path, &named) && named == common.id()) {
        holders.push_back(v.path);
      }
    }
    ASSERT_EQ(holders.size(), 2u);
    ASSERT_EQ(ListSaves(sites.Machine("A"), journal).size(), 2u);  // A's newest, B's
    // The older first: A's delta, made from the other (B's, compressed),
    // which a damage of the other damages too.
    for (size_t k = 0; k < (c.all ? holders.size() : 1); ++k) {
      const std::string& holder = holders[holders.size() - 1 - k];
      if (c.damage) {
        WriteWholeFile(holder, c.damage(ReadWholeFile(holder)));
      } else {
        std::filesystem::remove(holder);
      }
    }
    const std::vector<std::string> at_a =
        After(After(Base(4), {.edits = {{"r1", "r1-A"}}}), {.adds = {"late-A"}});
    testing::ScriptedUi ui;
    const std::vector<ConflictMerge> merges = MergeConflictCopies(sites.Machine("A"), journal, ui);
    ASSERT_EQ(merges.size(), 1u);
    const FileMerge& m = merges[0].merge;
    EXPECT_TRUE(merges[0].removed);
    EXPECT_EQ(m.counts.kept_both, c.why);
    if (c.why == KeptBoth::kNo) {
      EXPECT_EQ(Names(journal), After(at_a, at_b));
      continue;
    }
    // Every record of both: the journal's, and the copy's that it lacks.
    std::vector<std::string> both = at_a;
    for (const std::string& n : After(Base(4), at_b)) {
      if (std::find(at_a.begin(), at_a.end(), n) == at_a.end()) both.push_back(n);
    }
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Names(journal), both);
    EXPECT_EQ(m.counts.removed, 0);
    EXPECT_TRUE(m.base.empty());
    const std::string text = ConflictMergesText(
        journal, merges, "\n", [](const Status&) { return std::string("?"); },
        [](std::string_view bytes) { return std::string(bytes); }, SIZE_MAX);
    if (c.why == KeptBoth::kDamaged) {
      EXPECT_NE(std::find(holders.begin(), holders.end(), m.counts.kept_both_file), holders.end())
          << m.counts.kept_both_file;
      EXPECT_NE(text.find(m.counts.kept_both_file + " в истории журнала повреждён"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(m.counts.kept_both_file, m.file);
      EXPECT_NE(text.find("удалена из истории журнала"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("ничего не удалено"), std::string::npos) << text;
  }
}

// Killed at any call while a save writes its lineage and save file (from the
// first call on either to the last, the rename and the history's tidying
// between), on a disk with links and on one without: B's exit save, or A's
// start merging B's conflict copy or B's save the sync engine dropped. Then
// the next start, and every site alike: no change is lost, none is merged
// twice.
TEST(SitesTest, KilledWhileTheLineageIsWrittenThenTheNextStart) {
  enum class Killed { kExitSaveAtB, kMergingACopy, kMergingADroppedSave };
  const Changes at_a = {.edits = {{"r1", "r1-A"}}, .adds = {"new-A"}};
  const Changes at_b = {.edits = {{"r2", "r2-B"}}, .deletes = {"r3"}, .adds = {"new-B"}};
  const std::vector<std::string> only_a = After(Base(4), at_a), both = After(only_a, at_b);
  for (const bool links : {true, false}) {
    for (const Killed killed :
         {Killed::kExitSaveAtB, Killed::kMergingACopy, Killed::kMergingADroppedSave}) {
      const bool at_b_killed = killed == Killed::kExitSaveAtB;
      // Up to the killed call (0: none), then the next start; the killed
      // process's calls, and whether it was cut.
      const auto run = [&](int kill_at, std::vector<std::string>* log) {
        Sites sites;
        for (const char* site : {"A", "B"}) {  // A's clock first
          if (!links) sites.Machine(site).RefuseLinks(syserr::kNotSupported);
        }
        sites.WorkAt("A", {.adds = Base(4)});
        sites.Folder("B");
        sites.WorkAt("A", at_a);
        FaultEnv killer(Env::Default());
        killer.SetMachineName(at_b_killed ? "B" : "A");
        killer.SetTimeStamp(at_b_killed ? "20261222-100100" : "20261222-100000");
        if (!links) killer.RefuseLinks(syserr::kNotSupported);
        killer.SkipFlushes();
        if (kill_at > 0) killer.KillAt(kill_at);
        bool cut = false;
        std::string last;
        if (at_b_killed) {
          try {
            Work(killer, sites.JournalAt("B"), at_b);
          } catch (const testing::KillSignal&) {
            cut = true;
          }
          if (!killer.log().empty()) last = killer.log().back();
          // B's next start.
          RecoverInterruptedSave(sites.Machine("B"), sites.JournalAt("B"));
          const std::vector<std::string> at_b_now = Names(sites.JournalAt("B"));
          EXPECT_TRUE(at_b_now == Base(4) || at_b_now == After(Base(4), at_b)) << last;
          sites.StartAt("B");
          EXPECT_EQ(Names(sites.JournalAt("B")), at_b_now) << last;
          sites.sync().Sync("B");
          sites.StartAt("A");
          // B's changes reach A's journal once, by the conflict copy or B's
          // save file, unless the kill came before either was whole.
          const std::vector<std::string> at_a_now = Names(sites.JournalAt("A"));
          EXPECT_TRUE(at_a_now == both || (at_a_now == only_a && at_b_now == Base(4))) << last;
          if (!cut) {
            EXPECT_EQ(at_a_now, both);
          }
          sites.AllAlike(at_a_now);
        } else {
          sites.WorkAt("B", at_b);
          sites.sync().Sync("B", killed == Killed::kMergingACopy ? SyncSim::Journal::kHubWins
                                                                 : SyncSim::Journal::kHubKeeps);
          try {
            testing::ScriptedUi ui;
            MergeConflictCopies(killer, sites.JournalAt("A"), ui);
          } catch (const testing::KillSignal&) {
            cut = true;
          }
          if (!killer.log().empty()) last = killer.log().back();
          // A's next start.
          RecoverInterruptedSave(sites.Machine("A"), sites.JournalAt("A"));
          sites.StartAt("A");
          EXPECT_EQ(Names(sites.JournalAt("A")), both) << last;
          sites.AllAlike(both);
        }
        if (log != nullptr) *log = killer.log();
        return cut;
      };
      SCOPED_TRACE(::testing::Message()
                   << (links ? "links, " : "copies, ") << "case " << static_cast<int>(killed));
      std::vector<std::string> log;
      ASSERT_FALSE(run(0, &log));
      int first = 0, last = 0;
      for (size_t k = 0; k < log.size(); ++k) {
        const std::string& call = log[k];
        const auto is = [&call](const char* verb, const char* tag) {
          return call.rfind(verb, 0) == 0 && call.find(tag) != std::string::npos;
        };
        if (is("write ", ".lineage-") || is("link ", ".save-") || is("copy ", ".save-") ||
            is("delete ", ".save-") || call.ends_with(".~saving-1 BASE.DAT")) {
          if (first == 0) first = static_cast<int>(k) + 1;
          last = static_cast<int>(k) + 1;
        }
      }
      ASSERT_GT(last - first, 10);
      for (int k = first; k <= last; ++k) {
        SCOPED_TRACE(::testing::Message() << "killed at call " << k << " " << log[k - 1]);
        EXPECT_TRUE(run(k, nullptr));
      }
    }
  }
}

}  // namespace
}  // namespace vardek
