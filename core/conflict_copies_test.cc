#include "core/conflict_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/program.h"
#include "core/record_store.h"
#include "core/user_text.h"
#include "core/testing/fault_env.h"
#include "core/testing/links.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/sites.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::Changes;
using testing::FileExists;
using testing::ListDir;
using testing::Machines;
using testing::Names;
using testing::NativePath;
using testing::ReadWholeFile;
using testing::ScriptedUi;
using testing::SyncSim;
using testing::TempDir;
using testing::Work;
using testing::WriteWholeFile;

// A conflict copy's name that holds a link is neither merged nor deleted, and
// the user is told it is a link; a plain copy the journal holds is deleted.
TEST(ConflictCopyKindTest, OnlyAPlainCopyIsMergedAndDeleted) {
  for (const testing::Planted what : testing::kEveryPlanted) {
    SCOPED_TRACE(testing::PlantedName(what));
    TempDir dir;
    Machines machines;
    const std::string journal = dir.File("BASE.DAT");
    ASSERT_TRUE(Work(machines["A"], journal, {.adds = {"a", "b"}}).ok());
    testing::Plants plants(dir.File("outside"));
    const std::string copy = dir.File("BASE.sync-conflict-20261222-101500-SITEB77.DAT");
    plants.Plant(what, copy, ReadWholeFile(journal));
    ScriptedUi ui;
    const std::vector<ConflictMerge> merges = MergeConflictCopies(machines["A"], journal, ui);
    ASSERT_EQ(merges.size(), 1u);
    const bool plain = what == testing::Planted::kPlainFile;
    EXPECT_EQ(merges[0].merge.outcome,
              plain ? FileMerge::Outcome::kHeld : FileMerge::Outcome::kLink);
    EXPECT_EQ(merges[0].removed, plain);
    EXPECT_EQ(plants.Stays(copy), !plain);
    EXPECT_EQ(plants.OutsideChanged(), "");
    EXPECT_EQ(Names(journal), (std::vector<std::string>{"a", "b"}));
    const std::string text = ConflictMergesText(
        journal, merges, "\n", [](const Status& s) { return s.ToString(); },
        [](std::string_view bytes) { return std::string(bytes); }, SIZE_MAX);
    EXPECT_EQ(text.find("это ссылка на другой файл, она не тронута") != std::string::npos, !plain)
        << text;
  }
}

// Site A works in this folder, other sites in copies of it that a sync
// engine keeps alike with it (core/testing/sites.h).
class ConflictCopiesTest : public ::testing::Test {
 protected:
  // Site A made the journal {a, b, c, d} and site B took a copy. Then A added
  // e and edited b; B, apart, deleted c, edited d and edited b too.
  void SetUp() override {
    ASSERT_TRUE(Work(machines_["A"], journal_, {.adds = {"a", "b", "c", "d"}}).ok());
    sync_.AddSite("B");
    ASSERT_TRUE(Work(machines_["A"], journal_, {.edits = {{"b", "b1"}}, .adds = {"e"}}).ok());
    ASSERT_TRUE(Work(machines_["B"], JournalAt("B"),
                     {.edits = {{"b", "b2"}, {"d", "d2"}}, .deletes = {"c"}})
                    .ok());
  }
  // The sync engine keeps A's save under the journal's name and B's as a
  // conflict copy, at both sites.
  void Arrive() {
    sync_.Sync("B");
    const std::vector<std::string> copies = FindConflictCopies(machines_["A"], journal_);
    ASSERT_EQ(copies.size(), 1u);
    copy_ = copies[0];
  }
  std::string JournalAt(const std::string& site) const {
    return JoinPath(sync_.Folder(site), "BASE.DAT");
  }
  // The history versions of this folder that hold exactly `names`.
  std::vector<std::string> VersionsHolding(const std::vector<std::string>& names) {
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(*Env::Default(), journal_, &versions).ok());
    std::vector<std::string> paths;
    for (const HistoryVersion& v : versions) {
      RecordStore store;
      if (!store.LoadFile(*Env::Default(), v.path).ok()) continue;
      std::vector<std::string> held;
      for (int32_t i = 1; i <= store.RecordCount(); ++i) {
        held.push_back(FieldText(store.Record(i), Field::kDevice));
      }
      std::sort(held.begin(), held.end());
      if (held == names) paths.push_back(v.path);
    }
    return paths;
  }

  TempDir dir_;
  Machines machines_;
  SyncSim sync_{dir_.path()};
  const std::string journal_ = dir_.File("BASE.DAT");
  const std::vector<std::string> merged_ = {"a", "b1", "b2", "d2", "e"};
  std::string copy_;
};

