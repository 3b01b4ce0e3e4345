#include "core/conflict_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/program.h"
#include "core/record_store.h"
#include "core/testing/fault_env.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FileExists;
using testing::ListDir;
using testing::NamedRecords;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteWholeFile;

// The records of a file, in the order the exit save sorts them.
std::vector<RepairRecord> Sorted(const std::vector<std::string>& names) {
  RecordStore store;
  store.Assign(NamedRecords(names));
  store.SortRecords();
  std::vector<RepairRecord> out;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) out.push_back(store.Record(i));
  return out;
}

TEST(ConflictCopyNameTest, RecognisesTheEnginesNamings) {
  const struct {
    const char* name;
    bool copy;
    const char* time;
  } cases[] = {
      {"BASE.sync-conflict-20261222-101500-ABCDEF7.DAT", true, "20261222101500"},
      {"base.sync-conflict-20261222-101500.dat", true, "20261222101500"},
      {"BASE (conflicted copy 2026-12-22 101500).DAT", true, "20261222101500"},
      {"BASE (conflicted copy ivan 2026-12-22 101500).DAT", true, "20261222101500"},
      {"BASE (Ivan's conflicted copy 2026-12-22).DAT", true, "20261222000000"},
      {"BASE (SFConflict ivan@example.com 2026-12-22-10-15-00).DAT", true, "20261222101500"},
      {"BASE.DAT (SFConflict ivan@example.com 2026-12-22-10-15-00)", true, "20261222101500"},
      {"BASE.DAT", false, ""},
      {"BASE.DAT (копия)", false, ""},
      {"BASE.sync-conflict-2026122-101500-ABC.DAT", false, ""},
      {"BASE.sync-conflict-20261222-101500-.DAT", false, ""},
      {"BASE.sync-conflict-20261222-101500-ABC.DAT.~saving-1", false, ""},
      {"OTHER.sync-conflict-20261222-101500-ABC.DAT", false, ""},
      {"BASE (копия).DAT", false, ""},
      {"BASE.DAT.rescued-20261222-101500", false, ""},
      {"BASE.DAT.sync-conflict-20261222-101500-ABC.2026-12-22_10-00-00", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string time;
    EXPECT_EQ(IsConflictCopyName("BASE.DAT", c.name, &time), c.copy);
    if (c.copy) {
      EXPECT_EQ(time, c.time);
    }
  }
}

class ConflictCopiesTest : public ::testing::Test {
 protected:
  // The common ancestor {a, b, c, d}, kept by both sites' saves: two versions
  // of one content. Site A (this journal) added e and edited b; site B (the
  // conflict copy) deleted c, edited d and edited b too.
  void SetUp() override {
    ASSERT_EQ(::mkdir(HistoryDir(journal_).c_str(), 0755), 0);
    for (const char* time : {"2026-12-22_10-00-00", "2026-12-22_10-00-05"}) {
      WriteWholeFile(JoinPath(HistoryDir(journal_), std::string("BASE.DAT.") + time),
                     RecordBytes(NamedRecords({"a", "b", "c", "d"})));
    }
    WriteWholeFile(journal_, RecordBytes(Sorted({"a", "b1", "c", "d", "e"})));
    WriteWholeFile(copy_, RecordBytes(Sorted({"a", "b2", "d2"})));
  }
  std::string Copy(const std::string& time) const {
    return dir_.File("BASE.sync-conflict-" + time + "-SITEB77.DAT");
  }

  TempDir dir_;
  Env& env_ = *Env::Default();
  const std::string journal_ = dir_.File("BASE.DAT");
  const std::string copy_ = Copy("20261222-101000");
};

TEST_F(ConflictCopiesTest, ProgramMergesCopiesBeforeTheUserWorks) {
  testing::ScopedCurrentDir cwd(dir_.path());
  ScriptedUi ui;
  int seen = 0;
  ui.main_window = [&](RecordStore& store) { seen = store.RecordCount(); };
  EXPECT_EQ(RunProgram(env_, ui), 0);
  // Every change of both sites; b edited at both keeps both texts.
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "e", "b2", "d2"})));
  EXPECT_FALSE(FileExists(copy_));
  ASSERT_EQ(ui.conflict_merges.size(), 1u);
  const ConflictMerge& m = ui.conflict_merges[0][0];
  EXPECT_TRUE(m.removed);
  EXPECT_EQ(m.merge.counts, (MergeCounts{2, 2, 1}));
  EXPECT_EQ(BaseName(m.merge.base).substr(0, 18), "BASE.DAT.2026-12-2");
  EXPECT_TRUE(ui.rescued.empty());
}

