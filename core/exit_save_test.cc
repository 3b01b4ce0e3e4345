#include "core/exit_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/lineage.h"
#include "core/lock_file.h"
#include "core/testing/fault_env.h"
#include "core/testing/links.h"
#include "core/testing/sites.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/temp_dir.h"
#include "core/version_delta.h"
#include "core/version_id.h"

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

FileType Kind(const std::string& path) { return ParseFileName("BASE.DAT", BaseName(path)).type; }

// Sorted bytes of a store's records, as a save writes them.
std::string SortedBytes(RecordStore store) {
  store.SortRecords();
  std::string out;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    out.append(reinterpret_cast<const char*>(store.Record(i).bytes.data()), kRecordSize);
  }
  return out;
}

// The version of journal bytes (whole records).
VersionId VersionOfBytes(const std::string& bytes) {
  VersionHasher h;
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    RepairRecord r;
    std::memcpy(r.bytes.data(), bytes.data() + at, kRecordSize);
    h.Add(r);
  }
  return h.id();
}

// The exit save of `store` with the process killed at call `k` of the Env.
struct KilledSave {
  bool killed = false;    // false: the save made fewer calls than k
  std::string last_call;  // the Env's last call, for failure messages
  ScriptedUi ui;
};

KilledSave SaveKilledAtCall(int k, RecordStore& store) {
  KilledSave out;
  FaultEnv env(Env::Default());
  env.KillAt(k);
  try {
    SaveRecords(env, store, out.ui);
  } catch (const KillSignal&) {
    out.killed = true;
  }
  if (!env.log().empty()) out.last_call = env.log().back();
  return out;
}

