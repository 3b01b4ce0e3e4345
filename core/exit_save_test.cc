#include "core/exit_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/env.h"
#include "core/testing/fault_env.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::FileExists;
using testing::KillSignal;
using testing::ListDir;
using testing::MakeRecord;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteWholeFile;

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A journal on disk, loaded and then edited, as at the end of a run.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_bytes_ = RecordBytes({MakeRecord("Принтер", "не печатает", "Иванов"),
                              MakeRecord("Монитор", "мигает", "Петров"),
                              MakeRecord("АТС", "нет гудка", "Сидоров")}) +
                 std::string(100, 'x');  // a partial record after the last whole one
    WriteWholeFile("BASE.DAT", old_bytes_);
    store_ = LoadAndEdit();
    RecordStore sorted = store_;
    sorted.SortRecords();
    new_bytes_ = RecordBytes(testing::ArrayRecords(sorted));
  }

  // Loads BASE.DAT and makes the edits of a run: one record changed, one added.
  static RecordStore LoadAndEdit() {
    RecordStore store;
    EXPECT_TRUE(store.LoadRecords(*Env::Default()).ok());
    store.UpdateRecord(2, "Блок питания", "не включается", "Кузнецов", "Замена\r\nпредохранителя");
    EXPECT_TRUE(store.AppendRecord().ok());
    store.UpdateRecord(store.RecordCount(), "Clock", "slow", "Smith", "battery");
    return store;
  }

  // Files of the directory other than the data file.
  std::vector<std::string> Others() const {
    std::vector<std::string> names = ListDir(dir_.path());
    std::erase(names, "BASE.DAT");
    return names;
  }

  TempDir dir_;
  TempDir rescue_dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  RecordStore store_;
  std::string old_bytes_;
  std::string new_bytes_;
};

TEST_F(SaveTest, WritesExactlyTheSortedRecords) {
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
  EXPECT_EQ(new_bytes_.size(), 4 * kRecordSize);
  EXPECT_TRUE(Others().empty());
  EXPECT_TRUE(ui.retry_asked.empty());
  EXPECT_TRUE(ui.rescued.empty());
}

TEST_F(SaveTest, SecondSaveOfTheSameStoreIsNotTakenForAnotherCopy) {
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  store_.UpdateRecord(1, "Сканер", "", "", "");
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_TRUE(ui.rescued.empty());
  const std::string saved = ReadWholeFile("BASE.DAT");
  EXPECT_EQ(saved.size(), 4 * kRecordSize);
  EXPECT_TRUE(Contains(saved, "Сканер"));
}

TEST_F(SaveTest, GoesToTheFolderItWasLoadedFromAfterTheCurrentDirectoryMoved) {
  TempDir elsewhere;
  testing::ScopedCurrentDir moved(elsewhere.path());
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_EQ(ReadWholeFile(JoinPath(dir_.path(), "BASE.DAT")), new_bytes_);
  EXPECT_TRUE(ListDir(elsewhere.path()).empty());
  EXPECT_TRUE(ui.rescued.empty());
}

TEST_F(SaveTest, NoRecordsGiveAnEmptyFile) {
  while (store_.RecordCount() > 0) store_.DeleteRecord(1);
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), "");
}

TEST_F(SaveTest, ShortWritesAreContinued) {
  FaultEnv env(Env::Default());
  env.SetMaxWrite(1000);
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
  EXPECT_TRUE(ui.retry_asked.empty());
}

