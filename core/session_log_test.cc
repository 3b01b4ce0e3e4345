#include "core/session_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/program.h"
#include "core/testing/fault_env.h"
#include "core/testing/links.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::KillSignal;
using testing::ListDir;
using testing::MakeRecord;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteWholeFile;

// One change as the window commits it.
struct Edit {
  Change kind;
  int32_t index;  // kChanged, kDeleted
  RepairRecord record;
};

// Makes `e` in `store` and logs it, as the record handlers do.
Status Commit(RecordStore& store, SessionLog& log, const Edit& e) {
  switch (e.kind) {
    case Change::kAdded:
      EXPECT_TRUE(store.AppendRecord().ok());
      store.ReplaceRecord(store.RecordCount(), e.record);
      return log.Append(e.kind, store.RecordCount(), e.record);
    case Change::kChanged:
      store.ReplaceRecord(e.index, e.record);
      return log.Append(e.kind, e.index, e.record);
    case Change::kDeleted: {
      const RepairRecord old = store.Record(e.index);
      store.DeleteRecord(e.index);
      return log.Append(e.kind, e.index, old);
    }
  }
  return Status::OK();
}

// The records of a journal's bytes, in byte order: journals compared as multisets.
std::vector<std::string> Multiset(const std::string& bytes) {
  std::vector<std::string> records;
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    records.push_back(bytes.substr(at, kRecordSize));
  }
  std::sort(records.begin(), records.end());
  return records;
}

std::vector<std::string> Logs(const std::string& dir) {
  std::vector<std::string> logs;
  for (const std::string& name : ListDir(dir)) {
    if (ParseFileName("BASE.DAT", name).type == FileType::kSessionLog) logs.push_back(name);
  }
  return logs;
}

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = {MakeRecord("Принтер", "не печатает", "Иванов"), MakeRecord("Монитор", "мигает"),
             MakeRecord("АТС", "нет гудка", "Сидоров")};
    WriteWholeFile("BASE.DAT", RecordBytes(base_));
  }

  // The journal after the first `n` of kEdits, from the start journal.
  std::string After(size_t n) const {
    RecordStore store;
    store.Assign(base_);
    SessionLog none;
    for (size_t k = 0; k < n; ++k) Commit(store, none, kEdits[k]);
    std::vector<RepairRecord> records;
    for (int32_t i = 1; i <= store.RecordCount(); ++i) records.push_back(store.Record(i));
    return RecordBytes(records);
  }

  // A session on `env` that commits the first three of kEdits and ends
  // without its save (its log closed, not removed, as when it is killed);
  // returns the log's path.
  std::string SessionEndedWithoutSave(Env& env) const {
    RecordStore crashed;
    EXPECT_TRUE(crashed.LoadRecords(env).ok());
    SessionLog log;
    EXPECT_TRUE(log.Start(env, crashed).ok());
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Commit(crashed, log, kEdits[k]).ok());
    return log.path();
  }

  // A whole run on `env` whose window commits kEdits; *committed counts the
  // changes whose Append returned.
  void Run(Env& env, ScriptedUi& ui, size_t* committed) {
    ui.main_window = [&](RecordStore& store) {
      for (const Edit& e : kEdits) {
        if (Commit(store, *ui.session_log, e).ok()) ++*committed;
      }
    };
    RunProgram(env, ui);
  }

  const std::vector<Edit> kEdits = {
      {Change::kAdded, 0, MakeRecord("Факс", "не берёт бумагу", "Орлов")},
      {Change::kChanged, 2, MakeRecord("Монитор", "мигает", "Петров", "Замена конденсатора")},
      {Change::kDeleted, 1, MakeRecord("Принтер", "не печатает", "Иванов")},
      {Change::kAdded, 0, MakeRecord("Модем", "нет связи")},
  };
  TempDir dir_;
  testing::ScopedCurrentDir cwd_{dir_.path()};
  std::vector<RepairRecord> base_;
};

