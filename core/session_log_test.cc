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
    SessionLog inactive;  // fails each Append, so only `store` changes
    for (size_t k = 0; k < n; ++k) Commit(store, inactive, kEdits[k]);
    std::vector<RepairRecord> records;
    for (int32_t i = 1; i <= store.RecordCount(); ++i) records.push_back(store.Record(i));
    return RecordBytes(records);
  }

  // A session on `env` that commits the first `n` of kEdits and ends without
  // its save (its log closed, not removed, as when it is killed); returns the
  // log's path.
  std::string SessionEndedWithoutSave(Env& env, size_t n = 3) const {
    RecordStore crashed;
    EXPECT_TRUE(crashed.LoadRecords(env).ok());
    SessionLog log;
    EXPECT_TRUE(log.Start(env, crashed).ok());
    for (size_t k = 0; k < n; ++k) EXPECT_TRUE(Commit(crashed, log, kEdits[k]).ok());
    return log.path();
  }

  void ResetDir() const {
    for (const std::string& f : ListDir(dir_.path())) std::filesystem::remove_all(dir_.File(f));
    WriteWholeFile("BASE.DAT", RecordBytes(base_));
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

  // The records the tests name.
  const RepairRecord kPrinter = MakeRecord("Принтер", "не печатает", "Иванов");
  const RepairRecord kMonitor = MakeRecord("Монитор", "мигает");
  const RepairRecord kExchange = MakeRecord("АТС", "нет гудка", "Сидоров");
  const RepairRecord kFax = MakeRecord("Факс", "не берёт бумагу", "Орлов");
  const RepairRecord kMonitorFixed =
      MakeRecord("Монитор", "мигает", "Петров", "Замена конденсатора");
  const RepairRecord kModem = MakeRecord("Модем", "нет связи");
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
        EXPECT_EQ(r.outcome, SessionOutcome::kApplied) << r.failure.ToString();
        EXPECT_TRUE(r.unreadable.empty());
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
  EXPECT_EQ(next.sessions_recovered[0].outcome, SessionOutcome::kApplied);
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
  ASSERT_TRUE(CompactHistory(env, dir_.File("BASE.DAT"), nullptr).outcome == Compaction::Outcome::kDone);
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
      EXPECT_EQ(done[0].outcome, SessionOutcome::kApplied);
      EXPECT_TRUE(done[0].unreadable.empty());
      EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(2)));
      continue;
    }
    EXPECT_EQ(done[0].outcome, SessionOutcome::kJournalGone);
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
  EXPECT_EQ(done[0].outcome, SessionOutcome::kLeftForLater);
  EXPECT_EQ(done[0].failure.code(), syserr::kSharingViolation);
  EXPECT_TRUE(done[0].rescue_path.empty());
  EXPECT_TRUE(testing::FileExists(path));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));

  done = ApplySessionLogs(env, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome, SessionOutcome::kApplied);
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
  EXPECT_EQ(done[0].outcome, SessionOutcome::kAppliedToRescue);
  EXPECT_EQ(done[0].changes, 3);
  ASSERT_EQ(ui.rescued.size(), 1u);
  EXPECT_EQ(done[0].rescue_path, ui.rescued[0].rescue);
  // The whole journal with the changes: a journal, merged as one.
  EXPECT_FALSE(IsRescuedChangesName(BaseName(done[0].rescue_path))) << done[0].rescue_path;
  EXPECT_EQ(Multiset(ReadWholeFile(done[0].rescue_path)), Multiset(After(3)));
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
}

// Where a byte of a log is damaged: an entry (0 the note the session opens
// with, 1 to 4 the changes of kEdits; -1 the header) and the byte within it
// (entries: kind at 0, record number at 4, time at 8, record at 24).
struct Flip {
  int entry;
  size_t at;
};

void Damage(const std::string& path, const std::vector<Flip>& flips) {
  std::string bytes = ReadWholeFile(path);
  for (const Flip& f : flips) {
    const size_t at = f.entry < 0 ? f.at : kSessionHeaderSize + f.entry * kSessionEntrySize + f.at;
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  }
  WriteWholeFile(path, bytes);
}