// A leftover of an interrupted save is renamed aside, and this machine's save
// file removed once a later save holds it, only as plain files: a link under
// such a name stays, and its target as it was.
TEST(SaveKindTest, OnlyPlainLeftoversAndSaveFilesAreRenamedOrRemoved) {
  for (const testing::Planted what : testing::kEveryPlanted) {
    SCOPED_TRACE(testing::PlantedName(what));
    TempDir dir;
    testing::Machines machines;
    FaultEnv& env = machines["A"];
    const std::string journal = dir.File("BASE.DAT");
    ASSERT_TRUE(testing::Work(env, journal, {.adds = {"a"}}).ok());
    const std::vector<SavedVersion> saves = ListSaves(env, journal);
    ASSERT_EQ(saves.size(), 1u);
    const std::string save = saves[0].path, bytes = ReadWholeFile(save);
    ASSERT_EQ(::unlink(save.c_str()), 0);
    testing::Plants plants(dir.File("outside"));
    plants.Plant(what, save, bytes);
    // Renamed aside when it holds something, removed when empty.
    const std::string leftover = SavingPath(journal, 1), empty = SavingPath(journal, 2);
    plants.Plant(what, leftover, bytes);
    plants.Plant(what, empty, "");
    const bool plain = what == testing::Planted::kPlainFile;
    EXPECT_EQ(RecoverInterruptedSave(env, journal).size(), plain ? 1u : 0u);
    EXPECT_EQ(plants.Stays(leftover), !plain);
    EXPECT_EQ(plants.Stays(empty), !plain);
    ASSERT_TRUE(testing::Work(env, journal, {.adds = {"b"}}).ok());
    EXPECT_EQ(plants.Stays(save), !plain);
    EXPECT_EQ(testing::Names(journal), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plants.OutsideChanged(), "");
  }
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
    loaded_ = store_.LoadedStamp();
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

  // Files of the directory other than the data file and its history: the
  // save lock is gone too, once let go.
  std::vector<std::string> Others() const {
    std::vector<std::string> names = ListDir(dir_.path());
    std::erase(names, "BASE.DAT");
    std::erase(names, "BASE.DAT.history");
    return names;
  }
  // Removes everything but the data file, history included.
  void Clean() const {
    for (const std::string& f : ListDir(dir_.path())) {
      if (f != "BASE.DAT") std::filesystem::remove_all(dir_.File(f));
    }
  }
  // Contents of the history versions, newest first.
  std::vector<std::string> Versions() const {
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(*Env::Default(), "BASE.DAT", &versions).ok());
    std::vector<std::string> contents;
    for (const HistoryVersion& v : versions) contents.push_back(ReadWholeFile(v.path));
    return contents;
  }

  TempDir dir_;
  TempDir rescue_dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  RecordStore store_;
  FileStamp loaded_;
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
  EXPECT_TRUE(ui.history_not_kept.empty());
  // The replaced journal, byte for byte, as a second name of the loaded file.
  EXPECT_EQ(Versions(), std::vector<std::string>{old_bytes_});
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), "BASE.DAT", &versions).ok());
  FileInfo info;
  ASSERT_TRUE(Env::Default()->Identify(versions.at(0).path, &info).ok());
  EXPECT_EQ(info.file_index, loaded_.file_index);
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
// one, and no temporary file stays behind. Every step that makes the new data
// file is one the save cannot do without; resolving the name, keeping the
// history, recording the lineage and what follows the rename are not.
TEST_F(SaveTest, EveryFailingCall) {
  std::vector<std::string> clean_log;
  {
    TempDir probe;
    testing::ScopedCurrentDir cwd(probe.path());
    WriteWholeFile("BASE.DAT", old_bytes_);
    RecordStore copy = LoadAndEdit();
    FaultEnv env(Env::Default());
    ScriptedUi ui;
    ASSERT_TRUE(SaveRecords(env, copy, ui).ok());
    ASSERT_TRUE(ui.rescued.empty());
    clean_log = env.log();
  }
  const auto renamed = std::find(clean_log.begin(), clean_log.end(),
                                 "rename BASE.DAT.~saving-1 BASE.DAT");
  ASSERT_NE(renamed, clean_log.end());
  const auto needed = [&](int n) {
    const std::string& call = clean_log[n - 1];
    // "stat BASE.DAT": whether the journal replaced is empty, kept otherwise.
    for (const char* optional : {"resolve ", "mkdir ", "stat BASE.DAT", "link ", "list "}) {
      if (call.rfind(optional, 0) == 0) return false;
    }
    if (Contains(call, "BASE.DAT.lineage-")) return false;
    return n - 1 <= renamed - clean_log.begin();
  };
  const int clean_calls = static_cast<int>(clean_log.size());
  for (const bool retry : {false, true}) {
    for (int n = 1; n <= clean_calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << n << " " << clean_log[n - 1]
                                        << (retry ? " retry" : " cancel"));
      WriteWholeFile("BASE.DAT", old_bytes_);
      Clean();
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
        EXPECT_TRUE(retry || !needed(n));
      } else {
        ASSERT_EQ(ui.rescued.size(), 1u);
        EXPECT_FALSE(retry);
        EXPECT_TRUE(needed(n));
        EXPECT_EQ(data, old_bytes_);
        EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), new_bytes_);
        EXPECT_TRUE(Contains(ui.rescued[0].rescue, "BASE.DAT.rescued-"));
      }
      for (const std::string& f : Others()) EXPECT_NE(Kind(f), FileType::kSaving) << f;
      // A version, when there is one, is the replaced journal whole.
      for (const std::string& v : Versions()) EXPECT_EQ(v, old_bytes_);
      if (data == new_bytes_ && Versions().empty()) {
        EXPECT_EQ(ui.history_not_kept.size(), 1u);
      }
    }
  }
}

// A save killed at any call, then the next start: the data file is the old or
// the new journal, and a leftover temporary file is renamed aside, not lost.
TEST_F(SaveTest, KilledAtEveryCallThenRestarted) {
  int old_seen = 0, new_seen = 0, recovered = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << k);
    WriteWholeFile("BASE.DAT", old_bytes_);
    Clean();
    RecordStore store = LoadAndEdit();
    const KilledSave save = SaveKilledAtCall(k, store);
    if (!save.killed) break;  // k is past the last call
    const auto moved = RecoverInterruptedSave(*Env::Default(), "BASE.DAT");
    recovered += static_cast<int>(moved.size());
    for (const auto& [from, to] : moved) {
      EXPECT_EQ(Kind(from), FileType::kSaving);
      EXPECT_TRUE(Contains(to, "BASE.DAT.recovered-"));
      EXPECT_TRUE(FileExists(to));
    }
    for (const std::string& f : Others()) EXPECT_NE(Kind(f), FileType::kSaving) << f;
    RecordStore fresh;
    ASSERT_TRUE(fresh.LoadRecords(*Env::Default()).ok());
    const std::string data = ReadWholeFile("BASE.DAT");
    EXPECT_TRUE(data == old_bytes_ || data == new_bytes_) << save.last_call;
    for (const std::string& v : Versions()) EXPECT_EQ(v, old_bytes_);
    (data == old_bytes_ ? old_seen : new_seen)++;
    ASSERT_LT(k, 1000);
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  EXPECT_GT(recovered, 0);
}

