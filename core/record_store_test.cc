#include "core/record_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/env.h"
#include "core/error_table.h"
#include "core/exit_save.h"
#include "core/record_blocks.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Bytes of a file of `length`: records numbered by their first byte, then junk.
std::string NumberedFile(size_t length) {
  std::string s(length, '\0');
  for (size_t k = 0; k < length; ++k) s[k] = static_cast<char>(k / kRecordSize + 1 + k % 7);
  return s;
}

class LoadTest : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
};

TEST_F(LoadTest, RecordCountFollowsLengthAndPartialBytesStay) {
  struct Case {
    size_t length;
    int32_t count;
    int32_t current;
  };
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  const Case cases[] = {{0, 0, 0},
                        {1383, 0, 0},
                        {1384, 1, 1},
                        {3 * 1384 + 1, 3, 1},
                        {(2 * kBlock + 3) * kRecordSize + 5, 2 * kBlock + 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string bytes = NumberedFile(c.length);
    WriteWholeFile("BASE.DAT", bytes);
    RecordStore store;
    ASSERT_TRUE(store.LoadRecords(*Env::Default()).ok());
    EXPECT_EQ(store.RecordCount(), c.count);
    EXPECT_EQ(store.CurrentIndex(), c.current);
    EXPECT_EQ(store.ArrayLength(), std::max(c.count, 1));
    EXPECT_FALSE(store.Modified());
    for (int32_t i = 1; i <= c.count; ++i) {
      EXPECT_EQ(0, std::memcmp(store.Record(i).data(), bytes.data() + (i - 1) * kRecordSize,
                               kRecordSize));
    }
    if (c.count == 0) {
      EXPECT_EQ(store.Record(1), RepairRecord{});
    }
    // Loading changes nothing on disk, trailing partial record included.
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), bytes);
    EXPECT_EQ(store.LoadedStamp().size, c.length);
    FileInfo info;
    ASSERT_TRUE(Env::Default()->Identify("BASE.DAT", &info).ok());
    EXPECT_TRUE(SameFile(store.LoadedStamp(), info));
    EXPECT_NE(store.LoadedStamp().file_index, 0u);
    EXPECT_TRUE(store.LoadedStamp().existed);
    // The file is closed again: an exclusive open succeeds.
    std::unique_ptr<File> f;
    EXPECT_TRUE(Env::Default()->Open("BASE.DAT", OpenMode::kReadWriteCreate, &f).ok());
  }
}

TEST_F(LoadTest, MissingFileIsCreatedEmpty) {
  RecordStore store;
  store.SetDataFileName("OTHER.DAT");
  ASSERT_TRUE(store.LoadRecords(*Env::Default()).ok());
  EXPECT_EQ(store.DataFileName(), JoinPath(Env::Default()->CurrentDirectory(), "BASE.DAT"));
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(store.CurrentIndex(), 0);
  ASSERT_TRUE(testing::FileExists("BASE.DAT"));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), "");
  EXPECT_FALSE(testing::FileExists("OTHER.DAT"));
}

TEST_F(LoadTest, LoadFileReadsTheNamedFileAndNeverCreatesOne) {
  RecordStore store;
  const Status missing = store.LoadFile(*Env::Default(), "J.DAT");
  EXPECT_EQ(missing.code(), syserr::kFileNotFound);
  EXPECT_EQ(store.DataFileName(), JoinPath(Env::Default()->CurrentDirectory(), "J.DAT"));
  EXPECT_FALSE(testing::FileExists("J.DAT"));

  const std::string bytes = NumberedFile(2 * kRecordSize + 3);
  WriteWholeFile("J.DAT", bytes);
  ASSERT_EQ(::chmod("J.DAT", 0444), 0);  // read-only is enough
  ASSERT_TRUE(store.LoadFile(*Env::Default(), "J.DAT").ok());
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(0, std::memcmp(store.Record(2).data(), bytes.data() + kRecordSize, kRecordSize));
  FileInfo info;
  ASSERT_TRUE(Env::Default()->Identify("J.DAT", &info).ok());
  EXPECT_TRUE(SameFile(store.LoadedStamp(), info));
  EXPECT_EQ(store.LoadedStamp().path, store.DataFileName());
  EXPECT_FALSE(testing::FileExists("BASE.DAT"));
}