std::vector<std::string> KeptLogs(const std::string& dir) {
  std::vector<std::string> kept;
  for (const std::string& name : ListDir(dir)) {
    if (ParseFileName("BASE.DAT", name).type == FileType::kRescuedSessionLog) kept.push_back(name);
  }
  return kept;
}

// A log of the four kEdits, damaged where the disk could damage it, then the
// next start, killed at every call of the Env and started again, and not
// killed: the changes that read are in the journal once; no record the
// session did not change is overwritten or removed; the log's bytes are kept
// before anything is applied and never applied again; each change that does
// not read is told, with what of it still reads.
TEST_F(SessionLogTest, DamagedEntriesAreSkippedKeptAndTold) {
  constexpr size_t kKind = 0, kNumber = 4, kTime = 8, kRecord = 24 + 10;
  const std::string at = "2024-01-02 03:04:05";  // FaultEnv's time
  struct Case {
    const char* name;
    std::vector<Flip> flips;
    SessionOutcome outcome;
    std::vector<RepairRecord> journal;
    std::vector<UnreadableEntry> unreadable;  // number, kind, record, time
    int64_t edits_added_as_new = 0;
  };
  const Case cases[] = {
      {"the opening note: the journal is found by the stamp",
       {{0, kRecord}},
       SessionOutcome::kApplied,
       {kMonitorFixed, kExchange, kFax, kModem},
       {}},
      // The edit of record 2 that follows cannot be trusted with its number.
      {"the first addition",
       {{1, kRecord}},
       SessionOutcome::kApplied,
       {kMonitor, kMonitorFixed, kExchange, kModem},
       {{1, 1, 0, at}},
       1},
      {"the edit's kind",
       {{2, kKind}},
       SessionOutcome::kApplied,
       {kMonitor, kExchange, kFax, kModem},
       {{2, 0, 0, at}}},
      {"the deletion's record: the record stays",
       {{3, kRecord}},
       SessionOutcome::kApplied,
       {kPrinter, kMonitorFixed, kExchange, kFax, kModem},
       {{3, 3, 1, at}}},
      {"the last change's time",
       {{4, kTime}},
       SessionOutcome::kApplied,
       {kMonitorFixed, kExchange, kFax},
       {{4, 1, 0, ""}}},
      {"the edit's number",
       {{2, kNumber}},
       SessionOutcome::kApplied,
       {kMonitor, kExchange, kFax, kModem},
       {{2, 2, 2 ^ 0x5A, at}}},
      {"two entries",
       {{1, kRecord}, {3, kRecord}},
       SessionOutcome::kApplied,
       {kPrinter, kMonitor, kMonitorFixed, kExchange, kModem},
       {{1, 1, 0, at}, {3, 3, 1, at}},
       1},
      {"the header",
       {{-1, 20}},
       SessionOutcome::kHeaderUnreadable,
       {kPrinter, kMonitor, kExchange},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool keeps = !c.unreadable.empty() || c.outcome == SessionOutcome::kHeaderUnreadable;
    std::string damaged;
    const auto make = [&] {
      ResetDir();
      FaultEnv env(Env::Default());
      const std::string path = SessionEndedWithoutSave(env, kEdits.size());
      Damage(path, c.flips);
      damaged = ReadWholeFile(path);
    };
    // What the start-up leaves, after a start killed at call k or none.
    const auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(RecordBytes(c.journal)));
      EXPECT_TRUE(Logs(dir_.path()).empty());
      const std::vector<std::string> kept = KeptLogs(dir_.path());
      if (!keeps) {
        EXPECT_TRUE(kept.empty());
        return;
      }
      // A start killed while it kept them, or before it removed the log,
      // keeps them again: one copy at least holds all of them (and perhaps
      // the note of a save after them).
      const bool whole = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
        return ReadWholeFile(k).starts_with(damaged);
      });
      EXPECT_TRUE(whole) << kept.size() << " kept";
    };

    make();
    int calls = 0;
    {
      FaultEnv env(Env::Default());
      ScriptedUi ui;
      RunProgram(env, ui);
      calls = env.calls();
      ASSERT_EQ(ui.sessions_recovered.size(), 1u);
      const SessionRecovery& r = ui.sessions_recovered[0];
      EXPECT_EQ(r.outcome, c.outcome) << r.failure.ToString();
      ASSERT_EQ(r.unreadable.size(), c.unreadable.size());
      for (size_t k = 0; k < c.unreadable.size(); ++k) {
        EXPECT_EQ(r.unreadable[k].number, c.unreadable[k].number);
        EXPECT_EQ(r.unreadable[k].kind, c.unreadable[k].kind);
        EXPECT_EQ(r.unreadable[k].record, c.unreadable[k].record);
        EXPECT_EQ(r.unreadable[k].time, c.unreadable[k].time);
      }
      EXPECT_EQ(r.edits_added_as_new, c.edits_added_as_new);
      EXPECT_EQ(r.kept_path.empty(), !keeps);
      EXPECT_TRUE(r.not_removed.ok());
      check("not killed");
      // A second start finds nothing to apply.
      ScriptedUi again;
      RunProgram(env, again);
      EXPECT_TRUE(again.sessions_recovered.empty());
      check("started again");
    }
    for (int k = 1; k <= calls; ++k) {
      make();
      FaultEnv env(Env::Default());
      env.KillAt(k);
      ScriptedUi ui;
      try {
        RunProgram(env, ui);
      } catch (const KillSignal&) {
      }
      FaultEnv next(Env::Default());
      ScriptedUi restart;
      RunProgram(next, restart);
      check("killed at call " + std::to_string(k) + " " + env.log().back());
    }
  }
}