// Whatever single call of a save fails, and whatever the user answers, the data
// file holds the old or the new journal, a reported rescue file holds the new
// one, and no temporary file stays behind.
TEST_F(SaveTest, EveryFailingCall) {
  int clean_calls = 0;
  {
    TempDir probe;
    testing::ScopedCurrentDir cwd(probe.path());
    WriteWholeFile("BASE.DAT", old_bytes_);
    RecordStore copy = LoadAndEdit();
    FaultEnv env(Env::Default());
    ScriptedUi ui;
    ASSERT_TRUE(SaveRecords(env, copy, ui).ok());
    ASSERT_TRUE(ui.rescued.empty());
    clean_calls = env.calls();
  }
  ASSERT_GT(clean_calls, 8);
  int rescues = 0;
  for (const bool retry : {false, true}) {
    for (int n = 1; n <= clean_calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << n << (retry ? " retry" : " cancel"));
      WriteWholeFile("BASE.DAT", old_bytes_);
      for (const std::string& f : Others()) std::remove(f.c_str());
      RecordStore store = LoadAndEdit();

      FaultEnv env(Env::Default());
      env.SetRescueDirectories({rescue_dir_.path()});
      env.FailCall(n, syserr::kWriteFault);
      ScriptedUi ui;
      ui.retry_answers = {retry};
      const Status s = SaveRecords(env, store, ui);
      EXPECT_TRUE(s.ok()) << s.ToString();
      const std::string data = ReadWholeFile("BASE.DAT");
      ASSERT_TRUE(data == old_bytes_ || data == new_bytes_) << env.log().at(n - 1);
      if (ui.rescued.empty()) {
        EXPECT_EQ(data, new_bytes_);
      } else {
        ASSERT_EQ(ui.rescued.size(), 1u);
        EXPECT_FALSE(retry);
        EXPECT_EQ(data, old_bytes_);
        EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), new_bytes_);
        EXPECT_TRUE(Contains(ui.rescued[0].rescue, "BASE.DAT.rescued-"));
        ++rescues;
      }
      for (const std::string& f : Others()) EXPECT_FALSE(Contains(f, kSavingTag)) << f;
    }
  }
  // Most calls matter: failing them is a failed save.
  EXPECT_GT(rescues, clean_calls / 2);
}

// A save killed at any call, then the next start: the data file is the old or
// the new journal, and a leftover temporary file is renamed aside, not lost.
TEST_F(SaveTest, KilledAtEveryCallThenRestarted) {
  int old_seen = 0, new_seen = 0, recovered = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << k);
    WriteWholeFile("BASE.DAT", old_bytes_);
    for (const std::string& f : Others()) std::remove(f.c_str());
    RecordStore store = LoadAndEdit();
    FaultEnv env(Env::Default());
    env.KillAt(k);
    ScriptedUi ui;
    bool killed = false;
    try {
      SaveRecords(env, store, ui);
    } catch (const KillSignal&) {
      killed = true;
    }
    if (!killed) break;  // k is past the last call
    const auto moved = RecoverInterruptedSave(*Env::Default(), "BASE.DAT");
    recovered += static_cast<int>(moved.size());
    for (const auto& [from, to] : moved) {
      EXPECT_TRUE(Contains(from, kSavingTag));
      EXPECT_TRUE(Contains(to, "BASE.DAT.recovered-"));
      EXPECT_TRUE(FileExists(to));
    }
    for (const std::string& f : Others()) EXPECT_FALSE(Contains(f, kSavingTag)) << f;
    RecordStore fresh;
    ASSERT_TRUE(fresh.LoadRecords(*Env::Default()).ok());
    const std::string data = ReadWholeFile("BASE.DAT");
    EXPECT_TRUE(data == old_bytes_ || data == new_bytes_) << env.log().back();
    (data == old_bytes_ ? old_seen : new_seen)++;
    ASSERT_LT(k, 1000);
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  EXPECT_GT(recovered, 0);
}

TEST_F(SaveTest, RetryAfterFailureGivesTheNewJournal) {
  FaultEnv env(Env::Default());
  env.FailCall(1, syserr::kSharingViolation);
  ScriptedUi ui;
  ui.retry_answers = {true};
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  ASSERT_EQ(ui.retry_asked.size(), 1u);
  EXPECT_EQ(ui.retry_asked[0].code(), syserr::kSharingViolation);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
  EXPECT_TRUE(ui.rescued.empty());
  EXPECT_TRUE(Others().empty());
}

TEST_F(SaveTest, ReadOnlyDataFileIsRefusedAndRescued) {
  FaultEnv env(Env::Default());
  env.FakeReadOnly(store_.DataFileName());
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  ASSERT_EQ(ui.retry_asked.size(), 1u);
  EXPECT_EQ(ui.retry_asked[0].op(), Status::Op::kReadOnly);
  EXPECT_EQ(ui.retry_asked[0].code(), syserr::kAccessDenied);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), old_bytes_);
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(ui.rescued[0].why.op(), Status::Op::kReadOnly);
  EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), new_bytes_);
}