// A session log's name holding a link is no log of this program: neither read
// nor removed (and a dangling one not followed to make its target); a plain
// file without a log's header is removed.
TEST(SessionLogKindTest, OnlyAPlainFileIsTakenForALog) {
  for (const testing::Planted what : testing::kEveryPlanted) {
    SCOPED_TRACE(testing::PlantedName(what));
    TempDir dir;
    FaultEnv env(Env::Default());
    const std::string journal = dir.File("BASE.DAT");
    WriteWholeFile(journal, RecordBytes({MakeRecord("Монитор", "мигает")}));
    testing::Plants plants(dir.File("outside"));
    const std::string log = SessionLogPath(journal, MachineTag(env), 1);
    plants.Plant(what, log, "no log");
    ScriptedUi ui;
    EXPECT_TRUE(ApplySessionLogs(env, journal, ui).empty());
    EXPECT_EQ(plants.Stays(log), what != testing::Planted::kPlainFile);
    EXPECT_EQ(plants.OutsideChanged(), "");
  }
}

// A run killed, or its power cut, at every call of the Env, then the next
// start: every change whose Append returned is in the journal, none twice; a
// kill may also keep the change being flushed. No log is left, nothing rescued.
TEST_F(SessionLogTest, KillOrPowerCutAtEveryCallThenTheNextStart) {
  int calls = 0;
  {
    FaultEnv env(Env::Default());
    ScriptedUi ui;
    size_t committed = 0;
    Run(env, ui, &committed);
    ASSERT_EQ(committed, kEdits.size());
    ASSERT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(kEdits.size())));
    calls = env.calls();
  }
  for (const bool power_cut : {false, true}) {
    for (int k = 1; k <= calls; ++k) {
      for (const std::string& f : ListDir(dir_.path())) std::filesystem::remove_all(dir_.File(f));
      WriteWholeFile("BASE.DAT", RecordBytes(base_));
      FaultEnv env(Env::Default());
      power_cut ? env.PowerCutAt(k) : env.KillAt(k);
      ScriptedUi ui;
      size_t committed = 0;
      bool killed = false;
      try {
        Run(env, ui, &committed);
      } catch (const KillSignal&) {
        killed = true;
      }
      SCOPED_TRACE(::testing::Message() << (power_cut ? "power cut" : "kill") << " at call " << k
                                        << " " << env.log().back() << ", committed " << committed);
      ASSERT_TRUE(killed);

      FaultEnv next(Env::Default());
      ScriptedUi restart;
      RunProgram(next, restart);
      const auto journal = Multiset(ReadWholeFile("BASE.DAT"));
      const bool exact = journal == Multiset(After(committed));
      const bool in_flight =
          !power_cut && committed < kEdits.size() && journal == Multiset(After(committed + 1));
      EXPECT_TRUE(exact || in_flight);
      EXPECT_TRUE(restart.rescued.empty());
      for (const SessionRecovery& r : restart.sessions_recovered) {
        EXPECT_TRUE(r.failure.ok()) << r.failure.ToString();
        EXPECT_TRUE(r.rescue_path.empty());
      }
      EXPECT_TRUE(Logs(dir_.path()).empty());
    }
  }
}

// A session that ended without its save: the next start puts its changes
// onto the journal it loaded, still the data file, tells how many came back
// and from when, and then runs as usual.
TEST_F(SessionLogTest, AppliedOntoTheJournalItLoadedAndTold) {
  FaultEnv env(Env::Default());
  env.SetTimeStamp("20240305-101112");
  SessionEndedWithoutSave(env);
  ASSERT_EQ(Logs(dir_.path()).size(), 1u);

  ScriptedUi next;
  next.main_window = [](RecordStore& store) {
    ASSERT_TRUE(store.AppendRecord().ok());
    store.ReplaceRecord(store.RecordCount(), MakeRecord("Сканер", "полосы"));
  };
  env.SetTimeStamp("20240305-121314");
  RunProgram(env, next);
  ASSERT_EQ(next.sessions_recovered.size(), 1u);
  EXPECT_EQ(next.sessions_recovered[0].changes, 3);
  EXPECT_EQ(next.sessions_recovered[0].started, "2024-03-05 10:11:12");
  EXPECT_EQ(next.sessions_recovered[0].last_change, "2024-03-05 10:11:12");
  EXPECT_FALSE(next.sessions_recovered[0].torn);
  EXPECT_TRUE(next.merged.empty());
  EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")),
            Multiset(After(3) + RecordBytes({MakeRecord("Сканер", "полосы")})));
  EXPECT_TRUE(Logs(dir_.path()).empty());
}