// A change that names a record the journal does not have: the log is not of
// that journal, so none of it is applied; its texts go to a file of changes,
// and the report names the change, its record and the journal's count.
TEST_F(SessionLogTest, AChangeNamingARecordTheJournalLacksIsRescuedAndNamed) {
  FaultEnv env(Env::Default());
  {
    RecordStore crashed;
    ASSERT_TRUE(crashed.LoadRecords(env).ok());
    SessionLog log;
    ASSERT_TRUE(log.Start(env, crashed).ok());
    ASSERT_TRUE(Commit(crashed, log, kEdits[0]).ok());
    ASSERT_TRUE(log.Append(Change::kChanged, 999, kMonitorFixed).ok());
  }
  ScriptedUi ui;
  const auto done = ApplySessionLogs(env, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome, SessionOutcome::kDoesNotFit);
  EXPECT_EQ(done[0].unfit.number, 2);
  EXPECT_EQ(done[0].unfit.kind, Change::kChanged);
  EXPECT_EQ(done[0].unfit.record, 999);
  EXPECT_EQ(done[0].unfit.records, 4);
  EXPECT_EQ(done[0].unfit.time, "2024-01-02 03:04:05");
  EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
  ASSERT_TRUE(IsRescuedChangesName(BaseName(done[0].rescue_path))) << done[0].rescue_path;
  EXPECT_EQ(ReadWholeFile(done[0].rescue_path), RecordBytes({kFax, kMonitorFixed}));
  EXPECT_TRUE(Logs(dir_.path()).empty());
}