// Another copy of the program saved the data file since this one loaded it.
TEST_F(SaveTest, ChangedOnDiskIsNotOverwritten) {
  struct Case {
    const char* name;
    bool same_size;
    bool same_time;
  };
  const Case cases[] = {
      {"longer", false, false}, {"same size", true, false}, {"same size and time", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Others()) std::remove(f.c_str());
    WriteWholeFile("BASE.DAT", old_bytes_);
    RecordStore store = LoadAndEdit();
    store.UpdateRecord(1, "Сканер", "", "", "");
    RecordStore sorted = store;
    sorted.SortRecords();
    const std::string mine = RecordBytes(testing::ArrayRecords(sorted));

    struct stat before;
    ASSERT_EQ(0, ::stat("BASE.DAT", &before));
    std::string theirs = old_bytes_;
    theirs[0] = 'Z';
    if (!c.same_size) theirs += std::string(kRecordSize, 'y');
    WriteWholeFile("BASE.DAT", theirs);
    if (c.same_time) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, "BASE.DAT", times, 0));
    }

    ScriptedUi ui;
    ASSERT_TRUE(SaveRecords(*Env::Default(), store, ui).ok());
    EXPECT_TRUE(ui.retry_asked.empty());
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), theirs);
    ASSERT_EQ(ui.rescued.size(), 1u);
    EXPECT_EQ(ui.rescued[0].why.op(), Status::Op::kChanged);
    EXPECT_EQ(ui.rescued[0].data, JoinPath(dir_.path(), "BASE.DAT"));
    EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), mine);
    for (const std::string& f : Others()) EXPECT_FALSE(Contains(f, kSavingTag)) << f;
  }
}

TEST_F(SaveTest, StampWithoutATimeStillSaves) {
  FileStamp stamp = store_.LoadedStamp();
  stamp.modified = FileStamp::kUnknownTime;  // Stat failed at the load
  store_.SetLoadedStamp(stamp);
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_TRUE(ui.rescued.empty());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
}

TEST_F(SaveTest, RescueGoesToTheRescueFolderWhenItsOwnRefuses) {
  FaultEnv env(Env::Default());
  env.RefuseOpensUnder("BASE.DAT.", syserr::kAccessDenied);
  env.RefuseOpensUnder(dir_.path(), syserr::kAccessDenied);
  env.SetRescueDirectories({rescue_dir_.path()});
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(DirName(ui.rescued[0].rescue), rescue_dir_.path());
  EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), new_bytes_);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), old_bytes_);
}

TEST_F(SaveTest, DiskFullEverywhereIsNeverSilent) {
  FaultEnv env(Env::Default());
  env.SetDiskSpace(2 * kRecordSize + 5);
  ScriptedUi ui;
  ui.retry_answers = {false};
  ui.retry_after_rescue_failed_answers = {false};
  const Status s = SaveRecords(env, store_, ui);
  EXPECT_EQ(s.code(), syserr::kDiskFull);
  ASSERT_EQ(ui.retry_asked.size(), 1u);
  EXPECT_EQ(ui.retry_asked[0].code(), syserr::kDiskFull);
  ASSERT_EQ(ui.rescue_failed.size(), 1u);
  EXPECT_EQ(ui.rescue_failed[0].second.code(), syserr::kDiskFull);
  EXPECT_TRUE(ui.rescued.empty());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), old_bytes_);
  EXPECT_TRUE(Others().empty());

  // Space is freed before the user tries again: the data file gets the new journal.
  struct Freeing : ScriptedUi {
    FaultEnv* env;
    bool AskRetryAfterRescueFailed(const Status& a, const Status& b) override {
      env->SetDiskSpace(UINT64_MAX / 2);
      return ScriptedUi::AskRetryAfterRescueFailed(a, b);
    }
  } freeing;
  FaultEnv roomy(Env::Default());
  roomy.SetDiskSpace(2 * kRecordSize + 5);
  freeing.env = &roomy;
  freeing.retry_after_rescue_failed_answers = {true};
  ASSERT_TRUE(SaveRecords(roomy, store_, freeing).ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
}

}  // namespace
}  // namespace vardek