TEST_F(ConflictCopiesTest, ProgramMergesCopiesBeforeTheUserWorks) {
  Arrive();
  testing::ScopedCurrentDir cwd(dir_.path());
  ScriptedUi ui;
  int seen = 0;
  ui.main_window = [&](RecordStore& store) { seen = store.RecordCount(); };
  EXPECT_EQ(RunProgram(machines_["A"], ui), 0);
  // Every change of both sites; b edited at both keeps both texts.
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(Names(journal_), merged_);
  EXPECT_FALSE(FileExists(copy_));
  ASSERT_EQ(ui.conflict_merges.size(), 1u);
  ASSERT_EQ(ui.conflict_merges[0].size(), 1u);
  const ConflictMerge& m = ui.conflict_merges[0][0];
  EXPECT_TRUE(m.removed);
  EXPECT_FALSE(m.saved);
  EXPECT_EQ(m.merge.counts.added, 2);
  EXPECT_EQ(m.merge.counts.removed, 2);
  EXPECT_EQ(m.merge.counts.both, 1);
  EXPECT_EQ(m.merge.counts.kept_both, KeptBoth::kNo);
  // Merged from the version both sites started from, a version of the history.
  EXPECT_EQ(Names(m.merge.base), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(DirName(m.merge.base), HistoryDir(journal_));
  EXPECT_TRUE(ui.rescued.empty());
}

TEST_F(ConflictCopiesTest, ProgramMergesCopiesThatArriveWhileItRuns) {
  testing::ScopedCurrentDir cwd(dir_.path());
  ScriptedUi ui;
  ui.main_window = [&](RecordStore&) { Arrive(); };
  EXPECT_EQ(RunProgram(machines_["A"], ui), 0);
  EXPECT_EQ(Names(journal_), merged_);
  EXPECT_FALSE(FileExists(copy_));
  EXPECT_EQ(ui.conflict_merges.size(), 1u);
  EXPECT_TRUE(ui.merged.empty());
}

TEST_F(ConflictCopiesTest, OldestFirstAndNothingTwice) {
  Arrive();
  // A second round before anyone merged the first: both sites went on from
  // the journal that kept the name ({a, b1, c, d, e}); site B deleted a and
  // added f, site A added g.
  ASSERT_TRUE(Work(machines_["B"], JournalAt("B"), {.deletes = {"a"}, .adds = {"f"}}).ok());
  ASSERT_TRUE(Work(machines_["A"], journal_, {.adds = {"g"}}).ok());
  sync_.Sync("B");
  const std::vector<std::string> copies = FindConflictCopies(machines_["A"], journal_);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], copy_);
  const std::string second = ReadWholeFile(copies[1]);
  ScriptedUi ui;
  std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_TRUE(merges[0].removed && merges[1].removed);
  EXPECT_EQ(Names(merges[1].merge.base), (std::vector<std::string>{"a", "b1", "c", "d", "e"}));
  // The copies are gone, and so are the claim and the save lock, let go.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"BASE.DAT", "BASE.DAT.history"}));
  EXPECT_EQ(Names(journal_), (std::vector<std::string>{"b1", "b2", "d2", "e", "f", "g"}));

  // The second copy again (its deletion not synced yet): nothing to add.
  WriteWholeFile(copies[1], second);
  const std::string before = ReadWholeFile(journal_);
  merges = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].merge.outcome, FileMerge::Outcome::kHeld);
  EXPECT_TRUE(merges[0].removed);
  EXPECT_EQ(ReadWholeFile(journal_), before);
  EXPECT_TRUE(ui.rescued.empty());
}

TEST_F(ConflictCopiesTest, TheAncestorIsCommonToBothSides) {
  // Site B saved again while apart ({a, b2, d2} -> {a, b2, d2, h}), its
  // history synced here: its own first save is closer to the copy than the
  // common ancestor, but merged from it the changes of its first save would
  // be lost.
  ASSERT_TRUE(Work(machines_["B"], JournalAt("B"), {.adds = {"h"}}).ok());
  Arrive();
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(Names(merges[0].merge.base), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Names(journal_), (std::vector<std::string>{"a", "b1", "b2", "d2", "e", "h"}));
  // B's first save, never a journal here, is held by the merge: not merged again.
  EXPECT_TRUE(MergeConflictCopies(machines_["A"], journal_, ui).empty());
}