TEST_F(ConflictCopiesTest, ProgramMergesCopiesThatArriveWhileItRuns) {
  testing::ScopedCurrentDir cwd(dir_.path());
  ASSERT_EQ(std::rename(copy_.c_str(), dir_.File("held").c_str()), 0);
  ScriptedUi ui;
  ui.main_window = [&](RecordStore&) {
    ASSERT_EQ(std::rename(dir_.File("held").c_str(), copy_.c_str()), 0);
  };
  EXPECT_EQ(RunProgram(env_, ui), 0);
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "e", "b2", "d2"})));
  EXPECT_FALSE(FileExists(copy_));
  EXPECT_EQ(ui.conflict_merges.size(), 1u);
}

TEST_F(ConflictCopiesTest, OldestFirstAndNothingTwice) {
  // A second round before anyone merged the first: both sites went on from
  // the journal that kept the name ({a, b1, c, d, e}, kept in the history by
  // both saves); site B deleted a and added f, site A added g.
  for (const char* time : {"2026-12-22_10-30-00", "2026-12-22_10-30-07"}) {
    WriteWholeFile(JoinPath(HistoryDir(journal_), std::string("BASE.DAT.") + time),
                   RecordBytes(Sorted({"a", "b1", "c", "d", "e"})));
  }
  WriteWholeFile(journal_, RecordBytes(Sorted({"a", "b1", "c", "d", "e", "g"})));
  WriteWholeFile(Copy("20261222-103500"), RecordBytes(Sorted({"b1", "c", "d", "e", "f"})));
  EXPECT_EQ(FindConflictCopies(env_, journal_),
            (std::vector<std::string>{copy_, Copy("20261222-103500")}));
  ScriptedUi ui;
  std::vector<ConflictMerge> merges = MergeConflictCopies(env_, journal_, ui);
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_TRUE(merges[0].removed && merges[1].removed);
  // The claim stays (never deleted), the copies are gone.
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"BASE.DAT", "BASE.DAT.history", "BASE.DAT.~lock",
                                      "BASE.DAT.~merging"}));
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"b1", "e", "g", "b2", "d2", "f"})));

  // The second copy again (its deletion not synced yet): nothing to add.
  WriteWholeFile(Copy("20261222-104000"), RecordBytes(Sorted({"b1", "c", "d", "e", "f"})));
  const std::string before = ReadWholeFile(journal_);
  merges = MergeConflictCopies(env_, journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_TRUE(merges[0].merge.already_held);
  EXPECT_TRUE(merges[0].removed);
  EXPECT_EQ(ReadWholeFile(journal_), before);
}

TEST_F(ConflictCopiesTest, TheAncestorIsCommonToBothSides) {
  // Site B saved twice while apart ({a, b, c, d} -> {a, b, c, d, h} -> the
  // copy), its history synced here: its own first save is closer to the copy
  // than the common ancestor, but merged from it h would be taken as deleted
  // in this journal and dropped.
  WriteWholeFile(JoinPath(HistoryDir(journal_), "BASE.DAT.2026-12-22_10-05-00"),
                 RecordBytes(NamedRecords({"a", "b", "c", "d", "h"})));
  WriteWholeFile(copy_, RecordBytes(Sorted({"a", "b2", "d2", "h"})));
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(env_, journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(BaseName(merges[0].merge.base).substr(0, 27), "BASE.DAT.2026-12-22_10-00-0");
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "e", "b2", "d2", "h"})));
}

TEST_F(ConflictCopiesTest, ProcessesMergingAtOnceMergeEachCopyOnce) {
  // Two copies from the common ancestor; four mergers start together (copies
  // of the program and a scheduled tool on one folder), five rounds: one
  // merges both, the others find them taken or gone.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    WriteWholeFile(journal_, RecordBytes(Sorted({"a", "b1", "c", "d", "e"})));
    WriteWholeFile(copy_, RecordBytes(Sorted({"a", "b2", "d2"})));
    WriteWholeFile(Copy("20261222-101100"), RecordBytes(Sorted({"a", "b", "c", "d", "x"})));
    std::vector<std::vector<ConflictMerge>> results(4);
    std::vector<ScriptedUi> uis(4);
    {
      std::vector<std::thread> mergers;
      for (size_t k = 0; k < results.size(); ++k) {
        mergers.emplace_back([&, k] { results[k] = MergeConflictCopies(env_, journal_, uis[k]); });
      }
      for (std::thread& t : mergers) t.join();
    }
    int removed = 0;
    for (const auto& r : results) {
      for (const ConflictMerge& m : r) {
        EXPECT_TRUE(m.status.ok()) << m.status.code() << " " << m.status.path();
        removed += m.removed;
      }
    }
    EXPECT_EQ(removed, 2);
    for (const ScriptedUi& ui : uis) EXPECT_TRUE(ui.rescued.empty());
    EXPECT_EQ(ListDir(dir_.path()),
              (std::vector<std::string>{"BASE.DAT", "BASE.DAT.history", "BASE.DAT.~lock",
                                        "BASE.DAT.~merging"}));
    EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "e", "b2", "d2", "x"})));
  }
}