// Another copy saved before this machine started again: the changes are
// merged into its journal from the version the session loaded.
TEST_F(SessionLogTest, MergedWhenAnotherCopySavedBeforeTheNextStart) {
  FaultEnv env(Env::Default());
  SessionEndedWithoutSave(env);
  // Another copy (its own log held meanwhile) saves before this machine starts again.
  RecordStore second;
  ASSERT_TRUE(second.LoadRecords(env).ok());
  ASSERT_TRUE(second.AppendRecord().ok());
  second.ReplaceRecord(second.RecordCount(), MakeRecord("Сканер", "полосы"));
  ScriptedUi quiet;
  ASSERT_TRUE(SaveRecords(env, second, quiet).ok());

  ScriptedUi restart;
  RunProgram(env, restart);
  ASSERT_EQ(restart.sessions_recovered.size(), 1u);
  EXPECT_EQ(restart.sessions_recovered[0].changes, 3);
  EXPECT_EQ(restart.merged.size(), 1u);
  EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")),
            Multiset(After(3) + RecordBytes({MakeRecord("Сканер", "полосы")})));
  EXPECT_TRUE(Logs(dir_.path()).empty());
}

// The journal the session loaded is a compressed history version by the
// next start (two saves of another copy, then the history's compaction): it
// is read as the journal it holds, and the changes are merged.
TEST_F(SessionLogTest, MergedWhenTheJournalItLoadedIsNowACompressedVersion) {
  FaultEnv env(Env::Default());
  env.SetTimeStamp("20240305-101112");
  SessionEndedWithoutSave(env);
  const std::vector<RepairRecord> added = {MakeRecord("Сканер", "полосы"),
                                           MakeRecord("Плоттер", "мажет")};
  for (size_t k = 0; k < added.size(); ++k) {
    RecordStore other;
    ASSERT_TRUE(other.LoadRecords(env).ok());
    ASSERT_TRUE(other.AppendRecord().ok());
    other.ReplaceRecord(other.RecordCount(), added[k]);
    env.SetTimeStamp("20240305-12131" + std::to_string(k));
    ScriptedUi quiet;
    ASSERT_TRUE(SaveRecords(env, other, quiet).ok());
  }
  ASSERT_TRUE(CompactHistory(env, dir_.File("BASE.DAT"), nullptr).ok());
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(env, "BASE.DAT", &versions).ok());
  ASSERT_EQ(versions.size(), 2u);
  ASSERT_TRUE(versions[1].compressed);

  ScriptedUi restart;
  RunProgram(env, restart);
  ASSERT_EQ(restart.sessions_recovered.size(), 1u);
  EXPECT_EQ(restart.sessions_recovered[0].changes, 3);
  EXPECT_TRUE(restart.sessions_recovered[0].failure.ok())
      << restart.sessions_recovered[0].failure.ToString();
  EXPECT_EQ(restart.merged.size(), 1u);
  EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(3) + RecordBytes(added)));
  EXPECT_TRUE(Logs(dir_.path()).empty());
}

// Two copies keep two logs; neither is applied while its copy runs, nor is a
// log of another machine (a sync engine's copy of it) ever touched.
TEST_F(SessionLogTest, LogsOfRunningCopiesAndOfOtherMachinesAreLeftAlone) {
  FaultEnv env(Env::Default());
  RecordStore a, b;
  ASSERT_TRUE(a.LoadRecords(env).ok());
  ASSERT_TRUE(b.LoadRecords(env).ok());
  SessionLog log_a, log_b;
  ASSERT_TRUE(log_a.Start(env, a).ok());
  ASSERT_TRUE(log_b.Start(env, b).ok());
  EXPECT_NE(log_a.path(), log_b.path());
  ASSERT_TRUE(Commit(a, log_a, kEdits[0]).ok());
  ASSERT_TRUE(Commit(b, log_b, kEdits[1]).ok());

  FaultEnv far(Env::Default());
  far.SetMachineName("OTHER-PC");
  {
    RecordStore c;
    ASSERT_TRUE(c.LoadRecords(far).ok());
    SessionLog log_c;
    ASSERT_TRUE(log_c.Start(far, c).ok());
    EXPECT_NE(log_c.path().find(".~session-OTHER_2DPC-1"), std::string::npos) << log_c.path();
    ASSERT_TRUE(Commit(c, log_c, kEdits[0]).ok());
  }
  const std::vector<std::string> before = Logs(dir_.path());
  ASSERT_EQ(before.size(), 3u);
  std::vector<std::string> bytes;
  for (const std::string& f : before) bytes.push_back(ReadWholeFile(f));

  ScriptedUi ui;
  EXPECT_TRUE(ApplySessionLogs(env, "BASE.DAT", ui).empty());
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
  EXPECT_EQ(Logs(dir_.path()), before);
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(ReadWholeFile(before[k]), bytes[k]);
}