TEST_F(ConflictCopiesTest, ProcessesMergingAtOnceMergeEachCopyOnce) {
  // Site C took the first journal too and added x. Four mergers start
  // together (copies of the program and a scheduled tool on one folder),
  // five rounds: one merges both copies, the others find them taken or gone.
  const std::string base = ReadWholeFile(JournalAt("B"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    Machines machines;
    SyncSim sync(dir.path());
    const std::string journal = dir.File("BASE.DAT");
    ASSERT_TRUE(Work(machines["A"], journal, {.adds = {"a", "b", "c", "d"}}).ok());
    for (const char* site : {"B", "C"}) sync.AddSite(site);
    ASSERT_TRUE(Work(machines["A"], journal, {.edits = {{"b", "b1"}}, .adds = {"e"}}).ok());
    ASSERT_TRUE(Work(machines["B"], JoinPath(sync.Folder("B"), "BASE.DAT"),
                     {.edits = {{"b", "b2"}, {"d", "d2"}}, .deletes = {"c"}})
                    .ok());
    ASSERT_TRUE(Work(machines["C"], JoinPath(sync.Folder("C"), "BASE.DAT"), {.adds = {"x"}}).ok());
    sync.Sync("B");
    sync.Sync("C");
    ASSERT_EQ(FindConflictCopies(machines["A"], journal).size(), 2u);
    std::vector<std::vector<ConflictMerge>> results(4);
    std::vector<ScriptedUi> uis(4);
    {
      // An Env each: a FaultEnv counts its calls on one thread.
      std::vector<std::unique_ptr<testing::FaultEnv>> envs;
      for (size_t k = 0; k < results.size(); ++k) {
        envs.push_back(std::make_unique<testing::FaultEnv>(Env::Default()));
        envs.back()->SetMachineName("A");
        envs.back()->SetTimeStamp("20261222-110000");
      }
      std::vector<std::thread> mergers;
      for (size_t k = 0; k < results.size(); ++k) {
        mergers.emplace_back(
            [&, k] { results[k] = MergeConflictCopies(*envs[k], journal, uis[k]); });
      }
      for (std::thread& t : mergers) t.join();
    }
    int removed = 0;
    for (const auto& r : results) {
      for (const ConflictMerge& m : r) {
        // Taken by another merger: said, nothing merged.
        if (m.claim) {
          EXPECT_EQ(m.status.op(), Status::Op::kLockHeld) << m.status.ToString();
          EXPECT_EQ(r.size(), 1u);
          continue;
        }
        EXPECT_TRUE(m.status.ok()) << m.status.code() << " " << m.status.path();
        EXPECT_FALSE(m.saved) << m.merge.file;
        removed += m.removed;
      }
    }
    EXPECT_EQ(removed, 2);
    for (const ScriptedUi& ui : uis) EXPECT_TRUE(ui.rescued.empty());
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"BASE.DAT", "BASE.DAT.history"}));
    EXPECT_EQ(Names(journal), (std::vector<std::string>{"a", "b1", "b2", "d2", "e", "x"}));
    EXPECT_TRUE(sync.clashes().empty());
  }
}

// Without the version both sites started from, the copy's records are added
// and nothing is removed; the merge tells why.
TEST_F(ConflictCopiesTest, WithoutTheAncestorNothingIsRemoved) {
  Arrive();
  const std::vector<std::string> ancestors = VersionsHolding({"a", "b", "c", "d"});
  ASSERT_EQ(ancestors.size(), 2u);  // kept by the saves of both sites
  const struct {
    const char* name;
    std::function<void()> lose;
    KeptBoth why;
  } cases[] = {
      {"no history", [&] { std::filesystem::remove_all(HistoryDir(journal_)); },
       KeptBoth::kUnrecorded},
      {"ancestor pruned",
       [&] {
         for (const std::string& v : ancestors) std::filesystem::remove(v);
       },
       KeptBoth::kGone},
      {"ancestor damaged",
       [&] {
         for (const std::string& v : ancestors) {
           std::string bytes = ReadWholeFile(v);
           bytes[kRecordSize + 3] ^= 0x20;  // b's device text
           WriteWholeFile(v, bytes);
         }
       },
       KeptBoth::kDamaged},
  };
  const std::string folder = ReadWholeFile(journal_), copy = ReadWholeFile(copy_);
  const std::string history = dir_.File("history.saved");
  std::filesystem::copy(NativePath(HistoryDir(journal_)), NativePath(history));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(NativePath(HistoryDir(journal_)));
    std::filesystem::copy(NativePath(history), NativePath(HistoryDir(journal_)));
    WriteWholeFile(journal_, folder);
    WriteWholeFile(copy_, copy);
    c.lose();
    ScriptedUi ui;
    const std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
    ASSERT_EQ(merges.size(), 1u);
    const FileMerge& m = merges[0].merge;
    EXPECT_TRUE(m.base.empty());
    EXPECT_EQ(m.counts.added, 2);
    EXPECT_EQ(m.counts.removed, 0);
    EXPECT_EQ(m.counts.both, 0);
    EXPECT_EQ(m.counts.kept_both, c.why);
    // Told which file: the copy whose ancestor is not known or gone, or the
    // damaged version.
    if (c.why == KeptBoth::kDamaged) {
      EXPECT_NE(std::find(ancestors.begin(), ancestors.end(), m.counts.kept_both_file),
                ancestors.end())
          << m.counts.kept_both_file;
    } else {
      EXPECT_EQ(m.counts.kept_both_file, copy_);
    }
    // c and d, deleted and edited at site B, stay: nothing of site A is lost.
    EXPECT_EQ(Names(journal_), (std::vector<std::string>{"a", "b1", "b2", "c", "d", "d2", "e"}));
    EXPECT_TRUE(merges[0].removed);
  }
}