// Copies that start while another copy's save waits for the save lock (held
// by a third copy's replacement step, here this process) find that save's new
// file held, whenever they look: before it is written, while the save waits,
// as it gets the lock and renames the file. It is no leftover of an
// interrupted save and stays where it is; the save puts it in place. Many
// rounds, the lock let go at a different moment in each, while three
// recovering processes look again and again.
TEST_F(SaveTest, RunningSaveKeepsItsNewFileFromEveryRecovery) {
  const std::string lock_name = SaveLockPath("BASE.DAT");
  const auto child = [](const std::function<int()>& run) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(run());
    return pid;
  };
  const auto exit_code = [](pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    WriteWholeFile("BASE.DAT", old_bytes_);
    Clean();
    RecordStore store = LoadAndEdit();
    LockFile lock;
    ASSERT_TRUE(lock.Take(*Env::Default(), lock_name).ok());
    std::vector<pid_t> starters;
    for (int k = 0; k < 3; ++k) {
      starters.push_back(child([] {
        // Until told to stop, or for 20 s should this process fail before it tells.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t moved = 0;
        std::minstd_rand random(static_cast<unsigned>(::getpid()));
        while (!FileExists("stop") && std::chrono::steady_clock::now() < end) {
          moved += RecoverInterruptedSave(*Env::Default(), "BASE.DAT").size();
          ::usleep(random() % 100);
        }
        return moved == 0 ? 0 : 5;
      }));
    }
    const struct Stopper {
      ~Stopper() { WriteWholeFile("stop", ""); }
    } stopper;
    const pid_t saver = child([&] {
      ScriptedUi ui;
      const Status s = SaveRecords(*Env::Default(), store, ui);
      return s.ok() && ui.rescued.empty() && ui.retry_asked.empty() ? 0 : 4;
    });
    // ~saving-1, or the next name where a recovery held the new file between
    // its creation and the save's hold (and removed it, empty).
    std::string saving;
    for (int waited = 0;; waited += 1) {
      const std::vector<std::string> made =
          FilesOfType(*Env::Default(), "", "BASE.DAT", FileType::kSaving);
      FileInfo info;
      if (made.size() == 1 && Env::Default()->Stat(made[0], &info).ok() &&
          info.size == new_bytes_.size()) {
        saving = made[0];
        break;
      }
      ASSERT_LT(waited, 30000) << "the save wrote no new file: " << ::testing::PrintToString(Others());
      Env::Default()->Sleep(1);
    }
    Env::Default()->Sleep(round % 6 * 4);
    // Held by others, the lock and the new file stay.
    EXPECT_EQ(Others(), (std::vector<std::string>{lock_name, saving}));
    lock.Release();
    EXPECT_EQ(exit_code(saver), 0);
    WriteWholeFile("stop", "");
    for (const pid_t pid : starters) EXPECT_EQ(exit_code(pid), 0) << "a starting copy took the file";
    std::filesystem::remove("stop");
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
    // Nothing left: no new file, no recovered one, no lock.
    EXPECT_TRUE(Others().empty());
  }
}

