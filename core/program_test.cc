#include "core/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record_blocks.h"
#include "core/testing/fault_env.h"
#include "core/testing/literal_sort.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::FileExists;
using testing::ListDir;
using testing::MakeRecord;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteWholeFile;

class RunProgramTest : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
};

TEST_F(RunProgramTest, OpenFailureEndsWithoutWindowOrWrite) {
  const std::string bytes(2 * kRecordSize, 'a');
  WriteWholeFile("BASE.DAT", bytes);
  std::unique_ptr<File> holder;
  ASSERT_TRUE(Env::Default()->Open("BASE.DAT", OpenMode::kReadWriteCreate, &holder).ok());
  ScriptedUi ui;
  EXPECT_EQ(RunProgram(*Env::Default(), ui), 0);
  ASSERT_EQ(ui.open_failures.size(), 1u);
  EXPECT_EQ(ui.open_failures[0].code(), syserr::kSharingViolation);
  EXPECT_EQ(ui.open_failure_names[0], "BASE.DAT");
  EXPECT_EQ(ui.main_window_runs, 0);
  holder.reset();
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), bytes);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"BASE.DAT"});
}

TEST_F(RunProgramTest, SavesOnlyWhenModified) {
  const std::string bytes = RecordBytes({MakeRecord("b", ""), MakeRecord("a", "")}) + "tail";
  struct Case {
    const char* name;
    std::function<void(RecordStore&)> user;
    std::string expected;
  };
  const Case cases[] = {
      {"browsing only", [](RecordStore& s) { s.SetCurrentIndex(2); }, bytes},
      {"saved unchanged", [](RecordStore& s) { s.UpdateRecord(1, "b", "", "", ""); },
       RecordBytes({MakeRecord("a", ""), MakeRecord("b", "")})},
      {"deleted all",
       [](RecordStore& s) {
         s.DeleteRecord(1);
         s.DeleteRecord(1);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile("BASE.DAT", bytes);
    struct stat before;
    ASSERT_EQ(0, ::stat("BASE.DAT", &before));
    ScriptedUi ui;
    ui.main_window = c.user;
    EXPECT_EQ(RunProgram(*Env::Default(), ui), 0);
    EXPECT_EQ(ui.main_window_runs, 1);
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), c.expected);
    // A save keeps the journal it replaced in the history (and lets go of its
    // lock, removed); browsing keeps nothing.
    const bool saved = c.expected != bytes;
    const std::vector<std::string> saved_names = {"BASE.DAT", "BASE.DAT.history"};
    EXPECT_EQ(ListDir(dir_.path()), saved ? saved_names : std::vector<std::string>{"BASE.DAT"});
    std::filesystem::remove_all(dir_.File("BASE.DAT.history"));
  }
}

TEST_F(RunProgramTest, JournalTooLargeForMemoryEndsWithNothingWritten) {
  const std::string bytes = RecordBytes({MakeRecord("a", "")});
  WriteWholeFile("BASE.DAT", bytes);
  FaultEnv env(Env::Default());
  env.FakeFileSize(uint64_t{1} << 40);  // some 800 million records
  ScriptedUi ui;
  RunProgram(env, ui);
  EXPECT_EQ(ui.out_of_memory_reports, 1);
  EXPECT_TRUE(ui.open_failures.empty());
  EXPECT_EQ(ui.main_window_runs, 0);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), bytes);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"BASE.DAT"});
}

// A journal of several blocks takes a record in a new block, loses the last
// record of its first block, and goes to disk whole and sorted.
TEST_F(RunProgramTest, JournalOfSeveralBlocksIsEditedAndSaved) {
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  std::vector<RepairRecord> records;
  for (int32_t k = 0; k < 2 * kBlock; ++k) {
    records.push_back(MakeRecord("dev " + std::to_string(k * 7919 % 61), "", std::to_string(k)));
  }
  WriteWholeFile("BASE.DAT", RecordBytes(records));
  ScriptedUi ui;
  ui.main_window = [&](RecordStore& s) {
    ASSERT_EQ(s.RecordCount(), 2 * kBlock);
    ASSERT_TRUE(s.AppendRecord().ok());
    s.UpdateRecord(s.RecordCount(), "added", "", "", "");
    s.DeleteRecord(kBlock);
  };
  RunProgram(*Env::Default(), ui);
  records.push_back(MakeRecord("added", ""));
  records.erase(records.begin() + (kBlock - 1));
  testing::LiteralSortRecords(records);
  EXPECT_TRUE(ReadWholeFile("BASE.DAT") == RecordBytes(records));
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"BASE.DAT", "BASE.DAT.history"}));
}

TEST_F(RunProgramTest, MissingFileIsCreatedAndStaysEmpty) {
  ScriptedUi ui;
  ui.main_window = [](RecordStore& s) {
    EXPECT_EQ(s.RecordCount(), 0);
    EXPECT_EQ(s.CurrentIndex(), 0);
  };
  RunProgram(*Env::Default(), ui);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), "");
}

TEST_F(RunProgramTest, LeftoverOfAnInterruptedSaveIsRenamedAside) {
  WriteWholeFile("BASE.DAT", "");
  WriteWholeFile("BASE.DAT.~saving-1", "half a journal");
  WriteWholeFile("BASE.DAT.~saving-2", "held by a running copy");
  std::unique_ptr<File> held;
  ASSERT_TRUE(Env::Default()->Open("BASE.DAT.~saving-2", OpenMode::kRead, &held).ok());
  FaultEnv env(Env::Default());
  env.SetTimeStamp("20240506-070809");
  ScriptedUi ui;
  RunProgram(env, ui);
  ASSERT_EQ(ui.recovered.size(), 1u);
  // Named in full: beside the file the data file resolves to.
  EXPECT_EQ(ui.recovered[0].first, dir_.File("BASE.DAT.~saving-1"));
  EXPECT_EQ(ui.recovered[0].second, dir_.File("BASE.DAT.recovered-20240506-070809"));
  EXPECT_EQ(ReadWholeFile("BASE.DAT.recovered-20240506-070809"), "half a journal");
  EXPECT_TRUE(FileExists("BASE.DAT.~saving-2"));

  // A second leftover in the same second gets a numbered name.
  WriteWholeFile("BASE.DAT.~saving-1", "another");
  const auto moved = RecoverInterruptedSave(env, "BASE.DAT");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].second, dir_.File("BASE.DAT.recovered-20240506-070809-2"));
}

}  // namespace
}  // namespace vardek