TEST_F(ConflictCopiesTest, ACopyStaysUntilASaveHoldsIt) {
  Arrive();
  // The journal cannot be replaced: the merge goes to a rescue file, the copy stays.
  const std::vector<std::string> before = Names(journal_);
  ASSERT_EQ(::chmod(journal_.c_str(), 0444), 0);
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_FALSE(merges.empty());
  EXPECT_EQ(merges[0].merge.file, copy_);
  EXPECT_FALSE(merges[0].removed);
  EXPECT_FALSE(merges[0].merge.rescue_path.empty());
  // (Site B's save file, the same save, may be tried and rescued too.)
  ASSERT_EQ(ui.rescued.size(), merges.size());
  for (const auto& r : ui.rescued) EXPECT_EQ(Names(r.rescue), merged_);
  EXPECT_TRUE(FileExists(copy_));
  EXPECT_EQ(Names(journal_), before);
  // A copy that cannot be read stays too.
  ::chmod(journal_.c_str(), 0644);
  ASSERT_EQ(::chmod(copy_.c_str(), 0), 0);
  if (::access(copy_.c_str(), R_OK) != 0) {  // root reads it anyway
    const std::vector<ConflictMerge> again = MergeConflictCopies(machines_["A"], journal_, ui);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].merge.file, copy_);
    EXPECT_FALSE(again[0].status.ok());
    EXPECT_FALSE(again[0].removed);
    EXPECT_TRUE(FileExists(copy_));
  }
  // Once it can be saved, the copy is merged and goes.
  ::chmod(copy_.c_str(), 0644);
  const std::vector<ConflictMerge> last = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0].removed);
  EXPECT_EQ(Names(journal_), merged_);
}

// A copy left where it was (here: its merge would remove much and the user
// said no) stands for its version for the rest of the run: the save file of
// the same save is neither merged nor asked about again.
TEST(ConflictCopiesRunTest, AVersionLeftIsNotAskedAboutTwice) {
  TempDir dir;
  Machines machines;
  SyncSim sync(dir.path());
  const std::string journal = dir.File("BASE.DAT");
  ASSERT_TRUE(
      Work(machines["A"], journal, {.adds = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}})
          .ok());
  sync.AddSite("B");
  ASSERT_TRUE(Work(machines["A"], journal, {.adds = {"k"}}).ok());
  ASSERT_TRUE(Work(machines["B"], JoinPath(sync.Folder("B"), "BASE.DAT"),
                   {.deletes = {"a", "b", "c", "d", "e", "f", "g", "h"}})
                  .ok());
  sync.Sync("B");
  ASSERT_EQ(FindConflictCopies(machines["A"], journal).size(), 1u);
  const std::vector<std::string> before = Names(journal);
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(machines["A"], journal, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].merge.outcome, FileMerge::Outcome::kRemovalRefused);
  EXPECT_FALSE(merges[0].removed);
  EXPECT_EQ(ui.mass_removal_asked.size(), 1u);
  EXPECT_EQ(Names(journal), before);
}