TEST_F(LoadTest, FileHeldOpenGivesPermissionDenied) {
  WriteWholeFile("BASE.DAT", NumberedFile(2 * kRecordSize));
  std::unique_ptr<File> holder;
  ASSERT_TRUE(Env::Default()->Open("BASE.DAT", OpenMode::kReadWriteCreate, &holder).ok());
  RecordStore store;
  const Status s = store.LoadRecords(*Env::Default());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.op(), Status::Op::kOpen);
  EXPECT_EQ(s.code(), syserr::kSharingViolation);
  EXPECT_EQ(SystemErrorNumber(s.code()), 70);
  EXPECT_STREQ(ErrorText(SystemErrorNumber(s.code())), "Permission denied");
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(store.CurrentIndex(), 0);
}

TEST_F(LoadTest, RefusedWriteAccessFallsBackToReadOnly) {
  const std::string bytes = NumberedFile(2 * kRecordSize);
  WriteWholeFile("BASE.DAT", bytes);
  ASSERT_EQ(0, ::chmod("BASE.DAT", 0444));
  FaultEnv env(Env::Default());
  env.RefuseOpens(OpenMode::kReadWriteCreate, syserr::kAccessDenied);
  RecordStore store;
  ASSERT_TRUE(store.LoadRecords(env).ok());
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(env.log().front(), "open BASE.DAT");
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), bytes);
}

TEST_F(LoadTest, SecondOpenFailureReportsItsOwnCode) {
  FaultEnv env(Env::Default());
  env.RefuseOpens(OpenMode::kReadWriteCreate, syserr::kAccessDenied);
  env.RefuseOpens(OpenMode::kReadCreate, syserr::kPathNotFound);
  RecordStore store;
  const Status s = store.LoadRecords(env);
  EXPECT_EQ(s.op(), Status::Op::kOpen);
  EXPECT_EQ(s.code(), syserr::kPathNotFound);
}

TEST_F(LoadTest, ReadFailureLeavesStoreEmpty) {
  WriteWholeFile("BASE.DAT", NumberedFile(3 * kRecordSize));
  FaultEnv env(Env::Default());
  // open, the read of its first bytes (its form) and back, identify, size,
  // the read of the records
  env.FailCall(6, syserr::kReadFault);
  RecordStore store;
  const Status s = store.LoadRecords(env);
  ASSERT_EQ(env.log().at(5), "read BASE.DAT");
  EXPECT_EQ(s.op(), Status::Op::kRead);
  EXPECT_EQ(s.code(), syserr::kReadFault);
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(store.ArrayLength(), 1);
}