TEST_F(ConflictCopiesTest, WithoutTheAncestorNothingIsRemoved) {
  std::filesystem::remove_all(HistoryDir(journal_));
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(env_, journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_TRUE(merges[0].merge.base.empty());
  EXPECT_EQ(merges[0].merge.counts, (MergeCounts{2, 0, 0}));
  // c and d, deleted and edited at site B, stay: nothing of site A is lost.
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "c", "d", "e", "b2", "d2"})));
  EXPECT_TRUE(merges[0].removed);
}

TEST_F(ConflictCopiesTest, ACopyStaysUntilASaveHoldsIt) {
  // The journal cannot be replaced: the merge goes to a rescue file, the copy stays.
  ASSERT_EQ(::chmod(journal_.c_str(), 0444), 0);
  ScriptedUi ui;
  const std::vector<ConflictMerge> merges = MergeConflictCopies(env_, journal_, ui);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_FALSE(merges[0].removed);
  EXPECT_FALSE(merges[0].merge.rescue_path.empty());
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), RecordBytes(Sorted({"a", "b1", "e", "b2", "d2"})));
  EXPECT_TRUE(FileExists(copy_));
  EXPECT_EQ(ReadWholeFile(journal_), RecordBytes(Sorted({"a", "b1", "c", "d", "e"})));
  // A copy that cannot be read stays too.
  ::chmod(journal_.c_str(), 0644);
  ASSERT_EQ(::chmod(copy_.c_str(), 0), 0);
  if (::access(copy_.c_str(), R_OK) != 0) {  // root reads it anyway
    const std::vector<ConflictMerge> again = MergeConflictCopies(env_, journal_, ui);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].status.ok());
    EXPECT_FALSE(again[0].removed);
    EXPECT_TRUE(FileExists(copy_));
  }
}

// The base is read from a file the history says holds it only when the
// merge's own read finds it to be that version: a damaged one is passed over
// for the next, and with every one damaged both sides are kept.
TEST(MergeBaseContentTest, DamagedVersionsOfTheBaseArePassedOver) {
  const std::vector<std::string> base = {"a", "b", "c", "d"};
  struct Case {
    const char* name;
    std::vector<int> damaged;  // of the two versions of the base, oldest first
    int base_from;             // the version merged from, or -1 for none
  };
  const Case cases[] = {
      {"none damaged", {}, 1},
      {"newest damaged", {1}, 0},
      {"both damaged", {0, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string journal = dir.File("BASE.DAT");
    const std::string copy = dir.File("BASE.sync-conflict-20261222-101000-SITEB.DAT");
    testing::FaultEnv env(Env::Default());
    // Both sites saved from the base; the engine put B's save beside A's.
    const auto save_at = [&](const char* machine, const char* time,
                             const std::vector<std::string>& records) {
      WriteWholeFile(journal, RecordBytes(NamedRecords(base)));
      env.SetMachineName(machine);
      env.SetTimeStamp(time);
      RecordStore store;
      ASSERT_TRUE(store.LoadFile(env, journal).ok());
      store.Assign(NamedRecords(records));
      UnattendedSaveUi ui;
      ASSERT_TRUE(SaveRecords(env, store, ui).ok());
    };
    save_at("SITEB", "20261222-100000", {"a", "b", "d2"});
    ASSERT_EQ(std::rename(journal.c_str(), copy.c_str()), 0);
    save_at("SITEA", "20261222-100005", {"a", "b1", "c", "d", "e"});
    std::vector<HistoryVersion> versions;
    ASSERT_TRUE(ListHistory(env, journal, &versions).ok());
    ASSERT_EQ(versions.size(), 2u);
    std::reverse(versions.begin(), versions.end());
    for (int k : c.damaged) {
      WriteWholeFile(versions[k].path, RecordBytes(NamedRecords({"a", "b", "c", "x"})));
    }
    ScriptedUi ui;
    FileMerge merge;
    ASSERT_TRUE(MergeFileIntoJournal(env, journal, copy, "", ui, &merge).ok());
    if (c.base_from < 0) {
      EXPECT_EQ(merge.base, "");
      EXPECT_EQ(merge.counts.kept_both, KeptBoth::kDamaged);
      EXPECT_EQ(merge.counts.removed, 0);
    } else {
      EXPECT_EQ(merge.base, versions[c.base_from].path);
      EXPECT_EQ(merge.counts.kept_both, KeptBoth::kNo);
      EXPECT_EQ(ReadWholeFile(journal), RecordBytes(Sorted({"a", "b1", "e", "d2"})));
    }
  }
}

}  // namespace
}  // namespace vardek