TEST_F(SaveTest, RetryAfterFailureGivesTheNewJournal) {
  FaultEnv env(Env::Default());
  env.FailCall(2, syserr::kSharingViolation);  // after resolving the name: creating the new file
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

// The data file changed since this copy loaded it (changed in place, or
// replaced by a file of the same size and time, as another copy's save
// replaces it), by something that recorded nothing of what it was made from:
// merged keeping both, nothing removed, the user told why.
TEST_F(SaveTest, ChangedOnDiskWithoutARecordOfTheChangeKeepsBoth) {
  struct Case {
    const char* name;
    bool same_size;
    bool replaced;  // a new file renamed over it, with the old last-write time
  };
  const Case cases[] = {{"longer, in place", false, false},
                        {"same size, in place", true, false},
                        {"same size and time, replaced", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    WriteWholeFile("BASE.DAT", old_bytes_);
    RecordStore store = LoadAndEdit();
    store.UpdateRecord(1, "Сканер", "", "", "");

    struct stat before;
    ASSERT_EQ(0, ::stat("BASE.DAT", &before));
    std::string theirs = old_bytes_;
    theirs[0] = 'Z';
    if (!c.same_size) theirs += std::string(kRecordSize, 'y');
    WriteWholeFile(c.replaced ? "theirs.tmp" : "BASE.DAT", theirs);
    if (c.replaced) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, "theirs.tmp", times, 0));
      ASSERT_EQ(0, std::rename("theirs.tmp", "BASE.DAT"));
    }
    // Every whole record of theirs, and each of mine that theirs lacks.
    RecordStore expected;
    ASSERT_TRUE(expected.LoadRecords(*Env::Default()).ok());
    std::vector<RepairRecord> want = testing::ArrayRecords(expected);
    if (expected.RecordCount() == 0) want.clear();
    int added = 0;
    for (int32_t i = 1; i <= store.RecordCount(); ++i) {
      if (std::find(want.begin(), want.end(), store.Record(i)) == want.end()) {
        want.push_back(store.Record(i));
        ++added;
      }
    }
    expected.Assign(want);
    ASSERT_EQ(added, 3);  // Сканер and Блок питания edited, Clock added

    ScriptedUi ui;
    ASSERT_TRUE(SaveRecords(*Env::Default(), store, ui).ok());
    EXPECT_TRUE(ui.retry_asked.empty());
    EXPECT_TRUE(ui.rescued.empty());
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), SortedBytes(expected));
    ASSERT_EQ(ui.merged.size(), 1u);
    EXPECT_EQ(ui.merged[0].base_version, "");
    EXPECT_EQ(ui.merged[0].counts.added, added);
    EXPECT_EQ(ui.merged[0].counts.removed, 0);
    EXPECT_EQ(ui.merged[0].counts.kept_both, KeptBoth::kUnrecorded);
    EXPECT_EQ(ui.merged[0].counts.kept_both_file, JoinPath(dir_.path(), "BASE.DAT"));
    for (const std::string& f : Others()) EXPECT_NE(Kind(f), FileType::kSaving) << f;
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

// Two copies loaded the same journal; the other one saved first.
class MergeSaveTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    ASSERT_TRUE(OtherCopySaves());
    theirs_ = ReadWholeFile("BASE.DAT");
    // What the merge must give: theirs less this copy's old text of record 2,
    // plus this copy's new text and its new record.
    RecordStore expected;
    ASSERT_TRUE(expected.LoadRecords(*Env::Default()).ok());
    for (int32_t i = 1; i <= expected.RecordCount(); ++i) {
      if (FieldText(expected.Record(i), Field::kDevice).rfind("Монитор", 0) == 0) {
        expected.DeleteRecord(i);
        break;
      }
    }
    for (const char* device : {"Блок питания", "Clock"}) {
      for (int32_t i = 1; i <= store_.RecordCount(); ++i) {
        if (FieldText(store_.Record(i), Field::kDevice).rfind(device, 0) != 0) continue;
        ASSERT_TRUE(expected.AppendRecord().ok());
        const RepairRecord& r = store_.Record(i);
        expected.UpdateRecord(expected.RecordCount(), FieldText(r, Field::kDevice),
                              FieldText(r, Field::kSymptom), FieldText(r, Field::kTechnician),
                              FieldText(r, Field::kDiagnosis));
      }
    }
    merged_ = SortedBytes(expected);
  }
  // The other copy: loads BASE.DAT, deletes Принтер, adds Сканер, saves.
  bool OtherCopySaves() {
    RecordStore other;
    if (!other.LoadRecords(env_).ok()) return false;
    other.DeleteRecord(1);  // Принтер
    if (!other.AppendRecord().ok()) return false;
    other.UpdateRecord(other.RecordCount(), "Сканер", "полосы", "Орлов", "");
    ScriptedUi ui;
    return SaveRecords(env_, other, ui).ok() && ui.merged.empty() && ui.rescued.empty();
  }
  FaultEnv env_{Env::Default()};
  std::string theirs_, merged_;
};

