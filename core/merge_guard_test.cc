/*
 * Exercises the checks a file must pass before it is merged, on real files written to a temporary
 * directory. A table of cases writes a journal, at times one older version and the file to merge,
 * runs LoadMergeFile on them, and compares the fault, the counts taken from the length and the
 * number of the first bad record. Two further tests cover a file turned away by its length alone
 * and a missing path, which comes back as a failed Status and not as a fault. The last two call
 * IsSoundRecord and IsMassRemoval directly, with no files.
 */
#include "core/merge_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::MakeRecord;
using testing::NamedRecord;
using testing::NamedRecords;
using testing::RecordBytes;
using testing::TempDir;
using testing::WriteWholeFile;

// Records n0..n<count-1>.
std::vector<RepairRecord> Numbered(int count) {
  std::vector<RepairRecord> out;
  for (int k = 0; k < count; ++k) out.push_back(NamedRecord("n" + std::to_string(k)));
  return out;
}

std::string Bytes(const std::vector<RepairRecord>& records) { return RecordBytes(records); }

// A record whose diagnosis holds a tab: what check calls unsound, and what a
// journal from before may hold.
RepairRecord WithTab(const std::string& name) {
  // Equal names give equal records, so the same call in the journal and in the file yields the
  // record whose hash excuses the unsound one; another name gives a record the journal does not
  // hold.
  return MakeRecord(name, "симптом", "Иванов", "строка\r\nс\tтабуляцией");
}