// A store a save has just written to the journal (a merge's at start-up) is
// taken by the load, nothing read, as the load would have given it; once
// another file has become the journal, or when the save went to another
// file, the journal is read.
TEST_F(LoadTest, StoreJustSavedIsTakenWhileTheJournalIsTheFileItWrote) {
  struct Case {
    const char* name;
    const char* saved_to;
    bool replaced_since;  // another file renamed over the journal
    bool taken;
  };
  const Case cases[] = {
      {"nothing since", "BASE.DAT", false, true},
      {"journal replaced since", "BASE.DAT", true, false},
      {"saved to another file", "OTHER.DAT", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::ScopedCurrentDir in(dir.path());
    WriteWholeFile("BASE.DAT", NumberedFile(3 * kRecordSize));
    WriteWholeFile("OTHER.DAT", NumberedFile(3 * kRecordSize));
    RecordStore saved;
    ASSERT_TRUE(saved.LoadFile(*Env::Default(), c.saved_to).ok());
    saved.SetDataFileName(c.saved_to);  // as a merge names the journal
    saved.UpdateRecord(2, "saved", "", "", "");
    UnattendedSaveUi ui;
    ASSERT_TRUE(SaveRecords(*Env::Default(), saved, ui).ok());
    if (c.replaced_since) {
      WriteWholeFile("NEW.DAT", NumberedFile(3 * kRecordSize));
      ASSERT_EQ(0, std::rename("NEW.DAT", "BASE.DAT"));
    }
    FaultEnv env(Env::Default());
    RecordStore store;
    ASSERT_TRUE(store.LoadRecords(env, &saved).ok());
    const std::vector<std::string>& log = env.log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "open BASE.DAT") == log.end(), c.taken);
    EXPECT_EQ(saved.RecordCount(), 0);
    RecordStore loaded;
    ASSERT_TRUE(loaded.LoadRecords(*Env::Default()).ok());
    ASSERT_EQ(store.RecordCount(), loaded.RecordCount());
    for (int32_t k = 1; k <= loaded.RecordCount(); ++k) {
      EXPECT_TRUE(store.Record(k) == loaded.Record(k)) << "record " << k;
    }
    EXPECT_EQ(store.CurrentIndex(), loaded.CurrentIndex());
    EXPECT_EQ(store.Modified(), loaded.Modified());
    EXPECT_EQ(store.DataFileName(), loaded.DataFileName());
    EXPECT_EQ(store.LoadedStamp(), loaded.LoadedStamp());
    EXPECT_EQ(store.MadeFrom(), loaded.MadeFrom());
  }
}

RecordStore StoreOf(int n, int32_t current) {
  std::vector<RepairRecord> records;
  for (int k = 1; k <= n; ++k) records.push_back(testing::MakeRecord(std::to_string(k), ""));
  RecordStore store;
  store.Assign(records);
  store.SetCurrentIndex(current);
  return store;
}

TEST(IndexRulesTest, AppendOnEmptyStoreUsesTheSpareRecord) {
  RecordStore store;
  ASSERT_TRUE(store.AppendRecord().ok());
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.CurrentIndex(), 1);
  EXPECT_EQ(store.ArrayLength(), 1);
  EXPECT_EQ(store.Record(1), RepairRecord{});
  ASSERT_TRUE(store.AppendRecord().ok());
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(store.CurrentIndex(), 2);
  EXPECT_EQ(store.Record(2), RepairRecord{});
}

TEST(IndexRulesTest, Delete) {
  struct Case {
    int count;
    int32_t current;
    int32_t deleted;
    int32_t want_count;
    int32_t want_current;
    std::string want_first;  // Device of record 1 afterwards
  };
  const Case cases[] = {
      {5, 2, 2, 4, 2, "1"},  // the former record 3 is now current
      {5, 5, 5, 4, 4, "1"},
      {5, 3, 1, 4, 3, "2"},
      {1, 1, 1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.deleted << " of " << c.count);
    RecordStore store = StoreOf(c.count, c.current);
    store.DeleteRecord(c.deleted);
    EXPECT_EQ(store.RecordCount(), c.want_count);
    EXPECT_EQ(store.CurrentIndex(), c.want_current);
    EXPECT_EQ(store.ArrayLength(), std::max(c.want_count, 1));
    EXPECT_TRUE(store.Modified());
    if (c.want_count == 0) {
      EXPECT_EQ(store.Record(1), RepairRecord{});
    } else {
      EXPECT_EQ(FieldText(store.Record(1), Field::kDevice), c.want_first);
    }
  }
  RecordStore store = StoreOf(5, 2);
  store.DeleteRecord(2);
  EXPECT_EQ(FieldText(store.Record(2), Field::kDevice), "3");
}