// A torn last entry is dropped and told; a log whose journal is gone from the
// data file and the history goes to a rescue file, then is removed.
TEST_F(SessionLogTest, TornLastEntryIsDroppedAndALogWithoutItsJournalIsRescued) {
  for (const bool journal_gone : {false, true}) {
    SCOPED_TRACE(journal_gone ? "journal gone" : "torn");
    for (const std::string& f : ListDir(dir_.path())) std::filesystem::remove_all(dir_.File(f));
    WriteWholeFile("BASE.DAT", RecordBytes(base_));
    FaultEnv env(Env::Default());
    const std::string path = SessionEndedWithoutSave(env);
    if (journal_gone) {
      // Replaced by hand, no history kept.
      std::filesystem::remove("BASE.DAT");
      WriteWholeFile("BASE.DAT", RecordBytes({MakeRecord("Другой", "журнал")}));
    } else {
      const auto size = std::filesystem::file_size(path);
      std::filesystem::resize_file(path, size - 700);
    }
    ScriptedUi ui;
    const auto done = ApplySessionLogs(env, "BASE.DAT", ui);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(Logs(dir_.path()).empty());
    if (!journal_gone) {
      EXPECT_TRUE(done[0].torn);
      EXPECT_EQ(done[0].changes, 2);
      EXPECT_TRUE(done[0].failure.ok());
      EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(2)));
      continue;
    }
    EXPECT_FALSE(done[0].failure.ok());
    ASSERT_FALSE(done[0].rescue_path.empty());
    EXPECT_NE(done[0].rescue_path.find("BASE.DAT.rescued-"), std::string::npos);
    // Not a journal: named so that a merge takes it for changes.
    EXPECT_TRUE(IsRescuedChangesName(BaseName(done[0].rescue_path))) << done[0].rescue_path;
    // Every text the session committed: the added record and the new text.
    EXPECT_EQ(ReadWholeFile(done[0].rescue_path),
              RecordBytes({kEdits[0].record, kEdits[1].record}));
    EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes({MakeRecord("Другой", "журнал")}));
  }
}

// A journal that cannot be read a moment (held by another program) is no
// reason to give the log up: it stays, the failure is told, and the next
// start applies it.
TEST_F(SessionLogTest, LogWhoseJournalIsHeldStaysForTheNextStart) {
  FaultEnv env(Env::Default());
  const std::string path = SessionEndedWithoutSave(env);
  FaultEnv held(Env::Default());
  held.RefuseOpens(OpenMode::kRead, syserr::kSharingViolation);
  ScriptedUi ui;
  auto done = ApplySessionLogs(held, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].failure.code(), syserr::kSharingViolation);
  EXPECT_TRUE(done[0].rescue_path.empty());
  EXPECT_TRUE(testing::FileExists(path));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));

  done = ApplySessionLogs(env, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].failure.ok());
  EXPECT_EQ(done[0].changes, 3);
  EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(3)));
  EXPECT_TRUE(Logs(dir_.path()).empty());
}

// The data file refuses the save that applies a log: the changes are not said
// to be in the journal; the rescue file that holds them is named.
TEST_F(SessionLogTest, AppliedButRefusedByTheDataFileNamesTheRescueFile) {
  FaultEnv env(Env::Default());
  SessionEndedWithoutSave(env);
  std::string target;
  ASSERT_TRUE(env.Resolve("BASE.DAT", &target).ok());
  env.FakeReadOnly(target);
  ScriptedUi ui;
  const auto done = ApplySessionLogs(env, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].failure.ok());
  EXPECT_EQ(done[0].changes, 3);
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(done[0].rescue_path, ui.rescued[0].rescue);
  // The whole journal with the changes: a journal, merged as one.
  EXPECT_FALSE(IsRescuedChangesName(BaseName(done[0].rescue_path))) << done[0].rescue_path;
  EXPECT_EQ(Multiset(ReadWholeFile(done[0].rescue_path)), Multiset(After(3)));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
}

}  // namespace
}  // namespace vardek