TEST_F(MergeSaveTest, MergesInsteadOfRescuing) {
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_TRUE(ui.rescued.empty());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), merged_);
  ASSERT_EQ(ui.merged.size(), 1u);
  EXPECT_EQ(ui.merged[0].counts, (MergeCounts{2, 1, 0}));
  EXPECT_EQ(ReadWholeFile(ui.merged[0].base_version), old_bytes_);
  // Both replaced journals are in the history; the store holds the merge.
  EXPECT_EQ(Versions(), (std::vector<std::string>{theirs_, old_bytes_}));
  EXPECT_EQ(SortedBytes(store_), merged_);
  EXPECT_TRUE(Others().empty());
}

// The loaded version, compacted since (a delta: this machine kept it), is
// found by the lineage and serves as the base.
TEST_F(MergeSaveTest, CompressedVersionServesAsTheBase) {
  const std::string data = ResolveDataFile(env_, "BASE.DAT");
  env_.SetTimeStamp("20300101-000000");  // a newer version: the loaded one is not the newest
  std::string newer;
  ASSERT_TRUE(KeepVersion(env_, data, &newer).ok());
  ASSERT_TRUE(CompactHistory(env_, data, nullptr).outcome == Compaction::Outcome::kDone);
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  ASSERT_EQ(ui.merged.size(), 1u);
  EXPECT_EQ(ui.merged[0].base_version,
            DeltaVersionPath(data + ".history/BASE.DAT.2024-01-02_03-04-05.TESTPC"));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), merged_);
  EXPECT_EQ(ui.merged[0].counts, (MergeCounts{2, 1, 0}));
}

TEST_F(MergeSaveTest, WithoutLinksTheCopyInTheHistoryServes) {
  Clean();
  WriteWholeFile("BASE.DAT", old_bytes_);
  RecordStore mine = LoadAndEdit();
  RecordStore other;
  ASSERT_TRUE(other.LoadRecords(*Env::Default()).ok());
  other.DeleteRecord(1);
  ASSERT_TRUE(other.AppendRecord().ok());
  other.UpdateRecord(other.RecordCount(), "Сканер", "полосы", "Орлов", "");
  FaultEnv no_links(Env::Default());
  no_links.RefuseLinks(syserr::kNotSupported);
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(no_links, other, ui).ok());
  ASSERT_TRUE(SaveRecords(no_links, mine, ui).ok());
  EXPECT_TRUE(ui.history_not_kept.empty());
  EXPECT_TRUE(ui.rescued.empty());
  ASSERT_EQ(ui.merged.size(), 1u);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), merged_);
}

// Killed at any call of a merge and its save, then started again: the data
// file is the other copy's journal or the merge, never anything else.
TEST_F(MergeSaveTest, KilledAtEveryCall) {
  int theirs_seen = 0, merged_seen = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << k);
    Clean();
    WriteWholeFile("BASE.DAT", old_bytes_);
    RecordStore store = LoadAndEdit();
    ASSERT_TRUE(OtherCopySaves());
    ASSERT_EQ(ReadWholeFile("BASE.DAT"), theirs_);
    const KilledSave save = SaveKilledAtCall(k, store);
    if (!save.killed) {
      EXPECT_EQ(save.ui.merged.size(), 1u);
      break;
    }
    // The next start: what the save left is put aside, what was saved but
    // not merged is merged.
    RecoverInterruptedSave(*Env::Default(), "BASE.DAT");
    const std::string data = ReadWholeFile("BASE.DAT");
    EXPECT_TRUE(data == theirs_ || data == merged_) << save.last_call;
    ScriptedUi ui;
    const std::vector<ConflictMerge> merges = MergeConflictCopies(env_, "BASE.DAT", ui);
    EXPECT_TRUE(merges.empty()) << save.last_call;
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), data) << save.last_call;
    // A later run adds a record: its save went back from the killed merge's
    // save file, which it retires. The start after it merges nothing of it
    // either (what the merge held is in the file put aside, if whole).
    {
      RecordStore later;
      ASSERT_TRUE(later.LoadRecords(env_).ok());
      ASSERT_TRUE(later.AppendRecord().ok());
      later.UpdateRecord(later.RecordCount(), "Плоттер", "рвёт бумагу", "Зайцев", "");
      ASSERT_TRUE(SaveRecords(env_, later, ui).ok());
    }
    const std::string later = ReadWholeFile("BASE.DAT");
    EXPECT_TRUE(MergeConflictCopies(env_, "BASE.DAT", ui).empty()) << save.last_call;
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), later) << save.last_call;
    (data == theirs_ ? theirs_seen : merged_seen)++;
    ASSERT_LT(k, 1000);
  }
  EXPECT_GT(theirs_seen, 0);
  EXPECT_GT(merged_seen, 0);
}

