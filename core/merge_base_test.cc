#include "core/merge_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/record_store.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::RecordBytes;
using testing::TempDir;
using testing::WriteWholeFile;

// One record for each letter of `names`.
std::vector<RepairRecord> Rs(const std::string& names) {
  std::vector<std::string> each;
  for (char c : names) each.emplace_back(1, c);
  return testing::NamedRecords(each);
}

RecordHashes Hashes(const std::string& names) {
  const std::vector<RepairRecord> r = Rs(names);
  return HashRecords(r.data(), r.size());
}

class MergeBaseTest : public ::testing::Test {
 protected:
  // The journal's records, and its history versions by the time they were
  // replaced ("YYYY-MM-DD_HH-MM-SS[-n]"), each a string of one-letter records.
  void Make(const std::string& journal, const std::map<std::string, std::string>& versions) {
    WriteWholeFile(journal_, RecordBytes(Rs(journal)));
    if (versions.empty()) return;
    ASSERT_TRUE(env_.CreateDir(HistoryDir(journal_)).ok());
    for (const auto& [time, names] : versions) {
      WriteWholeFile(JoinPath(HistoryDir(journal_), "BASE.DAT." + time), RecordBytes(Rs(names)));
    }
  }
  std::string Version(const std::string& time) {
    return JoinPath(HistoryDir(journal_), "BASE.DAT." + time);
  }

  TempDir dir_;
  Env& env_ = *Env::Default();
  const std::string journal_ = dir_.File("BASE.DAT");
};

TEST_F(MergeBaseTest, ComparesMultisetsBothWays) {
  const HashComparison c = CompareHashes(Hashes("AABCE"), Hashes("ABBCD"));
  EXPECT_EQ(c.shared, 3u);     // A, B, C
  EXPECT_EQ(c.differing, 4u);  // the second A and E; the second B and D
  RecordHashes from_file;
  WriteWholeFile(journal_, RecordBytes(Rs("CAB")) + "partial");
  ASSERT_TRUE(HashJournalFile(env_, journal_, &from_file).ok());
  EXPECT_EQ(from_file, Hashes("ABC"));
}

TEST_F(MergeBaseTest, PicksTheClosestCandidate) {
  struct Case {
    const char* name;
    std::string journal;
    std::map<std::string, std::string> versions;
    std::string other;
    MergeBaseQuery query;
    MergeBase::Outcome outcome;
    std::string base;  // "" for the journal, else the version's time
    uint64_t shared, differing;
  };
  const Case cases[] = {
      {"the ancestor both sites kept is one version, not a tie",
       "ABCX",
       {{"2026-01-01_10-00-00", "ABC"}, {"2026-01-01_10-00-00-2", "ABC"}},
       "ABCY",
       {},
       MergeBase::Outcome::kFound,
       "2026-01-01_10-00-00-2",
       3,
       1},
      {"the journal itself when the file was copied from it", "ABC",
       {{"2026-01-01_10-00-00", "AB"}}, "ABCD", {}, MergeBase::Outcome::kFound, "", 3, 1},
      {"different versions equally close tie", "ABCDEF",
       {{"2026-01-01_10-00-00", "AB"}, {"2026-01-01_11-00-00", "AC"}}, "A", {},
       MergeBase::Outcome::kTie, "2026-01-01_11-00-00", 1, 1},
      {"journal ruled out: the version it replaced", "ABCX",
       {{"2026-01-01_10-00-00", "AB"}}, "ABCY", {false, ""}, MergeBase::Outcome::kFound,
       "2026-01-01_10-00-00", 2, 2},
      {"journal ruled out, no history: none", "ABCX", {}, "ABCY", {false, ""},
       MergeBase::Outcome::kNone, "", 0, 0},
      {"only versions replaced by the time given", "ABCDE",
       {{"2026-01-01_10-00-00", "AB"}, {"2026-01-02_10-00-00", "ABC"}}, "ABC",
       {false, "2026-01-01 23:00:00"}, MergeBase::Outcome::kFound, "2026-01-01_10-00-00", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const std::string journal = fresh.File("BASE.DAT");
    WriteWholeFile(journal, RecordBytes(Rs(c.journal)));
    if (!c.versions.empty()) {
      ASSERT_TRUE(env_.CreateDir(HistoryDir(journal)).ok());
    }
    for (const auto& [time, names] : c.versions) {
      WriteWholeFile(JoinPath(HistoryDir(journal), "BASE.DAT." + time), RecordBytes(Rs(names)));
    }
    MergeBase found;
    ASSERT_TRUE(FindMergeBase(env_, journal, Hashes(c.other), c.query, &found).ok());
    EXPECT_EQ(found.outcome, c.outcome);
    if (c.outcome == MergeBase::Outcome::kNone) continue;
    EXPECT_EQ(found.path,
              c.base.empty() ? journal : JoinPath(HistoryDir(journal), "BASE.DAT." + c.base));
    EXPECT_EQ(found.shared, c.shared);
    EXPECT_EQ(found.differing, c.differing);
  }
}

// A caller that has just read the data file gives its hashes: they are what
// the journal is compared by, and the file is not read again.
TEST_F(MergeBaseTest, TheDataFilesHashesGivenAreTakenForIt) {
  Make("ABC", {{"2026-01-01_10-00-00", "AB"}});
  const RecordHashes given = Hashes("ABCD");
  MergeBaseQuery query;
  query.data_file_hashes = &given;
  MergeBase found;
  ASSERT_TRUE(FindMergeBase(env_, journal_, Hashes("ABCD"), query, &found).ok());
  EXPECT_EQ(found.path, journal_);
  EXPECT_EQ(found.shared, 4u);
  EXPECT_EQ(found.differing, 0u);
}

TEST_F(MergeBaseTest, UnreadableCandidatesArePassedOver) {
  Make("ABCX", {{"2026-01-01_10-00-00", "ABC"}});
  // A folder under a version's name cannot be read as a journal.
  ASSERT_TRUE(env_.CreateDir(Version("2026-01-01_11-00-00")).ok());
  MergeBase found;
  ASSERT_TRUE(FindMergeBase(env_, journal_, Hashes("ABCY"), {false, ""}, &found).ok());
  EXPECT_TRUE(found.found());
  EXPECT_EQ(found.path, Version("2026-01-01_10-00-00"));
}

TEST_F(MergeBaseTest, KeepingBothRemovesNothing) {
  // Theirs A B C; mine deleted C, edited B to B1, added D and a second A.
  WriteWholeFile(journal_, RecordBytes(Rs("ABC")));
  RecordStore mine;
  mine.Assign(testing::NamedRecords({"A", "B1", "D", "A"}));
  std::vector<RepairRecord> merged;
  MergeCounts counts;
  FileStamp stamp;
  ASSERT_TRUE(MergeKeepingBoth(env_, mine, journal_, &merged, &counts, &stamp).ok());
  EXPECT_EQ(counts, (MergeCounts{3, 0, 0}));
  const std::vector<RepairRecord> want = testing::NamedRecords({"A", "B", "C", "B1", "D", "A"});
  EXPECT_EQ(merged, want);
  EXPECT_TRUE(stamp.existed);
  EXPECT_EQ(stamp.size, 3 * kRecordSize);
}

}  // namespace
}  // namespace vardek