// A copy whose save file arrived before its machine's lineage waits for the
// lineage, then is merged from the ancestor, rather than be merged at once
// keeping both sides.
TEST_F(ConflictCopiesTest, ACopyWaitsForItsMachinesLineage) {
  Arrive();
  const std::string lineage = JoinPath(HistoryDir(journal_), "BASE.DAT.lineage-B");
  const std::string held = dir_.File("lineage.held");
  ASSERT_EQ(std::rename(lineage.c_str(), held.c_str()), 0);
  const std::vector<std::string> before = Names(journal_);
  ScriptedUi ui;
  EXPECT_TRUE(MergeConflictCopies(machines_["A"], journal_, ui).empty());
  EXPECT_TRUE(FileExists(copy_));
  EXPECT_EQ(Names(journal_), before);
  ASSERT_EQ(std::rename(held.c_str(), lineage.c_str()), 0);
  const std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
  ASSERT_FALSE(merges.empty());
  EXPECT_TRUE(merges[0].removed);
  EXPECT_EQ(merges[0].merge.counts.kept_both, KeptBoth::kNo);
  EXPECT_EQ(Names(journal_), merged_);
}

// The ancestor is read from a version the history says holds it only when
// the merge's own read finds it to be that version: a damaged one is passed
// over for the other, and the merge is the same.
TEST_F(ConflictCopiesTest, ADamagedVersionOfTheAncestorIsPassedOver) {
  Arrive();
  const std::vector<std::string> ancestors = VersionsHolding({"a", "b", "c", "d"});
  ASSERT_EQ(ancestors.size(), 2u);  // kept by the saves of both sites
  const std::string folder = ReadWholeFile(journal_), copy = ReadWholeFile(copy_);
  const std::string history = dir_.File("history.saved");
  std::filesystem::copy(NativePath(HistoryDir(journal_)), NativePath(history));
  for (const std::string& damaged : ancestors) {
    SCOPED_TRACE(damaged);
    std::filesystem::remove_all(NativePath(HistoryDir(journal_)));
    std::filesystem::copy(NativePath(history), NativePath(HistoryDir(journal_)));
    WriteWholeFile(journal_, folder);
    WriteWholeFile(copy_, copy);
    std::string bytes = ReadWholeFile(damaged);
    bytes[kRecordSize + 3] ^= 0x20;  // b's device text
    WriteWholeFile(damaged, bytes);
    ScriptedUi ui;
    const std::vector<ConflictMerge> merges = MergeConflictCopies(machines_["A"], journal_, ui);
    ASSERT_FALSE(merges.empty());
    const FileMerge& m = merges[0].merge;
    EXPECT_EQ(m.counts.kept_both, KeptBoth::kNo);
    EXPECT_NE(m.base, damaged);
    EXPECT_NE(std::find(ancestors.begin(), ancestors.end(), m.base), ancestors.end()) << m.base;
    EXPECT_EQ(Names(journal_), merged_);
  }
}


// A conflict copy that arrives before its machine's lineage (a sync engine
// brings files in any order) is merged keeping both sides, its deletions not
// made; once that machine's lineage and save file are here, its save is merged
// again from the version both share, and the deletions are made after all.
TEST(LateLineageTest, ACopyMergedBeforeItsLineageIsMendedWhenItArrives) {
  TempDir dir;
  Machines machines;
  const std::string a = dir.File("a"), b = dir.File("b");
  std::filesystem::create_directory(a);
  ASSERT_TRUE(Work(machines["A"], a + "/BASE.DAT", {.adds = {"r1", "r2", "r3"}}).ok());
  std::filesystem::copy(a, b, std::filesystem::copy_options::recursive);
  ASSERT_TRUE(Work(machines["B"], b + "/BASE.DAT", {.deletes = {"r1"}, .adds = {"b4"}}).ok());
  ASSERT_TRUE(Work(machines["A"], a + "/BASE.DAT", {.adds = {"a5"}}).ok());
  std::filesystem::copy_file(b + "/BASE.DAT", a + "/BASE.sync-conflict-20261222-110000-BBBBBBB.DAT");
  ScriptedUi ui;
  MergeConflictCopies(machines["A"], a + "/BASE.DAT", ui);
  EXPECT_EQ(Names(a + "/BASE.DAT"), (std::vector<std::string>{"a5", "b4", "r1", "r2", "r3"}));
  std::filesystem::copy(b + "/BASE.DAT.history", a + "/BASE.DAT.history",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::skip_existing);
  const std::vector<ConflictMerge> merged = MergeConflictCopies(machines["A"], a + "/BASE.DAT", ui);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].saved);
  EXPECT_EQ(merged[0].merge.counts.removed, 1);
  EXPECT_EQ(Names(a + "/BASE.DAT"), (std::vector<std::string>{"a5", "b4", "r2", "r3"}));
  // Merged once: nothing more to do.
  EXPECT_TRUE(MergeConflictCopies(machines["A"], a + "/BASE.DAT", ui).empty());
}

}  // namespace
}  // namespace vardek