TEST_F(SaveTest, HistoryThatCannotBeKeptIsToldAndTheSaveGoesOn) {
  WriteWholeFile("BASE.DAT.history", "a file where the folder would be");
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store_, ui).ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), new_bytes_);
  ASSERT_EQ(ui.history_not_kept.size(), 1u);
  EXPECT_EQ(ui.history_not_kept[0].op(), Status::Op::kCreateDir);
  EXPECT_TRUE(ui.rescued.empty());
}

// Short sessions, each one record added, saved and the history compacted
// after it: the bounds' versions, all but the newest deltas, each giving back
// the journal its save replaced, found for merges by the version the lineage
// names. The first, empty journal is no version.
TEST_F(SaveTest, ShortSessionsLeaveDeltasOfEveryJournalReplaced) {
  WriteWholeFile("BASE.DAT", "");
  FaultEnv env(Env::Default());
  const std::string data = ResolveDataFile(env, InDirectory(env.CurrentDirectory(), "BASE.DAT"));
  std::vector<std::string> replaced;  // the journal each save replaced, oldest first
  char stamp[32];
  for (int k = 0; k < kKeepNewest + 5; ++k) {
    std::snprintf(stamp, sizeof stamp, "20261229-10%02d00", k);
    env.SetTimeStamp(stamp);
    replaced.push_back(ReadWholeFile("BASE.DAT"));
    RecordStore store;
    ASSERT_TRUE(store.LoadRecords(env).ok());
    ASSERT_TRUE(store.AppendRecord().ok());
    store.UpdateRecord(store.RecordCount(), "Монитор", "гаснет", "Петров", std::to_string(k));
    ScriptedUi ui;
    ASSERT_TRUE(SaveRecords(env, store, ui).ok());
    ASSERT_TRUE(ui.history_not_kept.empty());
    ASSERT_EQ(CompactHistory(env, data, nullptr).outcome, Compaction::Outcome::kDone);
    if (k == 0) {
      std::vector<HistoryVersion> none;
      ASSERT_TRUE(ListHistory(env, data, &none).ok());
      EXPECT_TRUE(none.empty());
    }
  }
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(env, data, &versions).ok());
  ASSERT_EQ(versions.size(), static_cast<size_t>(kKeepNewest));
  const Lineage lineage = Lineage::Read(env, data);
  for (size_t k = 0; k < versions.size(); ++k) {
    SCOPED_TRACE(versions[k].path);
    EXPECT_EQ(versions[k].delta, k > 0);
    const std::string& journal = replaced[replaced.size() - 1 - k];
    JournalReader reader;
    std::string bytes(journal.size() + 1, '\0');
    size_t got = 0;
    ASSERT_TRUE(reader.Open(env, versions[k].path).ok());
    ASSERT_TRUE(reader.ReadBytes(bytes.data(), bytes.size(), &got).ok());
    ASSERT_TRUE(reader.Close().ok());
    bytes.resize(got);
    EXPECT_TRUE(bytes == journal) << "not the journal its save replaced";
    std::string found;
    ASSERT_TRUE(FindVersionContent(env, data, lineage, VersionOfBytes(journal), &found).ok());
    EXPECT_EQ(found, versions[k].path);
  }
}

