#include "core/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record_store.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"
#include "core/version_id.h"

namespace vardek {

void PrintTo(const MergeCounts& c, std::ostream* os) {
  *os << "{added " << c.added << ", removed " << c.removed << ", both " << c.both << ", joined "
      << c.joined << ", conflicts " << c.conflicts.size() << "}";
}

namespace {

using testing::ArrayRecords;
using testing::FaultEnv;
using testing::MakeRecord;
using testing::RecordBytes;
using testing::TempDir;
using testing::WriteWholeFile;

// Records named by one letter; a digit after it is another text of that
// record. They share their symptom and technician, so any two are kin: an
// edit of one is as close to any other. A record with its four texts between
// slashes ("ТВ/нет звука/Иванов/динамик") is one of a workshop's.
RepairRecord R(const std::string& name) {
  const size_t a = name.find('/');
  if (a == std::string::npos) return MakeRecord(name, "симптом", "Иванов", name);
  const size_t b = name.find('/', a + 1), c = name.find('/', b + 1);
  return MakeRecord(name.substr(0, a), name.substr(a + 1, b - a - 1),
                    name.substr(b + 1, c - b - 1), name.substr(c + 1));
}

std::vector<RepairRecord> Rs(const std::vector<std::string>& names) {
  std::vector<RepairRecord> out;
  for (const std::string& n : names) out.push_back(R(n));
  return out;
}

std::vector<RepairRecord> Sorted(std::vector<RepairRecord> v) {
  std::sort(v.begin(), v.end(), [](const RepairRecord& a, const RepairRecord& b) {
    return a.bytes < b.bytes;
  });
  return v;
}

// A repair and its edits: surname (s), diagnosis (d, d2 another way), both.
const std::string kTv = "ТВ/нет звука/Иванов/динамик";
const std::string kTvS = "ТВ/нет звука/Петров/динамик";
const std::string kTvD = "ТВ/нет звука/Иванов/усилитель";
const std::string kTvD2 = "ТВ/нет звука/Иванов/шлейф";
const std::string kTvSD = "ТВ/нет звука/Петров/усилитель";
const std::string kPrinter = "принтер/не печатает/Сидоров/ролик";

// `counts` with a record changed two ways: as base, mine and theirs have it.
MergeCounts TwoWays(MergeCounts counts, const std::string& base, const std::string& mine,
                    const std::string& theirs) {
  counts.conflicts.push_back({R(base), R(mine), R(theirs)});
  return counts;
}

TEST(MergeTest, ChangesOfBothCopiesAreKeptAndTheSameChangeOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> base, mine, theirs, merged;
    MergeCounts counts;  // added, removed, both, joined
  };
  const Case cases[] = {
      {"adds on both sides", {"A", "B"}, {"A", "B", "C"}, {"A", "B", "D"}, {"A", "B", "C", "D"},
       {1, 0, 0}},
      {"deletes on both sides", {"A", "B", "C", "D"}, {"A", "C", "D"}, {"A", "B", "C"},
       {"A", "C"}, {0, 1, 0}},
      {"edits of different records", {"A", "B", "C"}, {"A1", "B", "C"}, {"A", "B", "C1"},
       {"A1", "B", "C1"}, {1, 1, 0}},
      {"edited here, deleted there", {"A", "B"}, {"A1", "B"}, {"B"}, {"A1", "B"}, {1, 0, 1}},
      {"one of two equal records deleted", {"A", "A", "B"}, {"A", "B"}, {"A", "A", "B", "C"},
       {"A", "B", "C"}, {0, 1, 0}},
      {"nothing changed here", {"A", "B"}, {"B", "A"}, {"A", "C"}, {"A", "C"}, {0, 0, 0}},
      {"everything deleted here", {"A", "B"}, {}, {"A", "B", "C"}, {"C"}, {0, 2, 0}},
      {"from an empty journal", {}, {"A"}, {"B"}, {"A", "B"}, {1, 0, 0}},
      // The same change at both sides, once.
      {"same add at both", {"A"}, {"A", "B"}, {"A", "B"}, {"A", "B"}, {0, 0, 0}},
      {"same delete at both", {"A", "B"}, {"B"}, {"B"}, {"B"}, {0, 0, 1}},
      {"same edit at both", {kTv, kPrinter}, {kTvD, kPrinter}, {kTvD, kPrinter},
       {kTvD, kPrinter}, {0, 0, 1}},
      {"twin fixed the same way at both", {kTv, kTv, kPrinter}, {kTv, kTvD, kPrinter},
       {kTvD, kTv, kPrinter}, {kTv, kTvD, kPrinter}, {0, 0, 1}},
      {"duplicate removed at both", {kTv, kTv, kPrinter}, {kTv, kPrinter}, {kPrinter, kTv},
       {kTv, kPrinter}, {0, 0, 1}},
      {"a twin added here, another deleted there", {"A", "A"}, {"A", "A", "A"}, {"A"},
       {"A", "A"}, {1, 0, 0}},
      // One record edited at both sides.
      {"edits to different fields at both", {kTv, kPrinter}, {kTvS, kPrinter}, {kTvD, kPrinter},
       {kTvSD, kPrinter}, {0, 0, 1, 1}},
      {"the same field edited two ways at both", {kTv, kPrinter}, {kTvD, kPrinter},
       {kPrinter, kTvD2}, {kTvD, kTvD2, kPrinter}, TwoWays({1, 0, 1}, kTv, kTvD, kTvD2)},
      {"both edited one record, kin to any", {"A", "B"}, {"A1", "B"}, {"A2", "B"},
       {"A1", "A2", "B"}, TwoWays({1, 0, 1}, "A", "A1", "A2")},
      {"one edit holding the other", {kTv, kPrinter}, {kTvSD, kPrinter}, {kTvD, kPrinter},
       {kTvSD, kPrinter}, {0, 0, 1, 1}},
      // What such a merge made, merged again: nothing more.
      {"the joined record merged again", {kTv, kPrinter}, {kTvS, kPrinter}, {kTvSD, kPrinter},
       {kTvSD, kPrinter}, {0, 0, 1}},
      {"both records of two ways merged again", {kTv, kPrinter}, {kTvD, kPrinter},
       {kTvD, kTvD2, kPrinter}, {kTvD, kTvD2, kPrinter}, {0, 0, 1}},
      // Mine's new record is as close to both records it removed: the edit of
      // neither, so theirs' edit stays beside it.
      {"an edit as close to two records", {kTv, kTvD2}, {kTvSD}, {kTvS, kTvD2},
       {kTvS, kTvSD}, {1, 1, 1}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(dir.File("base"), RecordBytes(Rs(c.base)) + "partial");
    WriteWholeFile(dir.File("theirs"), RecordBytes(Rs(c.theirs)));
    RecordStore mine;
    mine.Assign(Rs(c.mine));
    MergeResult result;
    ASSERT_TRUE(
        MergeJournals(*Env::Default(), dir.File("base"), mine, dir.File("theirs"), &result).ok());
    EXPECT_EQ(Sorted(ArrayRecords(mine)), Sorted(Rs(c.merged)));
    EXPECT_EQ(result.counts, c.counts);
    EXPECT_EQ(result.counts.ChangesTheirs(), Sorted(Rs(c.merged)) != Sorted(Rs(c.theirs)));
    EXPECT_EQ(result.theirs_stamp.size, c.theirs.size() * kRecordSize);
  }
}

// Many equal records cost no more than distinct ones, and pair one for one.
TEST(MergeTest, ManyDuplicates) {
  TempDir dir;
  std::vector<RepairRecord> base(20000, R("A")), mine(19990, R("A")), theirs(20005, R("A"));
  mine.push_back(R("B"));
  WriteWholeFile(dir.File("base"), RecordBytes(base));
  WriteWholeFile(dir.File("theirs"), RecordBytes(theirs));
  RecordStore store;
  store.Assign(mine);
  MergeResult merged;
  ASSERT_TRUE(
      MergeJournals(*Env::Default(), dir.File("base"), store, dir.File("theirs"), &merged).ok());
  EXPECT_EQ(merged.counts, (MergeCounts{1, 10, 0}));
  const std::vector<RepairRecord> result = ArrayRecords(store);
  EXPECT_EQ(std::count(result.begin(), result.end(), R("A")), 19995);
  EXPECT_EQ(std::count(result.begin(), result.end(), R("B")), 1);
}

TEST(MergeTest, MissingBaseFailsAndLeavesMineAlone) {
  TempDir dir;
  WriteWholeFile(dir.File("theirs"), RecordBytes(Rs({"A"})));
  RecordStore mine;
  mine.Assign(Rs({"B"}));
  MergeResult result;
  EXPECT_EQ(MergeJournals(*Env::Default(), dir.File("base"), mine, dir.File("theirs"), &result)
                .code(),
            syserr::kFileNotFound);
  EXPECT_EQ(mine.RecordCount(), 1);
  EXPECT_EQ(mine.Record(1), R("B"));
}

// Checked against a version, the merge sums base's version from the hashes
// its pairing takes (records paired in order or looked up, equal ones,
// removed ones): a base of exactly that version merges as unchecked, any
// other, or one that cannot be read, fails before mine is touched.
TEST(MergeTest, BaseCheckedAgainstItsVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> base, mine;
  };
  const Case cases[] = {
      {"mine is base", {"A", "B", "C"}, {"A", "B", "C"}},
      {"reordered, edited, deleted", {"A", "B", "C", "D"}, {"D", "B1", "A"}},
      {"equal records", {"A", "A", "B", "A"}, {"A", "B", "B"}},
      {"base empty", {}, {"A"}},
      {"mine empty", {"A", "B"}, {}},
  };
  TempDir dir;
  const std::string base = dir.File("base"), theirs = dir.File("theirs");
  WriteWholeFile(theirs, RecordBytes(Rs({"T", "A", "B"})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(base, RecordBytes(Rs(c.base)) + "partial");
    VersionId version;
    ASSERT_TRUE(VersionOfFile(*Env::Default(), base, &version).ok());
    RecordStore unchecked;
    unchecked.Assign(Rs(c.mine));
    MergeResult expected;
    ASSERT_TRUE(MergeJournals(*Env::Default(), base, unchecked, theirs, &expected).ok());
    RecordStore store;
    store.Assign(Rs(c.mine));
    MergeResult result;
    ASSERT_TRUE(MergeJournals(*Env::Default(), base, store, theirs, &result, &version).ok());
    EXPECT_FALSE(result.base_failed);
    EXPECT_EQ(result.counts, expected.counts);
    EXPECT_TRUE(ArrayRecords(store) == ArrayRecords(unchecked));

    VersionHasher more, changed;
    for (const RepairRecord& r : Rs(c.base)) more.Add(r);
    more.Add(R("Z"));
    for (size_t k = 0; k + 1 < c.base.size(); ++k) changed.Add(R(c.base[k]));
    changed.Add(R("Z"));
    RecordStore original;
    original.Assign(Rs(c.mine));
    for (const VersionId& other : {more.id(), changed.id()}) {
      RecordStore mine;
      mine.Assign(Rs(c.mine));
      const Status s = MergeJournals(*Env::Default(), base, mine, theirs, &result, &other);
      EXPECT_EQ(s.op(), Status::Op::kDamaged);
      EXPECT_TRUE(result.base_failed);
      EXPECT_TRUE(ArrayRecords(mine) == ArrayRecords(original));
    }
  }
  RecordStore mine;
  mine.Assign(Rs({"A"}));
  MergeResult result;
  const VersionId version;
  EXPECT_EQ(MergeJournals(*Env::Default(), dir.File("gone"), mine, theirs, &result, &version).code(),
            syserr::kFileNotFound);
  EXPECT_TRUE(result.base_failed);
  EXPECT_TRUE(ArrayRecords(mine) == Rs({"A"}));
}

// The merge is built over mine's records. When theirs fails after that has
// begun, mine is read back from base and what it set aside: the store is as
// it was, or, with base gone too, it keeps at least what mine added.
TEST(MergeTest, TheirsFailingPartWayGivesMineBack) {
  TempDir dir;
  // More than one block of records, so that the failing read comes after the
  // first block of theirs has replaced mine's.
  std::vector<RepairRecord> base;
  for (int k = 0; k < 5000; ++k) base.push_back(R("A" + std::to_string(k)));
  std::vector<RepairRecord> mine = base;
  mine[7] = R("new text");
  mine.erase(mine.begin() + 100);
  mine.push_back(R("added"));
  std::vector<RepairRecord> theirs = base;
  theirs.push_back(R("theirs"));
  WriteWholeFile(dir.File("base"), RecordBytes(base));
  WriteWholeFile(dir.File("theirs"), RecordBytes(theirs));
  for (const bool base_gone : {false, true}) {
    SCOPED_TRACE(base_gone ? "base gone too" : "base still there");
    FaultEnv env(Env::Default());
    env.OnCall("read theirs", [&](int k) {
      if (k != 2) return;
      env.FailCall(env.calls(), syserr::kReadFault);  // this very read
      if (base_gone) env.RefuseOpensUnder(dir.File("base"), syserr::kSharingViolation);
    });
    RecordStore store;
    store.Assign(mine);
    MergeResult result;
    EXPECT_EQ(MergeJournals(env, dir.File("base"), store, dir.File("theirs"), &result).code(),
              syserr::kReadFault);
    if (base_gone) {
      EXPECT_EQ(ArrayRecords(store), (std::vector<RepairRecord>{R("new text"), R("added")}));
    } else {
      EXPECT_TRUE(ArrayRecords(store) == mine);
    }
  }
}

// A merge longer than mine grows the store; its order is theirs' records,
// then mine's additions.
TEST(MergeTest, MergeLongerThanMine) {
  TempDir dir;
  WriteWholeFile(dir.File("base"), RecordBytes(Rs({"A", "B"})));
  WriteWholeFile(dir.File("theirs"), RecordBytes(Rs({"D", "A", "C", "B", "E"})));
  RecordStore mine;
  mine.Assign(Rs({"F", "A"}));
  MergeResult result;
  ASSERT_TRUE(
      MergeJournals(*Env::Default(), dir.File("base"), mine, dir.File("theirs"), &result).ok());
  EXPECT_EQ(ArrayRecords(mine), Rs({"D", "A", "C", "E", "F"}));
  EXPECT_EQ(result.counts, (MergeCounts{1, 1, 0}));
}

}  // namespace
}  // namespace vardek