TEST(MergeGuardTest, OnlyAWholeJournalOfThisOneIsTakenForOne) {
  // A fixed seed gives the same bytes on each run, so the expected bad record, number 1, does not
  // vary.
  std::mt19937 rng(7);
  // Exactly three records long: the length check lets it through, and the check of the records has
  // to refuse it.
  std::string random(3 * kRecordSize, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  // The defaults describe a file merged as a journal and accepted, so a row spells out the later
  // members only where it departs from that.
  const struct Case {
    const char* name;
    std::vector<RepairRecord> journal;
    std::vector<RepairRecord> history;  // one version, when not empty
    std::string file;
    bool as_changes = false;
    bool given_base = false;  // the history version given as the base instead
    FileFault fault = FileFault::kNone;
    uint64_t record = 0;  // kUnsoundRecord
  } cases[] = {
      {"shares the journal's first records", Numbered(7), {},
       Bytes({NamedRecord("n0"), NamedRecord("n1"), NamedRecord("new")})},
      // Beyond the records of the journal read first.
      {"shares a record deep in the journal only", Numbered(300), {},
       Bytes({NamedRecord("n290"), NamedRecord("new")})},
      {"shares a record of a history version only", Numbered(7), NamedRecords({"gone", "x"}),
       Bytes({NamedRecord("gone"), NamedRecord("new")})},
      {"shares a record of the base given only", Numbered(7), NamedRecords({"gone", "x"}),
       Bytes({NamedRecord("gone"), NamedRecord("new")}), false, true},
      {"another journal", Numbered(7), NamedRecords({"gone"}),
       Bytes(NamedRecords({"a", "b", "c"})), false, false, FileFault::kNothingInCommon},
      {"into a journal and a history without records", {}, {}, Bytes(NamedRecords({"a", "b"}))},
      {"empty", Numbered(7), {}, "", false, false, FileFault::kEmpty},
      {"cut after 3½ records", Numbered(7), {}, Bytes(Numbered(4)).substr(0, 7 * kRecordSize / 2),
       false, false, FileFault::kPartialRecord},
      {"blank (zero) records", Numbered(7), {}, std::string(3 * kRecordSize, '\0'), false, false,
       FileFault::kUnsoundRecord, 1},
      {"random bytes", Numbered(7), {}, random, false, false, FileFault::kUnsoundRecord, 1},
      {"a tab in a record the journal holds too", {NamedRecord("n0"), WithTab("old")}, {},
       Bytes({WithTab("old"), NamedRecord("n0"), NamedRecord("new")})},
      {"a tab in a record the journal lacks", {NamedRecord("n0"), WithTab("old")}, {},
       Bytes({NamedRecord("n0"), WithTab("new"), WithTab("old")}), false, false,
       FileFault::kUnsoundRecord, 2},
      {"changes: nothing in common needed", Numbered(7), {}, Bytes(NamedRecords({"a", "b"})),
       true},
      {"changes: records still checked", Numbered(7), {},
       Bytes({NamedRecord("a"), RepairRecord{}}), true, false, FileFault::kUnsoundRecord, 2},
      {"changes: length still checked", Numbered(7), {}, Bytes(NamedRecords({"a"})) + "xy", true,
       false, FileFault::kPartialRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that no journal or history version of an earlier row can
    // supply a common record.
    TempDir dir;
    Env& env = *Env::Default();
    const std::string journal = dir.File("BASE.DAT"), file = dir.File("other.dat");
    WriteWholeFile(journal, Bytes(c.journal));
    std::string version;
    if (!c.history.empty()) {
      const std::string history = HistoryDir(journal);
      ASSERT_EQ(::mkdir(history.c_str(), 0755), 0);
      // The name has to be one ListHistory takes for a version of this journal; otherwise the row
      // that shares "gone" with the history alone would end in kNothingInCommon.
      version = JoinPath(history, "BASE.DAT.2026-12-22_10-00-00");
      WriteWholeFile(version, Bytes(c.history));
      // Given, the base is where the file was made; the history does not hold it.
      if (c.given_base) {
        // With the version moved out, the history directory stays but is empty, and "gone" can be
        // found through given_base alone.
        const std::string given = dir.File("given.dat");
        std::filesystem::rename(version, given);
        version = given;
      }
    }
    WriteWholeFile(file, c.file);
    RecordStore store;
    FileCheck check;
    // A refused file still returns an OK status; the verdict is in check.
    ASSERT_TRUE(
        LoadMergeFile(env, journal, file, c.given_base ? version : "", c.as_changes, &store, &check)
            .ok());
    EXPECT_EQ(check.fault, c.fault);
    // Both counts are set before any fault is decided, so they hold for refused files too. With
    // records of 1384 bytes, the file cut at 3½ is 4844 bytes: 3 records and 692 bytes over.
    EXPECT_EQ(check.records, c.file.size() / kRecordSize);
    EXPECT_EQ(check.trailing, c.file.size() % kRecordSize);
    if (c.fault == FileFault::kUnsoundRecord) {
      // In the row with two tabbed records, the journal holds "old" (record 3) but not "new"
      // (record 2), so 2 is reported. The three blank records share one hash, kept under its
      // lowest number, 1.
      EXPECT_EQ(check.record, c.record);
    }
    if (c.fault == FileFault::kNone) {
      EXPECT_EQ(store.RecordCount(), static_cast<int32_t>(check.records));
    }
  }
}

// A file whose length is no whole number of records is told without being
// read: a sparse file of a gigabyte costs nothing.
TEST(MergeGuardTest, AFileOfNoWholeRecordsIsNotRead) {
  TempDir dir;
  const std::string journal = dir.File("BASE.DAT"), file = dir.File("sparse.dat");
  WriteWholeFile(journal, Bytes(Numbered(7)));
  WriteWholeFile(file, "");
  std::filesystem::resize_file(file, uint64_t{1} << 30);
  RecordStore store;
  FileCheck check;
  ASSERT_TRUE(LoadMergeFile(*Env::Default(), journal, file, "", false, &store, &check).ok());
  EXPECT_EQ(check.fault, FileFault::kPartialRecord);
  // 775825 records of 1384 bytes make 1073741800 bytes, which leaves 24 of the 2^30 trailing.
  EXPECT_EQ(check.records, 775825u);
  EXPECT_EQ(check.trailing, (uint64_t{1} << 30) % kRecordSize);
  // Nothing was loaded: the fault is returned before LoadFile is called.
  EXPECT_EQ(store.RecordCount(), 0);
}

TEST(MergeGuardTest, AMissingJournalOrFileIsAFailureNotAFault) {
  TempDir dir;
  WriteWholeFile(dir.File("other.dat"), Bytes(Numbered(2)));
  RecordStore store;
  FileCheck check;
  // The file opens and loads here. The probe of the journal's first records swallows the failed
  // open, and the full pass after it reports it.
  EXPECT_TRUE(LoadMergeFile(*Env::Default(), dir.File("BASE.DAT"), dir.File("other.dat"), "",
                            false, &store, &check)
                  .NotFound());
  // Now the journal exists, so the second failure comes from the file to merge, which is opened
  // first.
  WriteWholeFile(dir.File("BASE.DAT"), Bytes(Numbered(2)));
  EXPECT_TRUE(LoadMergeFile(*Env::Default(), dir.File("BASE.DAT"), dir.File("missing.dat"), "",
                            false, &store, &check)
                  .NotFound());
}

// The whole-record pass that lets most records through must agree with the
// rule check applies byte by byte.
TEST(MergeGuardTest, SoundRecordIsCheckRuleOverEveryField) {
  std::mt19937 rng(11);
  const char controls[] = {'\0', '\t', '\r', '\n', '\x7F', '\x1B'};
  for (int k = 0; k < 3000; ++k) {
    RepairRecord r = MakeRecord("Принтер", "не печатает", "Иванов", "строка\r\nещё строка");
    // Zero to two bytes are overwritten, so some rounds keep the record whole and both answers get
    // tested.
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
      r.bytes[rng() % kRecordSize] = static_cast<uint8_t>(controls[rng() % sizeof controls]);
    }
    bool stray = false;
    for (const Field f : {Field::kDevice, Field::kSymptom, Field::kTechnician, Field::kDiagnosis}) {
      const std::string_view b = FieldBytes(r, f);
      // The whole field and the position are passed, not just the byte, so the rule can look at a
      // byte's neighbours, as for the \r\n inside the diagnosis.
      for (size_t i = 0; i < b.size(); ++i) stray = stray || IsStrayControl(b, i, f);
    }
    // Prints the round; with the fixed seed the same k fails again on a rerun.
    ASSERT_EQ(IsSoundRecord(r), !stray) << k;
  }
}

TEST(MergeGuardTest, MassRemovalIsMoreThanTheShareAndAtLeastTheFloor) {
  const struct {
    int64_t removed, records;
    bool mass;
  } cases[] = {
      {4, 5, false},       // below the floor, whatever the share
      {5, 7, true},        // the floor
      {5, 50, false},      // exactly the share
      {6, 50, true},       // more than the share
      {8, 10, true},       // a table of 2 of 10 rows
      {287, 300, true},    // 13 of 300
      {100, 1000, false},  // a tenth
      {101, 1000, true},
      {0, 0, false},
  };
  // The share is compared in whole numbers and strictly: for 5 of 50, 500 > 500 is false, for 6 of
  // 50, 600 > 500 is true. 4 of 5 is far over the share but stops at the floor of 5.
  for (const auto& c : cases) {
    EXPECT_EQ(IsMassRemoval(c.removed, c.records), c.mass) << c.removed << " of " << c.records;
  }
}

}  // namespace
}  // namespace vardek