// BASE.DAT a symbolic link: the journal goes into the file it points to, and
// everything the save leaves goes beside that file.
TEST_F(SaveTest, SymbolicLinkStaysALink) {
  ASSERT_EQ(0, ::mkdir("journals", 0777));
  ASSERT_EQ(0, std::rename("BASE.DAT", "journals/real.dat"));
  ASSERT_EQ(0, ::symlink("journals/real.dat", "BASE.DAT"));
  RecordStore store = LoadAndEdit();
  WriteWholeFile("journals/real.dat.~saving-1", "left by a crash");
  const auto moved = RecoverInterruptedSave(*Env::Default(), "BASE.DAT");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(DirName(moved[0].second), JoinPath(dir_.path(), "journals"));
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(*Env::Default(), store, ui).ok());
  struct stat st;
  ASSERT_EQ(0, ::lstat("BASE.DAT", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile("journals/real.dat"), new_bytes_);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"BASE.DAT", "journals"}));
  // The replaced journal, the lineage and the save, all named by the target.
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), "BASE.DAT", &versions).ok());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ReadWholeFile(versions[0].path), old_bytes_);
  const std::string tag = MachineTag(*Env::Default());
  std::vector<std::string> want = {BaseName(versions[0].path), "real.dat.lineage-" + tag,
                                   "real.dat.save-" + tag + "." + VersionText(VersionOf(store))};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDir("journals/real.dat.history"), want);
}

// Another copy saves again while this one merges: it merges again, from the
// version the other copy replaced; when that never ends, it rescues the merge.
// A merge that does not fit in memory leaves the store as it was and rescues it.
TEST_F(MergeSaveTest, MergeTooLargeForMemoryIsRescued) {
  const std::string mine = SortedBytes(store_);
  FaultEnv env(Env::Default());
  env.FakeFileSize(uint64_t{1} << 44);  // some 12 billion records
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  EXPECT_TRUE(ui.merged.empty());
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(ui.rescued[0].why.op(), Status::Op::kChanged);
  EXPECT_EQ(ReadWholeFile(ui.rescued[0].rescue), mine);
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), theirs_);
}

class ChangingAgainTest : public MergeSaveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangingAgainTest, MergesAgainOrRescuesTheMerge) {
  const bool endless = GetParam();
  int third_saves = 0;
  FaultEnv env(Env::Default());
  // Another copy saves just before this one takes the save lock for its next
  // replacement (it cannot save while this one holds it); the lock is taken
  // in turn for a replacement and a merge, and the first replacement already
  // found the first change.
  env.OnCall("open BASE.DAT.~lock", [&](int k) {
    if (k < 3 || k % 2 == 0 || (!endless && k > 3)) return;
    RecordStore third;
    ASSERT_TRUE(third.LoadRecords(*Env::Default()).ok());
    ASSERT_TRUE(third.AppendRecord().ok());
    third.UpdateRecord(third.RecordCount(), "Факс", std::to_string(k), "", "");
    ScriptedUi quiet;
    ASSERT_TRUE(SaveRecords(*Env::Default(), third, quiet).ok());
    ++third_saves;
  });
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  const std::string data = ReadWholeFile("BASE.DAT");
  if (!endless) {
    EXPECT_EQ(third_saves, 1);
    ASSERT_EQ(ui.merged.size(), 1u);
    EXPECT_TRUE(ui.rescued.empty());
    // Merged again from the version the third copy replaced, which the
    // history still holds.
    EXPECT_EQ(ui.merged[0].counts, (MergeCounts{2, 1, 0}));
    const std::string target = ResolveDataFile(env, "BASE.DAT");
    std::string holder;
    ASSERT_TRUE(FindVersionContent(env, target, Lineage::Read(env, target), VersionOfBytes(theirs_),
                                   &holder)
                    .ok());
    EXPECT_EQ(ReadWholeFile(holder), theirs_);
    EXPECT_EQ(data.size(), merged_.size() + kRecordSize);
    EXPECT_TRUE(Contains(data, "Факс"));
    EXPECT_EQ(SortedBytes(store_), data);
    return;
  }
  EXPECT_EQ(third_saves, kMaxSaveMerges);
  EXPECT_TRUE(ui.merged.empty());
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(ui.rescued[0].why.op(), Status::Op::kChanged);
  // The rescue holds this copy's changes merged with all but the last save.
  const std::string rescued = ReadWholeFile(ui.rescued[0].rescue);
  EXPECT_EQ(rescued.size(), merged_.size() + (kMaxSaveMerges - 1) * kRecordSize);
  EXPECT_TRUE(Contains(rescued, "Clock"));
  // The third copy's last save.
  EXPECT_EQ(data.size(), theirs_.size() + kMaxSaveMerges * kRecordSize);
}
INSTANTIATE_TEST_SUITE_P(OnceOrEndlessly, ChangingAgainTest, ::testing::Bool());