// Appends and deletes where blocks begin and end, against a plain list of
// the same records.
TEST(IndexRulesTest, AppendAndDeleteAcrossBlocks) {
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  RecordStore store = StoreOf(kBlock - 2, 1);
  std::vector<std::string> model;
  for (int k = 1; k <= kBlock - 2; ++k) model.push_back(std::to_string(k));
  auto expect_model = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(store.RecordCount(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(store.ArrayLength(), store.RecordCount());
    for (int32_t i = 1; i <= store.RecordCount(); ++i) {
      ASSERT_EQ(FieldText(store.Record(i), Field::kDevice), model[i - 1]) << "record " << i;
    }
    // The runs cover the records once, in order, each ending at a block's end.
    for (int32_t i = 1; i <= store.RecordCount();) {
      const auto run = store.RecordRun(i);
      ASSERT_EQ(run.data(), &store.Record(i));
      const int32_t end = i + static_cast<int32_t>(run.size()) - 1;
      ASSERT_TRUE(end == store.RecordCount() || end % kBlock == 0) << "run from " << i;
      i = end + 1;
    }
  };
  auto append = [&](int count) {
    for (int k = 0; k < count; ++k) {
      ASSERT_TRUE(store.AppendRecord().ok());
      ASSERT_EQ(store.CurrentIndex(), store.RecordCount());
      model.push_back("a" + std::to_string(model.size()));
      store.UpdateRecord(store.RecordCount(), model.back(), "", "", "");
    }
  };
  auto erase = [&](int32_t index) {
    store.DeleteRecord(index);
    model.erase(model.begin() + (index - 1));
  };
  append(kBlock + 4);  // through the end of the first block and of the second
  expect_model("appended to " + std::to_string(store.RecordCount()));
  for (int32_t index : {kBlock, kBlock, kBlock + 1, 1, 2 * kBlock - 3}) {
    erase(index);
    expect_model("deleted " + std::to_string(index));
  }
  while (store.RecordCount() > kBlock) erase(store.RecordCount());
  expect_model("down to one block");
  append(5);
  expect_model("appended again");
}

TEST(IndexRulesTest, BlocksAppendedAreTakenAsTheyAre) {
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  RecordStore store;  // the spare record only
  std::vector<RepairRecord> first(kBlock), last(3);
  for (int32_t k = 0; k < kBlock; ++k) StoreFieldText(first[k], Field::kDevice, std::to_string(k));
  for (int32_t k = 0; k < 3; ++k) StoreFieldText(last[k], Field::kDevice, "l" + std::to_string(k));
  const RepairRecord* const held = first.data();
  store.AppendBlock(std::move(first));
  store.AppendBlock(std::move(last));
  ASSERT_EQ(store.RecordCount(), kBlock + 3);
  EXPECT_EQ(&store.Record(1), held);  // not copied
  EXPECT_EQ(store.RecordRun(1).size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(FieldText(store.Record(kBlock), Field::kDevice), std::to_string(kBlock - 1));
  EXPECT_EQ(FieldText(store.Record(kBlock + 3), Field::kDevice), "l2");
  // The last block grows and shrinks as any other.
  ASSERT_TRUE(store.AppendRecord().ok());
  store.DeleteRecord(1);
  ASSERT_EQ(store.RecordCount(), kBlock + 3);
  EXPECT_EQ(FieldText(store.Record(1), Field::kDevice), "1");
  EXPECT_EQ(FieldText(store.Record(kBlock), Field::kDevice), "l0");
}

TEST(IndexRulesTest, UpdateOutsideTheArrayOnlySetsModified) {
  for (int32_t index : {0, -1, 4, 100}) {
    SCOPED_TRACE(index);
    RecordStore store = StoreOf(3, 1);
    const std::vector<RepairRecord> before = testing::ArrayRecords(store);
    store.UpdateRecord(index, "x", "y", "z", "w");
    EXPECT_TRUE(testing::ArrayRecords(store) == before);
    EXPECT_TRUE(store.Modified());
  }
  RecordStore empty;
  empty.UpdateRecord(1, "spare", "", "", "");  // index 1 is the spare record
  EXPECT_EQ(FieldText(empty.Record(1), Field::kDevice), "spare");
  EXPECT_EQ(empty.RecordCount(), 0);
}

}  // namespace
}  // namespace vardek