// A log that cannot be opened for writing (an immutable file, a read-only
// folder) is not applied, as nothing could mark it applied: it is told with
// its changes and why, left as it was, and applied once when it can be
// written, never again.
TEST_F(SessionLogTest, ALogThatCannotBeWrittenIsToldAndAppliedOnlyOnceItCanBe) {
  for (const int code : {syserr::kAccessDenied, syserr::kWriteProtect}) {
    SCOPED_TRACE(code);
    ResetDir();
    FaultEnv env(Env::Default());
    const std::string path = SessionEndedWithoutSave(env);
    const std::string bytes = ReadWholeFile(path);
    FaultEnv locked(Env::Default());
    locked.RefuseWritingUnder(path, code);
    for (int start = 0; start < 2; ++start) {
      ScriptedUi ui;
      RunProgram(locked, ui);
      ASSERT_EQ(ui.sessions_recovered.size(), 1u);
      const SessionRecovery& r = ui.sessions_recovered[0];
      EXPECT_EQ(r.outcome, SessionOutcome::kNotWritable);
      EXPECT_EQ(r.failure.code(), code);
      EXPECT_EQ(r.changes, 3);
      EXPECT_EQ(r.started, "2024-01-02 03:04:05");
      EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
      EXPECT_EQ(ReadWholeFile(path), bytes);
    }
    for (int start = 0; start < 2; ++start) {
      ScriptedUi ui;
      RunProgram(env, ui);
      EXPECT_EQ(ui.sessions_recovered.size(), start == 0 ? 1u : 0u);
      EXPECT_EQ(Multiset(ReadWholeFile("BASE.DAT")), Multiset(After(3)));
    }
    EXPECT_TRUE(Logs(dir_.path()).empty());
  }
}

// Where the log cannot be deleted after its changes went in, it is cut back
// to its header, so a later start applies nothing twice.
TEST_F(SessionLogTest, ALogThatCannotBeDeletedIsEmptiedInstead) {
  FaultEnv env(Env::Default());
  const std::string path = SessionEndedWithoutSave(env);
  std::string target;
  ASSERT_TRUE(env.Resolve("BASE.DAT", &target).ok());
  env.FakeReadOnly(target);  // applied to a rescue file: no note of a save in the log
  env.RefuseDeletes(syserr::kAccessDenied);
  ScriptedUi ui;
  auto done = ApplySessionLogs(env, "BASE.DAT", ui);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome, SessionOutcome::kAppliedToRescue);
  EXPECT_TRUE(done[0].not_removed.ok()) << done[0].not_removed.ToString();
  EXPECT_EQ(ReadWholeFile(path).size(), kSessionHeaderSize);
  EXPECT_TRUE(ApplySessionLogs(env, "BASE.DAT", ui).empty());
  EXPECT_EQ(Multiset(ReadWholeFile(done[0].rescue_path)), Multiset(After(3)));
}

// Where the journal's folder refuses the copy of a damaged log, it goes to a
// rescue folder; where no folder takes it, nothing is applied and the log
// stays as it was, for a later start.
TEST_F(SessionLogTest, ADamagedLogIsKeptInARescueFolderOrLeftAsItWas) {
  const TempDir rescue;
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a rescue folder" : "none");
    ResetDir();
    FaultEnv env(Env::Default());
    const std::string path = SessionEndedWithoutSave(env);
    Damage(path, {{1, 40}});
    const std::string damaged = ReadWholeFile(path);
    std::string target;
    ASSERT_TRUE(env.Resolve("BASE.DAT", &target).ok());
    env.RefuseOpensUnder(target + ".rescued-", syserr::kAccessDenied);
    if (folder) env.SetRescueDirectories({rescue.path()});
    ScriptedUi ui;
    const auto done = ApplySessionLogs(env, "BASE.DAT", ui);
    ASSERT_EQ(done.size(), 1u);
    if (!folder) {
      EXPECT_EQ(done[0].outcome, SessionOutcome::kLeftForLater);
      EXPECT_EQ(done[0].failure.code(), syserr::kAccessDenied);
      EXPECT_EQ(ReadWholeFile(path), damaged);
      EXPECT_EQ(ReadWholeFile("BASE.DAT"), RecordBytes(base_));
      continue;
    }
    EXPECT_EQ(done[0].outcome, SessionOutcome::kApplied);
    EXPECT_EQ(DirName(done[0].kept_path), rescue.path());
    EXPECT_EQ(ReadWholeFile(done[0].kept_path), damaged);
    EXPECT_TRUE(Logs(dir_.path()).empty());
  }
}

}  // namespace
}  // namespace vardek