TEST_F(SaveTest, RestoreVersionBringsBackAnOldJournalAndKeepsTheCurrentOne) {
  FaultEnv env(Env::Default());
  ScriptedUi ui;
  ASSERT_TRUE(SaveRecords(env, store_, ui).ok());
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), "BASE.DAT", &versions).ok());
  ASSERT_EQ(versions.size(), 1u);
  env.SetTimeStamp("20240102-030406");
  Status kept = Status::Error(Status::Op::kLink, 0);
  ASSERT_TRUE(RestoreVersion(env, "BASE.DAT", versions[0].path, &kept).ok());
  EXPECT_TRUE(kept.ok());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), old_bytes_);
  EXPECT_EQ(Versions(), (std::vector<std::string>{new_bytes_, old_bytes_}));
  EXPECT_TRUE(Others().empty());
}

// Copies of the program, each with one record added to the same journal,
// all exiting at once, on a disk where hard links are refused (every history
// version a copy): the journal ends with every copy's record, nobody is asked
// anything or rescued, and every journal a save replaced is in the history.
TEST(ConcurrentExitTest, EveryCopysRecordAndEveryReplacedJournalStay) {
  TempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());
  std::vector<RepairRecord> start;
  for (int k = 0; k < 10; ++k) start.push_back(MakeRecord("Прибор " + std::to_string(k), "шум"));
  WriteWholeFile("BASE.DAT", RecordBytes(start));
  // Loaded by each copy before any of them exits, as copies started one after
  // another load it.
  RecordStore loaded;
  ASSERT_TRUE(loaded.LoadRecords(*Env::Default()).ok());
  constexpr int kCopies = 8;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> copies;
  for (int c = 0; c < kCopies; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      FaultEnv env(Env::Default());
      env.RefuseLinks(syserr::kNotSupported);
      RecordStore store = loaded;
      if (!store.AppendRecord().ok()) ::_exit(3);
      store.UpdateRecord(store.RecordCount(), "Копия " + std::to_string(c), "выход", "", "");
      char byte;
      while (::read(gate[0], &byte, 1) > 0) {
      }  // all copies go on when the gate closes
      ScriptedUi ui;
      const Status s = SaveRecords(env, store, ui);
      const bool quiet = ui.retry_asked.empty() && ui.rescued.empty() &&
                         ui.history_not_kept.empty() && ui.rescue_failed.empty();
      ::_exit(s.ok() && quiet ? 0 : 4);
    }
    copies.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string data = ReadWholeFile("BASE.DAT");
  EXPECT_EQ(data.size(), (start.size() + kCopies) * kRecordSize);
  for (int c = 0; c < kCopies; ++c) {
    EXPECT_TRUE(Contains(data, "Копия " + std::to_string(c) + " ")) << c;
  }
  // The history holds the start journal and each journal with 1..7 of the
  // records: one version per save, each replaced journal whole.
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), "BASE.DAT", &versions).ok());
  std::vector<size_t> records;
  for (const HistoryVersion& v : versions) {
    records.push_back(ReadWholeFile(v.path).size() / kRecordSize);
  }
  std::sort(records.begin(), records.end());
  std::vector<size_t> expected;
  for (int c = 0; c < kCopies; ++c) expected.push_back(start.size() + c);
  EXPECT_EQ(records, expected);
  for (const std::string& f : ListDir(dir.path())) {
    EXPECT_TRUE(Kind(f) != FileType::kRescued && Kind(f) != FileType::kSaving) << f;
  }
}

}  // namespace
}  // namespace vardek
