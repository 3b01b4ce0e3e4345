// The commands end to end in process: arguments in, file bytes and console
// text out.
#include "tool/tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/compressed_journal.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/conflict_copies.h"
#include "core/lineage.h"
#include "core/lock_file.h"
#include "core/program.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/report.h"
#include "core/session_log.h"
#include "core/testing/fault_env.h"
#include "core/testing/scripted_ui.h"
#include "core/testing/sites.h"
#include "core/testing/temp_dir.h"
#include "core/user_text.h"
#include "core/version_id.h"
#include "core/version_delta.h"
#include "tool/commands.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vardek::testing::Apply;
using vardek::testing::FileExists;
using vardek::testing::NamedRecords;
using vardek::testing::Names;
using vardek::testing::ReadWholeFile;
using vardek::testing::RecordBytes;
using vardek::testing::Work;
using vardek::testing::WriteWholeFile;

class CapturedConsole : public Console {
 public:
  explicit CapturedConsole(bool terminal = false) : terminal_(terminal) {}
  void Out(std::string_view text) override { out.append(text); }
  void Err(std::string_view text) override { err.append(text); }
  bool ErrIsTerminal() override { return terminal_; }
  std::string out, err;

 private:
  bool terminal_;
};

// A record from UTF-8 texts.
RepairRecord Rec(const std::string& device, const std::string& symptom,
                 const std::string& technician = "", const std::string& diagnosis = "") {
  return vardek::testing::MakeRecord(To1251FromUtf8(device), To1251FromUtf8(symptom),
                                     To1251FromUtf8(technician), To1251FromUtf8(diagnosis));
}

std::vector<RepairRecord> Sorted(std::vector<RepairRecord> records) {
  RecordStore store;
  store.Assign(records);
  store.SortRecords();
  for (int32_t i = 1; i <= store.RecordCount(); ++i) records[i - 1] = store.Record(i);
  return records;
}

class ToolTest : public ::testing::Test {
 protected:
  // Runs the tool on the real Env (or `env`), keeping what it printed.
  int Run(std::vector<std::string> args, Env* env = nullptr) {
    console_ = CapturedConsole();
    return RunTool(args, env ? *env : *Env::Default(), console_);
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  void WriteJournal(const std::string& name, const std::vector<RepairRecord>& records) {
    WriteWholeFile(Path(name), RecordBytes(records));
  }
  // A running program adds `record` and saves the journal `name` after the
  // tool read it and before the tool's own save begins; *saved when it did.
  void ProgramSavesMeanwhile(vardek::testing::FaultEnv& env, const std::string& name,
                             const RepairRecord& record, bool* saved) {
    env.OnCall("open " + name + ".~saving-1", [this, name, record, saved](int k) {
      if (k != 1) return;
      RecordStore program;
      ASSERT_TRUE(program.LoadFile(*Env::Default(), Path(name)).ok());
      ASSERT_TRUE(program.AppendRecord().ok());
      program.UpdateRecord(program.RecordCount(), FieldTextView(record, Field::kDevice),
                           FieldTextView(record, Field::kSymptom),
                           FieldTextView(record, Field::kTechnician),
                           FieldTextView(record, Field::kDiagnosis));
      ConsoleSaveUi quiet;
      ASSERT_TRUE(SaveRecords(*Env::Default(), program, quiet).ok());
      *saved = true;
    });
  }
  const std::string& out() const { return console_.out; }
  const std::string& err() const { return console_.err; }

  vardek::testing::TempDir dir_;
  CapturedConsole console_;
};

const std::string kHeader = "\xEF\xBB\xBFНомер;Устройство;Признак;Фамилия;Диагноз\r\n";

TEST_F(ToolTest, ExportWritesTheShownFieldsByteForByte) {
  WriteJournal("J.DAT", {Rec("Принтер HP", "не печатает", "Иванов", "замена ролика\r\nпроверка"),
                         Rec("Монитор 17\"", "мигает; гаснет", "", "ок   "),
                         Rec("Ёлка", "", "Петров", "")});
  ASSERT_EQ(Run({"export", Path("J.DAT"), Path("out.csv")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("out.csv")),
            kHeader +
                "1;Принтер HP;не печатает;Иванов;\"замена ролика\r\nпроверка\"\r\n"
                "2;\"Монитор 17\"\"\";\"мигает; гаснет\";;ок\r\n"
                "3;Ёлка;;Петров;\r\n");
  EXPECT_THAT(out(), HasSubstr("3"));

  EXPECT_EQ(err(), "");

  ASSERT_EQ(Run({"export", "--separator", "tab", Path("J.DAT"), Path("tab.csv")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("tab.csv")),
            "\xEF\xBB\xBFНомер\tУстройство\tПризнак\tФамилия\tДиагноз\r\n"
            "1\tПринтер HP\tне печатает\tИванов\t\"замена ролика\r\nпроверка\"\r\n"
            "2\t\"Монитор 17\"\"\"\tмигает; гаснет\t\tок\r\n"
            "3\tЁлка\t\tПетров\t\r\n");
  ASSERT_EQ(Run({"export", "--separator=,", Path("J.DAT"), Path("comma.csv")}), kExitOk);
  EXPECT_THAT(ReadWholeFile(Path("comma.csv")), HasSubstr("\r\n3,Ёлка,,Петров,\r\n"));
}

TEST_F(ToolTest, ExportReplacesAnOldTableAndNeverTheJournal) {
  WriteJournal("J.DAT", {Rec("a", "b")});
  WriteWholeFile(Path("out.csv"), std::string(10000, 'x'));
  ASSERT_EQ(Run({"export", Path("J.DAT"), Path("out.csv")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("out.csv")), kHeader + "1;a;b;;\r\n");

  // Bytes after the last whole record are not a row; the export says so.
  WriteWholeFile(Path("J.DAT"), RecordBytes({Rec("a", "b")}) + "tail");
  ASSERT_EQ(Run({"export", Path("J.DAT"), Path("out.csv")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("out.csv")), kHeader + "1;a;b;;\r\n");
  EXPECT_THAT(err(), HasSubstr("ещё 4 байт"));

  const std::string journal = ReadWholeFile(Path("J.DAT"));
  EXPECT_EQ(Run({"export", Path("J.DAT"), Path("J.DAT")}), kExitError);
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), journal);
}

TEST_F(ToolTest, ExportThatFailsRemovesItsPartialTable) {
  std::vector<RepairRecord> records(2000, Rec("устройство", "признак", "фамилия", "диагноз"));
  WriteJournal("J.DAT", records);
  vardek::testing::FaultEnv env(Env::Default());
  env.SetDiskSpace(100000);
  EXPECT_EQ(Run({"export", Path("J.DAT"), Path("out.csv")}, &env), kExitError);
  EXPECT_THAT(err(), HasSubstr("на диске нет места"));
  EXPECT_THAT(err(), HasSubstr(Path("out.csv")));
  EXPECT_FALSE(FileExists(Path("out.csv")));
}

TEST_F(ToolTest, ImportAppendsAndWritesTheSortedJournal) {
  const std::vector<RepairRecord> old = {Rec("Сканер", "шумит"), Rec("Аудио", "хрипит")};
  WriteJournal("J.DAT", old);
  WriteWholeFile(Path("in.csv"),
                 "Номер,Устройство,Признак,Фамилия,Диагноз\n"
                 ",Монитор,гаснет,Иванов,\"строка 1\nстрока 2\"\n"
                 "77,Бокс,,,\n");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  const std::vector<RepairRecord> expected =
      Sorted({old[0], old[1], Rec("Монитор", "гаснет", "Иванов", "строка 1\r\nстрока 2"),
              Rec("Бокс", "")});
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(expected));
  EXPECT_THAT(out(), HasSubstr("кодировка UTF-8 (без метки), разделитель «,»"));
  EXPECT_THAT(out(), HasSubstr("строка 1: заголовок, не запись"));
  // The spreadsheet's row 3, under a cell of two lines.
  EXPECT_THAT(out(), HasSubstr("строка 3 таблицы — новая запись: Устройство «Бокс»\n"));
  EXPECT_THAT(out(), HasSubstr("добавлены новыми записями"));
  EXPECT_THAT(out(), HasSubstr("новых записей: 2"));
  EXPECT_THAT(out(), HasSubstr("теперь записей: 4"));
  // Nothing left beside the journal but the table, its list of changes and
  // the history, which keeps the replaced journal byte for byte.
  EXPECT_EQ(vardek::testing::ListDir(dir_.path()),
            (std::vector<std::string>{"J.DAT", "J.DAT.history", "in.csv", "in.csv.changes.txt"}));
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ReadWholeFile(versions[0].path), RecordBytes(old));
}

// After a command that saved, the history is compacted; a version that could
// not be is told after the command's result, and stays whole as it was.
TEST_F(ToolTest, CompactionThatFailsIsToldAndLeavesTheVersion) {
  const std::vector<RepairRecord> old = {Rec("Сканер", "шумит")};
  WriteJournal("J.DAT", old);
  WriteWholeFile(Path("in.csv"), ";Монитор;гаснет;;\n");
  vardek::testing::FaultEnv env(Env::Default());
  env.SetTimeStamp("20240105-100000");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}, &env), kExitOk) << err();
  // Its delta, made at the next import, cannot be written.
  const std::string kept = JoinPath(Path("J.DAT.history"), "J.DAT.2024-01-05_10-00-00.TESTPC");
  env.RefuseOpensUnder(DeltaVersionPath(kept), syserr::kAccessDenied);
  env.SetTimeStamp("20240105-110000");
  WriteWholeFile(Path("in.csv"), ";Бокс;;;\n");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}, &env), kExitOk) << err();
  EXPECT_THAT(err(), HasSubstr("история сохранена не сжатой"));
  EXPECT_EQ(ReadWholeFile(kept), RecordBytes(old));
  // The next command that saves compacts it.
  vardek::testing::FaultEnv again(Env::Default());
  again.SetTimeStamp("20240105-120000");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}, &again), kExitOk) << err();
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[1].path,
            DeltaVersionPath(JoinPath(Path("J.DAT.history"), "J.DAT.2024-01-05_11-00-00.TESTPC")));
  EXPECT_EQ(versions[2].path, DeltaVersionPath(kept));
}

TEST_F(ToolTest, ImportMergesItsRowsWithASaveMadeMeanwhile) {
  const RepairRecord old = Rec("Сканер", "шумит");
  WriteJournal("J.DAT", {old});
  WriteWholeFile(Path("in.csv"), ";Монитор;гаснет;;\n");
  // A running program saves the journal after the tool loaded it and before
  // the tool's save begins.
  vardek::testing::FaultEnv env(Env::Default());
  bool saved = false;
  ProgramSavesMeanwhile(env, "J.DAT", Rec("Факс", "молчит"), &saved);
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}, &env), kExitOk) << err();
  ASSERT_TRUE(saved);
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted({old, Rec("Факс", "молчит"), Rec("Монитор", "гаснет")})));
  EXPECT_THAT(out(), HasSubstr("объединены"));
  EXPECT_THAT(out(), HasSubstr("добавлено записей: 1\nудалено записей: 0"));
}

TEST_F(ToolTest, ImportTakesAFirstRowWithoutANumberForAHeader) {
  const struct {
    std::string table;
    std::vector<RepairRecord> records;
  } cases[] = {
      {"№;Прибор;Жалоба;Мастер;Что сделано\n1;a;b;c;d\n", {Rec("a", "b", "c", "d")}},
      {"  НОМЕР ;устройство;ПРИЗНАК;Фамилия;диагноз\n;a;b;c;d\n", {Rec("a", "b", "c", "d")}},
      {";a;b;c;d\nN;e;f;g;h\n", {Rec("a", "b", "c", "d"), Rec("e", "f", "g", "h")}},
      {"12;a;b;c;d\n", {Rec("a", "b", "c", "d")}},
  };
  for (const auto& c : cases) {
    std::remove(Path("J.DAT").c_str());
    WriteWholeFile(Path("in.csv"), c.table);
    ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted(c.records))) << c.table;
  }
}

TEST_F(ToolTest, ImportCreatesAMissingJournal) {
  WriteWholeFile(Path("in.csv"), "1\tа\tб\tв\tг\r\n");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("new.dat")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("new.dat")), RecordBytes({Rec("а", "б", "в", "г")}));

  // Into a folder that is not there: refused before anything is written.
  EXPECT_EQ(Run({"import", Path("in.csv"), Path("no/such/new.dat")}), kExitError);
  EXPECT_THAT(err(), HasSubstr("папка не найдена"));
  EXPECT_EQ(vardek::testing::ListDir(dir_.path()),
            (std::vector<std::string>{"in.csv", "in.csv.changes.txt", "new.dat", "new.dat.history"}));
  // The history of the new journal: its lineage and its first save, no
  // version (nothing was replaced).
  const std::string tag = MachineTag(*Env::Default());
  RecordStore imported;
  ASSERT_TRUE(imported.LoadFile(*Env::Default(), Path("new.dat")).ok());
  const std::string save = "new.dat.save-" + tag + "." + VersionText(VersionOf(imported));
  EXPECT_EQ(vardek::testing::ListDir(Path("new.dat.history")),
            (std::vector<std::string>{"new.dat.lineage-" + tag, save}));

  WriteWholeFile(Path("empty.csv"), kHeader);
  ASSERT_EQ(Run({"import", Path("empty.csv"), Path("empty.dat")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("empty.dat")), "");
}

TEST_F(ToolTest, ImportRefusesTheWholeTableAtAFaultyLine) {
  const struct {
    std::string table;
    int line;
    std::string what;
  } cases[] = {
      {"1;a;b;c;d\n2;a;b;c\n", 2, "полей 4, а нужно 5"},
      {"1;a;b;c;d\n2;a;b;c;d;e\n", 2, "полей 6"},
      {"1;a;b;c;d\n2;a;\"b;c;d\n", 2, "не закрыта"},
      {"1;a;b;c;d\n2;a;\"b\"x;c;d\n", 2, "кавычки"},
      // Rows as the spreadsheet numbers them: a cell of three lines is one
      // row, an empty line one too.
      {"1;a;b;c;\"d\nd\nd\"\n2;a;b;c\n", 2, "полей 4"},
      {"1;a;b;c;d\n\n;;;;\n2;a;b;c\n", 4, "полей 4"},
      {"Устройство;Признак;Фамилия;Диагноз\n1;a;b;c;d\n", 2, "а в заголовке столбцов 4"},
      // A column not of the journal where a field has none may be that field.
      {"Устройство;Признак;Мастер;Диагноз\na;b;c;d\n", 1,
       "в заголовке нет столбца «Фамилия», а «Мастер» (столбец C) — не из названий"},
      {"№;Устройство;Стоимость;\n1;a;5;\n", 1,
       "нет столбцов «Признак», «Фамилия», «Диагноз», а «Стоимость» (столбец C), без названия "
       "(столбец D) — не из названий"},
      {"Устройство;Признак;Фамилия;устройство\na;b;c;d\n", 1, "дважды столбец «устройство»"},
      {"№;Устройство;Признак;Фамилия;Диагноз;Номер\n", 1, "дважды столбец «Номер»"},
      // Without a header naming them, the export's five columns.
      {"a;b;c;d\n", 1, "только с первой строкой-заголовком"},
  };
  const std::vector<RepairRecord> old = {Rec("x", "y")};
  for (const auto& c : cases) {
    WriteJournal("J.DAT", old);
    WriteWholeFile(Path("in.csv"), c.table);
    EXPECT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitError) << c.table;
    EXPECT_THAT(err(), HasSubstr(Path("in.csv") + ", строка " + std::to_string(c.line) + ": "));
    EXPECT_THAT(err(), HasSubstr(c.what));
    EXPECT_THAT(err(), HasSubstr(kJournalUnchanged));
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(old)) << c.table;
  }
  EXPECT_EQ(Run({"import", Path("missing.csv"), Path("J.DAT")}), kExitError);
  EXPECT_THAT(err(), HasSubstr(Path("missing.csv")));
  EXPECT_FALSE(FileExists(Path("J2.DAT")));
}

// A table of several blocks of records, converted a block at a time on
// threads of their own: every row lands in order, its notes under its own
// spreadsheet row, and a fault in the last block still refuses the whole.
TEST_F(ToolTest, ImportOfManyBlocksKeepsEveryRowInOrderWithItsNotes) {
  const int kRows = 3 * RecordBlocks::kBlockRecords + 5;
  std::string table = "Номер;Устройство;Признак;Фамилия;Диагноз\n";
  std::vector<RepairRecord> expected;
  int row = 1;  // the spreadsheet's row of the line added last
  std::vector<std::string> notes;
  for (int k = 0; k < kRows; ++k) {
    const std::string n = std::to_string(k + 1);
    if (k % RecordBlocks::kBlockRecords == 1) {
      table += ";;;;\n";  // a blank row near each block's start: skipped
      ++row;
    }
    if (k % 1000 == 999) {
      table += ";☺" + n + ";;;\"две\nстроки\"\n";
      expected.push_back(Rec("?" + n, "", "", "две\r\nстроки"));
      notes.push_back("строка " + std::to_string(++row) + " таблицы — новая запись: Устройство «?" +
                      n + "», Диагноз «две⏎строки»\r\n  столбец «Устройство»: нет в Windows-1251");
    } else {
      table += ";У" + n + ";П;Ф;Д\n";
      expected.push_back(Rec("У" + n, "П", "Ф", "Д"));
      ++row;
    }
  }
  WriteWholeFile(Path("in.csv"), table);
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted(expected)));
  EXPECT_THAT(out(), HasSubstr("пустых строк пропущено: 4 (строки 3, 4100, 8197, 12294)"));
  const std::string list = ReadWholeFile(Path("in.csv.changes.txt"));
  size_t at = 0;  // each in its row's place
  for (const std::string& note : notes) {
    const size_t found = list.find(note);
    EXPECT_NE(found, std::string::npos) << note;
    EXPECT_GT(found, at) << note;
    at = found;
  }
  // The last row short of a field.
  WriteWholeFile(Path("in.csv"), table + ";a;b;c\n");
  EXPECT_EQ(Run({"import", Path("in.csv"), Path("K.DAT")}), kExitError);
  EXPECT_THAT(err(), HasSubstr(", строка " + std::to_string(row + 1) + ": полей 4"));
  EXPECT_FALSE(FileExists(Path("K.DAT")));
}

TEST_F(ToolTest, ImportCutsAndReplacesByTheStoringRuleAndListsIt) {
  const std::string long_device = std::string(30, 'D') + "ЖЗИЙ";
  WriteWholeFile(Path("in.csv"), "1;" + long_device + ";café ☺;Ли;ok\n");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes({Rec(std::string(30, 'D') + "ЖЗ", "caf? ?", "Ли", "ok")}));
  EXPECT_THAT(out(),
              HasSubstr("строка 1 таблицы — новая запись: Устройство «" + std::string(30, 'D') +
                        "ЖЗ», Признак «caf? ?», Фамилия «Ли», "
                        "Диагноз «ok»\n"
                        "  столбец «Устройство»: длиннее поля (32 знака), отрезано «ИЙ»\n"
                        "  столбец «Признак»: нет в Windows-1251, заменено на «?»: é ☺\n"));
}

TEST_F(ToolTest, ImportThatCannotReplaceTheJournalLeavesItAndSaysWhereTheRecordsWent) {
  const std::vector<RepairRecord> old = {Rec("x", "y")};
  WriteJournal("J.DAT", old);
  WriteWholeFile(Path("in.csv"), "1;a;b;c;d\n");
  vardek::testing::FaultEnv env(Env::Default());
  env.FakeReadOnly(Path("J.DAT"));
  env.SetTimeStamp("20260101-120000");
  EXPECT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}, &env), kExitError);
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(old));
  const std::string rescue = Path("J.DAT.rescued-20260101-120000");
  EXPECT_THAT(err(), HasSubstr("защищён от записи"));
  EXPECT_THAT(err(), HasSubstr(rescue));
  EXPECT_EQ(ReadWholeFile(rescue), RecordBytes(Sorted({old[0], Rec("a", "b", "c", "d")})));
}

// Records of every byte value a sound journal holds (no control characters
// but the line breaks of the diagnosis, which are whole CR LF pairs there);
// field texts of random length.
std::vector<RepairRecord> RandomJournal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<RepairRecord> records(n);
  for (RepairRecord& r : records) {
    for (int f = 0; f < kFieldCount; ++f) {
      const Field field = static_cast<Field>(f);
      const size_t width = LayoutOf(field).width;
      std::string text;
      const size_t length = rng() % (width + 1);
      while (text.size() < length) {
        const char c = static_cast<char>(rng() % 256);
        if (field == Field::kDiagnosis && (c == '\r' || c == '\n')) {
          text += "\r\n";
        } else if (!IsStrayControl(std::string_view(&c, 1), 0, field)) {
          text += c;
        }
      }
      StoreFieldText(r, field, text);
    }
  }
  return records;
}

TEST_F(ToolTest, RoundTripGivesTheSortedJournalByteForByte) {
  std::vector<RepairRecord> journal = RandomJournal(300, 12);
  journal.push_back(Rec("Ёлка; \"ёж\"", "", "", "строка\r\n\r\n"));
  WriteJournal("J.DAT", journal);
  for (const char* separator : {";", ",", "tab"}) {
    SCOPED_TRACE(separator);
    ASSERT_EQ(Run({"export", "--separator", separator, Path("J.DAT"), Path("t.csv")}), kExitOk);
    ASSERT_EQ(Run({"import", Path("t.csv"), Path("new.dat")}), kExitOk) << err();
    EXPECT_TRUE(ReadWholeFile(Path("new.dat")) == RecordBytes(Sorted(journal)));
    std::remove(Path("new.dat").c_str());
  }
}

// UTF-16 with a byte-order mark, from UTF-8.
std::string Utf16(std::string_view utf8, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  auto put = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = static_cast<uint8_t>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) c &= 0xFFu >> (n + 1);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// A table of UTF-8 cells, quoted where the separator, a quote or a line break
// needs it, with `eol` after each row and inside quoted cells.
std::string Table(const std::vector<std::vector<std::string>>& rows, char separator,
                  const std::string& eol) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += separator;
      std::string cell = row[c];
      if (cell.find_first_of(std::string(1, separator) + "\"\r\n") == std::string::npos) {
        out += cell;
        continue;
      }
      std::string quoted = "\"";
      for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '"') {
          quoted += "\"\"";
        } else if (cell[i] == '\n') {
          quoted += eol;
        } else {
          quoted += cell[i];
        }
      }
      out += quoted + "\"";
    }
    out += eol;
  }
  return out;
}

TEST_F(ToolTest, ImportReadsEveryEncodingSeparatorAndLineEndToTheSameRecords) {
  const std::vector<std::vector<std::string>> cells = {
      {"Номер", "Устройство", "Признак", "Фамилия", "Диагноз"},
      {"1", "Монитор 19\", №5", "мигает; гаснет", "Иванов", "замена\nпроверка"},
      {"2", "Ёлка", "a,b", "Петров", ""},
      {"", "Принтер", "\"ёж\"", "", ""},
  };
  const std::vector<RepairRecord> expected =
      Sorted({Rec("Монитор 19\", №5", "мигает; гаснет", "Иванов", "замена\r\nпроверка"),
              Rec("Ёлка", "a,b", "Петров"), Rec("Принтер", "\"ёж\"")});
  for (const char separator : {';', ',', '\t'}) {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
      const std::string utf8 = Table(cells, separator, eol);
      const struct {
        std::string bytes;
        std::string named;
      } encodings[] = {
          {"\xEF\xBB\xBF" + utf8, "кодировка UTF-8 (по метке в начале файла)"},
          {utf8, "кодировка UTF-8 (без метки)"},
          {Utf16(utf8, false), "кодировка UTF-16 LE (по метке в начале файла)"},
          {Utf16(utf8, true), "кодировка UTF-16 BE (по метке в начале файла)"},
          {To1251FromUtf8(utf8), "кодировка Windows-1251 (текст не в UTF-8)"},
      };
      for (const auto& e : encodings) {
        SCOPED_TRACE(e.named + " " + std::to_string(separator) + " " + std::to_string(eol.size()) +
                     std::to_string(eol[0]));
        std::remove(Path("J.DAT").c_str());
        WriteWholeFile(Path("in.csv"), e.bytes);
        ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
        EXPECT_TRUE(ReadWholeFile(Path("J.DAT")) == RecordBytes(expected));
        EXPECT_THAT(out(), HasSubstr(e.named));
      }
    }
  }
}

TEST_F(ToolTest, ImportRefusesTextNotInItsEncodingAndTakesTheOneGiven) {
  const std::vector<RepairRecord> old = {Rec("x", "y")};
  const std::string rows = "1;a;\"b\nb\";c;d\n2;Ж;b;c;d\n";
  const struct {
    std::vector<std::string> options;
    std::string table;
    std::string what;
  } refused[] = {
      {{"--encoding", "utf-8"},
       To1251FromUtf8(rows),
       "строка 2: байты, которые не являются текстом UTF-8"},
      {{},
       Utf16(rows, false) + std::string("\x00\xD8", 2) + "x",
       "строка 3: байты, которые не являются текстом UTF-16 LE"},
      {{"--encoding=UTF-16BE"},
       Utf16(rows, true) + "x",
       "строка 3: байты, которые не являются текстом UTF-16 BE"},
  };
  for (const auto& r : refused) {
    WriteJournal("J.DAT", old);
    WriteWholeFile(Path("in.csv"), r.table);
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.insert(args.end(), {Path("in.csv"), Path("J.DAT")});
    EXPECT_EQ(Run(args), kExitError) << r.what;
    EXPECT_THAT(err(), HasSubstr(r.what));
    EXPECT_THAT(err(), HasSubstr("--encoding"));
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(old));
  }
  // Forced, a UTF-8 table read as Windows-1251 keeps its bytes as they are.
  std::remove(Path("J.DAT").c_str());
  WriteWholeFile(Path("in.csv"), "1;Ж;b;c;d\n");
  ASSERT_EQ(Run({"import", "--encoding", "cp1251", Path("in.csv"), Path("J.DAT")}), kExitOk)
      << err();
  EXPECT_THAT(out(), HasSubstr("кодировка Windows-1251 (задана --encoding)"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes({vardek::testing::MakeRecord("\xD0\x96", "b", "c", "d")}));
  // A character beyond the Basic Plane in UTF-16 is one the code page lacks.
  std::remove(Path("J.DAT").c_str());
  WriteWholeFile(Path("in.csv"), Utf16("1;a😀;b;c;d\n", false));
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({Rec("a?", "b", "c", "d")}));
  EXPECT_THAT(out(), HasSubstr("заменено на «?»: 😀"));
}

TEST_F(ToolTest, ImportMapsColumnsByTheHeadersNames) {
  const struct {
    std::string table;
    RepairRecord record;
    std::string note;
  } cases[] = {
      {"Фамилия;Диагноз;Устройство;Признак\nИванов;замена;Принтер;не печатает\n",
       Rec("Принтер", "не печатает", "Иванов", "замена"), "столбцы по его названиям"},
      {"ПРИЗНАК, устройство \nгаснет,Монитор\n", Rec("Монитор", "гаснет"),
       "столбца «Фамилия» нет: это поле записей остаётся пустым"},
      {"Диагноз\tНомер\tУстройство\tПризнак\tФамилия\nd\t7\ta\tb\tc\n", Rec("a", "b", "c", "d"),
       "заголовок, не запись"},
      // A spreadsheet's own header above the export's.
      {"Column1;Column2;Column3;Column4;Column5\nНомер;Фамилия;Устройство;Признак;Диагноз\n"
       "1;c;a;b;d\n",
       Rec("a", "b", "c", "d"), "строка 2: заголовок, не запись; столбцы по его названиям"},
      // The number column under the headings offices give it.
      {"№;Устройство;Признак;Фамилия;Диагноз\n1;a;b;c;d\n", Rec("a", "b", "c", "d"),
       "строка 1: заголовок, не запись; столбцы по его названиям"},
      {"Устройство;Признак; n ;Фамилия;Диагноз\na;b;1;c;d\n", Rec("a", "b", "c", "d"),
       "столбцы по его названиям"},
      {"#,Устройство,Признак,Фамилия,Диагноз\n1,a,b,c,d\n", Rec("a", "b", "c", "d"),
       "столбцы по его названиям"},
      {"NO\tУстройство\tПризнак\tФамилия\tДиагноз\n1\ta\tb\tc\td\n", Rec("a", "b", "c", "d"),
       "столбцы по его названиям"},
      // Columns of the office's own beside the four fields are left out.
      {"№;Устройство;Стоимость;Признак;Фамилия;Диагноз;Примечание\n1;a;500;b;c;d;срочно\n",
       Rec("a", "b", "c", "d"),
       "строка 1: столбцы не из журнала пропущены: «Стоимость» (столбец C), «Примечание» "
       "(столбец G)"},
      {"Устройство;Признак;Фамилия;Диагноз;\na;b;c;d;\n", Rec("a", "b", "c", "d"),
       "строка 1: столбец не из журнала пропущен: без названия (столбец E)"},
  };
  for (const auto& c : cases) {
    std::remove(Path("J.DAT").c_str());
    WriteWholeFile(Path("in.csv"), c.table);
    ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({c.record})) << c.table;
    EXPECT_THAT(out(), HasSubstr(c.note));
  }
}

// Rows with nothing in the journal's columns are no records: skipped and
// counted, the rows named as the spreadsheet numbers them, also in a dry run.
TEST_F(ToolTest, ImportSkipsBlankRowsAndNamesRowsAsTheSpreadsheetDoes) {
  const std::string many_blank = std::string(7, '\n');
  const struct {
    std::string table;
    std::vector<RepairRecord> records;
    std::string note;
  } cases[] = {
      {"Номер;Устройство;Признак;Фамилия;Диагноз\n;;;;\n;a;b;c;d\n\n  ; ;;;\n",
       {Rec("a", "b", "c", "d")}, "пустых строк пропущено: 3 (строки 2, 4, 5)"},
      // Only a column the journal does not read holds something.
      {"Устройство;Признак;Фамилия;Диагноз;Стоимость\n;;;;500\na;b;c;d;1\n",
       {Rec("a", "b", "c", "d")}, "пустых строк пропущено: 1 (строка 2)"},
      // Blank rows above the header.
      {"\n;;;;\nНомер;Устройство;Признак;Фамилия;Диагноз\n1;a;b;c;d\n", {Rec("a", "b", "c", "d")},
       "строка 3: заголовок, не запись"},
      {"1;a;b;c;d" + many_blank + "2;e;f;g;h\n", {Rec("a", "b", "c", "d"), Rec("e", "f", "g", "h")},
       "пустых строк пропущено: 6 (строки 2, 3, 4, 5, 6, …)"},
      // With a number it is an empty record of the journal, exported.
      {"Номер;Устройство;Признак;Фамилия;Диагноз\n7;;;;\n", {Rec("", "")},
       "новых записей: 1"},
  };
  for (const auto& c : cases) {
    std::remove(Path("J.DAT").c_str());
    WriteWholeFile(Path("in.csv"), c.table);
    ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted(c.records))) << c.table;
    EXPECT_THAT(out(), HasSubstr(c.note)) << c.table;
  }

  // An office's table, its row 4 under a cell of three lines, its own column
  // and an empty row: the dry run says all of it and changes nothing.
  WriteJournal("J.DAT", {Rec("x", "y")});
  WriteWholeFile(Path("in.csv"),
                 "№;Устройство;Признак;Фамилия;Диагноз;Стоимость\r\n"
                 "1;Принтер;\"не печатает\r\nсовсем\r\nвовсе\";Иванов;замена;500\r\n"
                 ";;;;;\r\n"
                 "2;Монитор;гаснет;Петров;ок;300\r\n");
  ASSERT_EQ(Run({"import", "--dry-run", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("строка 1: столбец не из журнала пропущен: «Стоимость» (столбец F)\n"
                               "пустых строк пропущено: 1 (строка 3)\n"));
  EXPECT_THAT(out(), HasSubstr("строка 2 таблицы — новая запись: Устройство «Принтер»"));
  EXPECT_THAT(out(), HasSubstr("строка 4 таблицы — новая запись: Устройство «Монитор»"));
  EXPECT_THAT(out(), HasSubstr("новых записей: 2"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({Rec("x", "y")}));
}

// A workbook given for a table: said what it is and how to save it as CSV,
// in the menu names the guide uses; nothing imported, also in a dry run.
TEST_F(ToolTest, ImportRefusesAWorkbookSayingHowToSaveItAsCsv) {
  std::string guide = ReadWholeFile(VARDEK_GUIDE);
  for (char& c : guide) c = c == '\n' ? ' ' : c;
  for (size_t at; (at = guide.find("  ")) != std::string::npos;) guide.erase(at, 1);
  const std::string zip("PK\x03\x04\x14\x00\x00\x08", 8);
  const struct {
    std::string name;
    std::string bytes;
    std::string kind;
  } cases[] = {
      {"t.xlsx", zip + "[Content_Types].xml......PK\x03\x04xl/workbook.xml", "книга Excel (.xlsx)"},
      {"t.ods", zip + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet",
       "книга LibreOffice Calc (.ods)"},
      {"t.xls",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0') +
           std::string("W\0o\0r\0k\0b\0o\0o\0k\0\0\0", 18),
       "книга Excel 97–2003 (.xls)"},
  };
  const std::vector<RepairRecord> old = {Rec("x", "y")};
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      WriteJournal("J.DAT", old);
      WriteWholeFile(Path(c.name), c.bytes);
      std::vector<std::string> args = {"import", Path(c.name), Path("J.DAT")};
      if (dry) args.insert(args.begin() + 1, "--dry-run");
      EXPECT_EQ(Run(args), kExitError) << c.name;
      EXPECT_THAT(err(), HasSubstr(Path(c.name) + " — " + c.kind + ", а импорт читает таблицу"));
      EXPECT_THAT(err(), HasSubstr(kJournalUnchanged));
      EXPECT_THAT(err(), Not(HasSubstr("кавычк")));
      EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(old));
    }
  }
  // Each menu name of the advice is the guide's.
  const std::string& advice = err();
  ASSERT_THAT(advice, HasSubstr("LibreOffice Calc: «Файл → Сохранить как…»"));
  ASSERT_THAT(advice, HasSubstr("Excel: «Файл → Сохранить как»"));
  for (size_t open = 0; (open = advice.find("«", open)) != std::string::npos;) {
    const size_t close = advice.find("»", open);
    const std::string name = advice.substr(open, close + std::strlen("»") - open);
    open = close;
    if (name.find("книга") != std::string::npos) continue;
    EXPECT_THAT(guide, HasSubstr(name));
  }
}

// A tab or a line break that a table brings into a field is what check lists
// as a control character: import stores a blank for it and says so. A record
// that holds one from before still comes back as it is when its row is left.
TEST_F(ToolTest, ImportStoresABlankForWhatCheckCallsAControlCharacter) {
  WriteWholeFile(Path("in.csv"), "1;Сканер\tA4;\"гудит\nгреется\";;\"строка\tи\nещё\"\n");
  ASSERT_EQ(Run({"import", Path("in.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes({Rec("Сканер A4", "гудит греется", "", "строка и\r\nещё")}));
  EXPECT_THAT(out(),
              HasSubstr("  столбец «Устройство»: управляющие символы 0x09 заменены пробелами\n"
                        "  столбец «Признак»: управляющие символы 0x0A заменены пробелами\n"
                        "  столбец «Диагноз»: управляющие символы 0x09 заменены пробелами\n"));
  EXPECT_EQ(Run({"check", Path("J.DAT")}), kExitOk) << out();

  const std::vector<RepairRecord> old = {Rec("Сканер\tA4", "гудит"), RepairRecord{},
                                         Rec("Факс", "молчит")};
  WriteJournal("OLD.DAT", old);
  ASSERT_EQ(Run({"export", Path("OLD.DAT"), Path("old.csv")}), kExitOk);
  ASSERT_EQ(Run({"import", Path("old.csv"), Path("OLD.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("нет изменений"));
  EXPECT_EQ(ReadWholeFile(Path("OLD.DAT")), RecordBytes(old));

  // Edited, one row with a control character unchanged and one changed:
  // the save records the version of what it wrote, the one row as typed and
  // the other as stored.
  WriteJournal("OLD.DAT",
               {Rec("Сканер\tA4", "гудит"), Rec("Принтер\tB", "мажет"), Rec("Факс", "")});
  ASSERT_EQ(Run({"export", Path("OLD.DAT"), Path("old.csv")}), kExitOk);
  std::string table = ReadWholeFile(Path("old.csv"));
  const size_t at = table.find("мажет;;");
  ASSERT_NE(at, std::string::npos);
  table.replace(at, std::string("мажет;;").size(), "мажет;Иванов;");
  WriteWholeFile(Path("old.csv"), table);
  ASSERT_EQ(Run({"import", Path("old.csv"), Path("OLD.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("OLD.DAT")),
            RecordBytes(Sorted({Rec("Сканер\tA4", "гудит"), Rec("Принтер B", "мажет", "Иванов"),
                                Rec("Факс", "")})));
  VersionId written;
  ASSERT_TRUE(VersionOfFile(*Env::Default(), Path("OLD.DAT"), &written).ok());
  const auto saves = Lineage::Read(*Env::Default(), Path("OLD.DAT")).NewestSaves();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves.begin()->second, written);
}

// The journal the export was taken from, {a, b, c, d, e}; the program has
// since deleted b and added p, keeping the exported version in the history.
class EditTest : public ToolTest {
 protected:
  void SetUp() override {
    WriteJournal("J.DAT", {a, b, c, d, e});
    ASSERT_EQ(Run({"export", Path("J.DAT"), Path("t.csv")}), kExitOk);
    exported = ReadWholeFile(Path("t.csv"));
    RecordStore program;
    ASSERT_TRUE(program.LoadFile(*Env::Default(), Path("J.DAT")).ok());
    program.DeleteRecord(2);
    ASSERT_TRUE(program.AppendRecord().ok());
    program.UpdateRecord(program.RecordCount(), To1251FromUtf8("Плоттер"), To1251FromUtf8("мажет"),
                         "", "");
    ConsoleSaveUi quiet;
    ASSERT_TRUE(SaveRecords(*Env::Default(), program, quiet).ok());
  }
  // The export with `from` replaced by `to` (UTF-8), once.
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  size_t Versions() {
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
    return versions.size();
  }

  const RepairRecord a = Rec("Принтер HP", "не печатает", "Иванов", "замена ролика\r\nпроверка");
  const RepairRecord b = Rec("Монитор", "гаснет", "Петров");
  const RepairRecord c = Rec("Сканер", "0123", "Сидоров");
  const RepairRecord d = Rec("Факс", "молчит", "Кузнецов");
  const RepairRecord e = Rec("Ноутбук", "греется", "Иванов", "чистка");
  const RepairRecord p = Rec("Плоттер", "мажет");
  std::string exported;
};

// A cell edited (as a spreadsheet turns 0123 into 123, and a surname by
// hand), a row deleted, a row added: exactly those changes land, on top of
// what the program changed since, and the list shows each before it does.
TEST_F(EditTest, EditedExportBringsExactlyItsChangesAndKeepsThoseMadeSince) {
  std::string table = exported;
  Replace(table, "3;Сканер;0123;Сидоров;", "3;Сканер;123;Смирнов;");
  Replace(table, "4;Факс;молчит;Кузнецов;\r\n", "");
  table += ";Сервер;шумит;Орлов;\r\n";
  WriteWholeFile(Path("t.csv"), table);
  // Rows as the spreadsheet shows them: record 1's diagnosis of two lines
  // is one row.
  const std::string changes =
      "запись 3 (строка 4 таблицы):\n"
      "  Признак: «0123» → «123»\n"
      "  Фамилия: «Сидоров» → «Смирнов»\n"
      "строка 6 таблицы — новая запись: Устройство «Сервер», Признак «шумит», Фамилия «Орлов»\n"
      "запись 4 удалена (её строки нет в таблице): Устройство «Факс», Признак «молчит», "
      "Фамилия «Кузнецов»\n";

  const std::string journal = ReadWholeFile(Path("J.DAT"));
  std::vector<std::string> listing = vardek::testing::ListDir(dir_.path());
  const size_t versions = Versions();
  ASSERT_EQ(Run({"import", "--dry-run", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr(changes));
  EXPECT_THAT(out(), HasSubstr("изменено записей: 1, удалено: 1, новых: 1"));
  EXPECT_THAT(out(), HasSubstr(kJournalUnchanged));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), journal);
  // Beside the table, its list of changes; nothing else.
  EXPECT_THAT(out(), HasSubstr("весь список — в файле " + Path("t.csv.changes.txt")));
  listing.push_back("t.csv.changes.txt");
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(vardek::testing::ListDir(dir_.path()), listing);
  EXPECT_EQ(Versions(), versions);

  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr(changes));
  EXPECT_THAT(out(), HasSubstr("Таблица — правка версии журнала " + Path("J.DAT.history/")));
  EXPECT_THAT(out(), HasSubstr("(строк из неё: 3 из 5)"));
  EXPECT_THAT(out(), HasSubstr("Изменения, сделанные в журнале после выгрузки, сохраняются"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted(
                {a, e, p, Rec("Сканер", "123", "Смирнов"), Rec("Сервер", "шумит", "Орлов")})));
  EXPECT_EQ(Versions(), versions + 1);

  // The same table again is no edit of what the journal now holds: nothing
  // doubles, nothing is saved.
  const std::string applied = ReadWholeFile(Path("J.DAT"));
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("нет изменений"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), applied);
  EXPECT_EQ(Versions(), versions + 1);
  EXPECT_EQ(Run({"check", Path("J.DAT")}), kExitOk) << out();
}

// A table that shares some records but not most is neither an edit nor new
// records: refused, naming both options, each of which then does its part.
TEST_F(EditTest, TooLittleInCommonIsRefusedUntilToldWhichItIs) {
  WriteJournal("J.DAT", {a, b, c, d, e});
  const std::string journal = ReadWholeFile(Path("J.DAT"));
  const size_t versions = Versions();
  WriteWholeFile(Path("t.csv"),
                 kHeader +
                     "1;Принтер HP;не печатает;Иванов;\"замена ролика\r\nпроверка\"\r\n"
                     "2;Монитор;гаснет;Петров;\r\n"
                     ";x;1;;\r\n;y;2;;\r\n;z;3;;\r\n");
  EXPECT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitError);
  EXPECT_THAT(err(), HasSubstr("строк из версии " + Path("J.DAT") + ": 2 из 5"));
  EXPECT_THAT(err(), HasSubstr("--update"));
  EXPECT_THAT(err(), HasSubstr("--add"));
  EXPECT_THAT(err(), HasSubstr(kJournalUnchanged));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), journal);
  EXPECT_EQ(Versions(), versions);

  ASSERT_EQ(Run({"import", "--update", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("изменено записей: 0, удалено: 3, новых: 3"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted({a, b, Rec("x", "1"), Rec("y", "2"), Rec("z", "3")})));

  WriteJournal("J.DAT", {a, b, c, d, e});
  ASSERT_EQ(Run({"import", "--add", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(
      ReadWholeFile(Path("J.DAT")),
      RecordBytes(Sorted({a, b, c, d, e, a, b, Rec("x", "1"), Rec("y", "2"), Rec("z", "3")})));

  // A dry run of new records creates no journal either.
  ASSERT_EQ(Run({"import", "--dry-run", Path("t.csv"), Path("NEW.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("строка 6 таблицы — новая запись: Устройство «z», Признак «3»"));
  EXPECT_FALSE(FileExists(Path("NEW.DAT")));
}

// A spreadsheet opened by double-click changes a value in every row: no row
// equals its record any more, yet each sits at its number, so the table is
// still an edit, listed field by field, and nothing doubles.
TEST_F(EditTest, EveryRowChangedIsStillAnEditByTheRowsNumbers) {
  WriteJournal("J.DAT", {a, b, c, d, e});
  ASSERT_EQ(Run({"export", Path("J.DAT"), Path("t.csv")}), kExitOk);
  std::string table = ReadWholeFile(Path("t.csv"));
  for (const char* surname : {"Иванов", "Петров", "Сидоров", "Кузнецов", "Иванов"}) {
    Replace(table, std::string(";") + surname + ";", std::string(";") + surname + "а;");
  }
  WriteWholeFile(Path("t.csv"), table);
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("запись 2 (строка 3 таблицы):\n  Фамилия: «Петров» → «Петрова»\n"));
  EXPECT_THAT(out(), HasSubstr("изменено записей: 5, удалено: 0, новых: 0"));
  EXPECT_EQ(
      ReadWholeFile(Path("J.DAT")),
      RecordBytes(Sorted({Rec("Принтер HP", "не печатает", "Иванова", "замена ролика\r\nпроверка"),
                          Rec("Монитор", "гаснет", "Петрова"), Rec("Сканер", "0123", "Сидорова"),
                          Rec("Факс", "молчит", "Кузнецова"),
                          Rec("Ноутбук", "греется", "Иванова", "чистка")})));

  // Numbers alone, with fields empty on both sides, make no edit: a table
  // made by hand is new records.
  WriteJournal("J.DAT", {Rec("Монитор", "гаснет"), Rec("Факс", "молчит")});
  WriteWholeFile(Path("t.csv"), "1;Сканер;шумит;;\n2;Принтер;мажет;;\n");
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted({Rec("Монитор", "гаснет"), Rec("Факс", "молчит"),
                                Rec("Сканер", "шумит"), Rec("Принтер", "мажет")})));
}

// A table without the number column (saved after the column was removed):
// an edited row is no longer found by its number, yet it plainly is its
// record edited, and is listed and counted as that edit, not as a record
// deleted and a new one.
TEST_F(EditTest, ARowWithoutANumberIsTheEditOfTheRecordItPlainlyCameFrom) {
  WriteJournal("J.DAT", {a, b, c, d, e});
  WriteWholeFile(Path("t.csv"),
                 "Устройство;Признак;Фамилия;Диагноз\r\n"
                 "Принтер HP;не печатает;Иванов;\"замена ролика\r\nпроверка\"\r\n"
                 "Монитор;гаснет;Петров;\r\n"
                 "Сканер;123;Сидоров;\r\n"
                 "Ноутбук;греется;Иванов;чистка\r\n");
  ASSERT_EQ(Run({"import", "--dry-run", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("запись 3 (строка 4 таблицы):\n  Признак: «0123» → «123»\n"));
  EXPECT_THAT(out(), HasSubstr("запись 4 удалена (её строки нет в таблице)"));
  EXPECT_THAT(out(), HasSubstr("изменено записей: 1, удалено: 1, новых: 0"));
  EXPECT_THAT(out(), HasSubstr("отброшены нули в начале — 1, например «0123» → «123»"));
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted({a, b, Rec("Сканер", "123", "Сидоров"), e})));
}

// Many changes: the summary counts them all, the console shows the first
// screenful, the file beside the table holds every one.
TEST_F(EditTest, ManyChangesShowAScreenfulAndListEveryOneInTheFile) {
  std::vector<RepairRecord> records;
  std::string table = kHeader;
  for (int k = 1; k <= 40; ++k) {
    const std::string device = "Прибор " + std::to_string(100 + k);
    records.push_back(Rec(device, "0" + std::to_string(k), "Иванов"));
    table += std::to_string(k) + ";" + device + ";" + std::to_string(k) + ";Иванов;\r\n";
  }
  WriteJournal("J.DAT", records);
  WriteWholeFile(Path("t.csv"), table);
  ASSERT_EQ(Run({"import", "--dry-run", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("изменено записей: 40, удалено: 0, новых: 0"));
  EXPECT_THAT(out(), HasSubstr("Изменено записей по полям: Признак — 40."));
  EXPECT_THAT(out(), HasSubstr("отброшены нули в начале — 40, например «01» → «1»"));
  const std::string list = Path("t.csv.changes.txt");
  EXPECT_THAT(out(), HasSubstr("Первые изменения, 10 из 40 (весь список — в файле " + list + "):\n"));
  EXPECT_THAT(out(), HasSubstr("«010» → «10»"));
  EXPECT_THAT(out(), Not(HasSubstr("«011» → «11»")));
  const std::string file = ReadWholeFile(list);
  EXPECT_EQ(file.rfind("\xEF\xBB\xBF", 0), 0u);
  for (int k = 1; k <= 40; ++k) {
    EXPECT_THAT(file, HasSubstr("  Признак: «0" + std::to_string(k) + "» → «" +
                                std::to_string(k) + "»\r\n"));
  }
  EXPECT_THAT(file, HasSubstr("Итог:\r\nИзменено записей по полям: Признак — 40.\r\n"));
}

// The program saves while an edit is applied: its save is merged too.
TEST_F(EditTest, EditMergesASaveTheProgramMadeMeanwhile) {
  std::string table = exported;
  Replace(table, "Петров", "Орлов");
  WriteWholeFile(Path("t.csv"), table);
  vardek::testing::FaultEnv env(Env::Default());
  bool saved = false;
  ProgramSavesMeanwhile(env, "J.DAT", Rec("Факс 2", ""), &saved);
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}, &env), kExitOk) << err();
  ASSERT_TRUE(saved);
  // b was deleted in the program before the table's edit of it: both kept
  // their change (b stays deleted, its new text is added).
  EXPECT_EQ(
      ReadWholeFile(Path("J.DAT")),
      RecordBytes(Sorted({a, c, d, e, p, Rec("Монитор", "гаснет", "Орлов"), Rec("Факс 2", "")})));
  EXPECT_THAT(out(), HasSubstr("объединены"));
}

// The journal as it is now, edited in the table, while the program saves it
// again: the import's save merges that save from the version the table
// edits, and both changes land.
TEST_F(EditTest, EditOfTheJournalAsItIsMergesASaveTheProgramMadeMeanwhile) {
  ASSERT_EQ(Run({"export", Path("J.DAT"), Path("t.csv")}), kExitOk);
  std::string table = ReadWholeFile(Path("t.csv"));
  Replace(table, "Сидоров", "Смирнов");
  WriteWholeFile(Path("t.csv"), table);
  vardek::testing::FaultEnv env(Env::Default());
  bool saved = false;
  ProgramSavesMeanwhile(env, "J.DAT", Rec("Факс 2", ""), &saved);
  ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}, &env), kExitOk) << err();
  ASSERT_TRUE(saved);
  EXPECT_THAT(out(), HasSubstr("в нынешнем виде"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted({a, Rec("Сканер", "0123", "Смирнов"), d, e, p, Rec("Факс 2", "")})));
}

// One record changed in the table and, since the export, in the program:
// changes to different fields make one record with both; the same field
// changed two ways keeps both records, and the summary names them.
TEST_F(EditTest, OneRecordChangedInTheTableAndInTheProgramMeanwhile) {
  const struct {
    const char* name;
    std::string table_row;  // e's row as the table has it
    std::vector<RepairRecord> journal;
    std::string summary;
  } cases[] = {
      {"different fields", "5;Ноутбук;греется;Орлов;чистка",
       {a, c, d, p, Rec("Ноутбук", "греется", "Орлов", "замена кулера")},
       "изменено или удалено в обеих копиях: 1 (новые тексты обеих копий сохранены)\n"
       "из них изменено в разных полях, обе правки теперь в одной записи: 1\n"},
      {"one field two ways", "5;Ноутбук;греется;Иванов;замена термопасты",
       {a, c, d, p, Rec("Ноутбук", "греется", "Иванов", "замена кулера"),
        Rec("Ноутбук", "греется", "Иванов", "замена термопасты")},
       "изменено или удалено в обеих копиях: 1 (новые тексты обеих копий сохранены)\n"
       "из них одно поле изменено в копиях по-разному, в журнале обе записи (оставьте "
       "верную): 1\n"
       "  было: Устройство «Ноутбук», Признак «греется», Фамилия «Иванов», Диагноз «чистка»\n"
       "  в одной копии: Диагноз «замена термопасты»\n"
       "  в другой копии: Диагноз «замена кулера»\n"},
  };
  const std::string journal = ReadWholeFile(Path("J.DAT"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(Path("J.DAT"), journal);
    RecordStore program;
    ASSERT_TRUE(program.LoadFile(*Env::Default(), Path("J.DAT")).ok());
    int32_t at = 1;
    while (at <= program.RecordCount() && !(program.Record(at) == e)) ++at;
    ASSERT_LE(at, program.RecordCount());
    program.UpdateRecord(at, To1251FromUtf8("Ноутбук"), To1251FromUtf8("греется"),
                         To1251FromUtf8("Иванов"), To1251FromUtf8("замена кулера"));
    ConsoleSaveUi quiet;
    ASSERT_TRUE(SaveRecords(*Env::Default(), program, quiet).ok());
    std::string table = exported;
    Replace(table, "5;Ноутбук;греется;Иванов;чистка", c.table_row);
    WriteWholeFile(Path("t.csv"), table);
    ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted(c.journal)));
    EXPECT_THAT(out(), HasSubstr(c.summary));
    // The same table again: nothing more.
    ASSERT_EQ(Run({"import", Path("t.csv"), Path("J.DAT")}), kExitOk) << err();
    EXPECT_THAT(out(), HasSubstr("нет изменений"));
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(Sorted(c.journal)));
  }
}

const std::vector<RepairRecord>& SearchJournal() {
  static const std::vector<RepairRecord> records = {
      Rec("Монитор Sony", "мигает"), Rec("Принтер", "МОНИТОР не виден"), Rec("sony", "x"),
      Rec("Сканер", "", "", "монитор в диагнозе")};
  return records;
}

TEST_F(ToolTest, FindListsEveryMatchByTheProgramsRule) {
  WriteJournal("J.DAT", SearchJournal());
  ASSERT_EQ(Run({"find", "  мОнИтОр ", Path("J.DAT")}), kExitOk) << err();
  EXPECT_EQ(out(), "1\tМонитор Sony\tмигает\n2\tПринтер\tМОНИТОР не виден\n4\tСканер\t\n");
  // A Latin word in any case matches one written all in small letters (or
  // capitals); a mixed-case one only where typed the same.
  ASSERT_EQ(Run({"find", "SONY", Path("J.DAT")}), kExitOk);
  EXPECT_EQ(out(), "3\tsony\tx\n");
  ASSERT_EQ(Run({"find", "Sony", Path("J.DAT")}), kExitOk);
  EXPECT_EQ(out(), "1\tМонитор Sony\tмигает\n3\tsony\tx\n");
  // One line per record whatever the fields hold.
  WriteJournal("L.DAT", {Rec("Сканер\tA4", "гудит\r\nи греется")});
  ASSERT_EQ(Run({"find", "сканер", Path("L.DAT")}), kExitOk);
  EXPECT_EQ(out(), "1\tСканер A4\tгудит  и греется\n");
  EXPECT_EQ(Run({"find", "клавиатура", Path("J.DAT")}), kExitFindings);
  EXPECT_EQ(out(), "");
  EXPECT_THAT(err(), HasSubstr("нет записей с текстом «клавиатура»"));
  EXPECT_EQ(Run({"find", "   ", Path("J.DAT")}), kExitError);
  EXPECT_THAT(err(), HasSubstr("пуст"));
  EXPECT_EQ(Run({"find", "x", Path("none.dat")}), kExitError);
  EXPECT_THAT(err(), HasSubstr(Path("none.dat")));
  EXPECT_FALSE(FileExists(Path("none.dat")));
}

TEST_F(ToolTest, ReportIsTheProgramsSelection) {
  WriteJournal("J.DAT", SearchJournal());
  const std::string entry1 = To1251FromUtf8("1,\"Монитор Sony\",\"мигает\",\"\"\r\n");
  const std::string entry2 = To1251FromUtf8("2,\"Принтер\",\"МОНИТОР не виден\",\"\"\r\n");
  const std::string entry4 = To1251FromUtf8("4,\"Сканер\",\"\",\"монитор в диагнозе\"\r\n");
  {
    vardek::testing::ScopedCurrentDir cd(dir_.path());
    WriteWholeFile(Path("Temp.txt"), "old\r\n");
    ASSERT_EQ(Run({"report", "монитор", "J.DAT"}), kExitOk) << err();
    EXPECT_EQ(ReadWholeFile(Path("Temp.txt")), entry1 + entry2 + entry4);
    EXPECT_THAT(out(), HasSubstr(Path("Temp.txt")));
  }
  ASSERT_EQ(Run({"report", "sony", Path("J.DAT"), Path("sel.txt")}), kExitOk) << err();
  ASSERT_EQ(Run({"report", "--append", "принтер", Path("J.DAT"), Path("sel.txt")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("sel.txt")),
            To1251FromUtf8("3,\"sony\",\"x\",\"\"\r\n") + entry2);

  EXPECT_EQ(Run({"report", "x", Path("J.DAT"), Path("no/such/dir.txt")}), kExitError);
  EXPECT_THAT(err(), HasSubstr(Path("no/such/dir.txt")));
  EXPECT_THAT(err(), HasSubstr("не удалось открыть"));
}

TEST_F(ToolTest, ReportThatRunsOutOfDiskLeavesTheOldReport) {
  std::vector<RepairRecord> records(3000, Rec("монитор", "мигает", "", std::string(900, 'x')));
  WriteJournal("J.DAT", records);
  WriteWholeFile(Path("sel.txt"), "old\r\n");
  vardek::testing::FaultEnv env(Env::Default());
  env.SetDiskSpace(200000);
  EXPECT_EQ(Run({"report", "--append", "монитор", Path("J.DAT"), Path("sel.txt")}, &env),
            kExitError);
  EXPECT_THAT(err(), HasSubstr("на диске нет места"));
  EXPECT_EQ(ReadWholeFile(Path("sel.txt")), "old\r\n");
}

TEST_F(ToolTest, HistoryListsTheVersionsAndRestoreMakesOneTheJournal) {
  const RepairRecord a = Rec("a", "1"), b = Rec("b", "2"), c = Rec("c", "3");
  WriteJournal("J.DAT", {a, b, c});
  ASSERT_EQ(Run({"history", Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("нет сохранённых версий"));

  const std::string history = Path("J.DAT.history");
  ASSERT_EQ(::mkdir(history.c_str(), 0755), 0);
  const std::string newer = JoinPath(history, "J.DAT.2026-01-02_10-00-00");
  const std::string older = JoinPath(history, "J.DAT.2026-01-01_09-30-00");
  WriteWholeFile(newer, RecordBytes({a, b}));
  WriteWholeFile(older, RecordBytes({a}) + "xx");
  WriteWholeFile(JoinPath(history, "notes.txt"), "not a version");
  ASSERT_EQ(Run({"history", Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("\n1\t2026-01-02 10:00:00\tзаписей 2\tбайт 2768\t"
                               "J.DAT.2026-01-02_10-00-00\n"
                               "2\t2026-01-01 09:30:00\tзаписей 1\tбайт 1386\t"
                               "J.DAT.2026-01-01_09-30-00\n"));
  EXPECT_THAT(out(), Not(HasSubstr("notes.txt")));

  const std::string current = ReadWholeFile(Path("J.DAT"));
  for (const char* wrong : {"3", "0", "J.DAT.2020-01-01_00-00-00", "x"}) {
    EXPECT_EQ(Run({"restore", Path("J.DAT"), wrong}), kExitError) << wrong;
    EXPECT_THAT(err(), HasSubstr("нет версии")) << wrong;
  }
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), current);

  // By number, then by name; each time the journal replaced is kept first.
  ASSERT_EQ(Run({"restore", Path("J.DAT"), "2"}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({a}) + "xx");
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(ReadWholeFile(versions[0].path), current);
  ASSERT_EQ(Run({"restore", Path("J.DAT"), newer}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({a, b}));
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  EXPECT_EQ(versions.size(), 4u);
  // Each restore compacted the history after it: the older versions are
  // compressed, listed with the size of the journal each holds.
  ASSERT_EQ(Run({"history", Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("\tзаписей 1\tбайт 1386\tJ.DAT.2026-01-01_09-30-00.gz\n"));
}

// A compressed history version is read as the journal it holds by every
// command that reads a journal; a damaged one is told as damaged, never read
// as bytes of records nor as an empty journal.
TEST_F(ToolTest, CommandsReadACompressedVersionAndTellADamagedOne) {
  const RepairRecord a = Rec("a", "1"), b = Rec("b", "2"), c = Rec("c", "3");
  WriteJournal("J.DAT", {a, b, c});
  const std::string history = Path("J.DAT.history");
  ASSERT_EQ(::mkdir(history.c_str(), 0755), 0);
  const std::string older = JoinPath(history, "J.DAT.2026-01-01_09-30-00");
  WriteWholeFile(older, RecordBytes({a, c}));
  WriteWholeFile(JoinPath(history, "J.DAT.2026-01-02_10-00-00"), RecordBytes({a, b}));
  ASSERT_TRUE(CompactHistory(*Env::Default(), Path("J.DAT"), nullptr).outcome == Compaction::Outcome::kDone);
  const std::string gz = older + ".gz";
  ASSERT_TRUE(FileExists(gz));
  WriteJournal("plain.dat", {a, c});
  ASSERT_EQ(Run({"export", Path("plain.dat"), Path("plain.csv")}), kExitOk) << err();

  ASSERT_EQ(Run({"export", gz, Path("gz.csv")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("Выгружено записей: 2"));
  EXPECT_EQ(ReadWholeFile(Path("gz.csv")), ReadWholeFile(Path("plain.csv")));
  ASSERT_EQ(Run({"find", "c", gz}), kExitOk) << err();
  EXPECT_EQ(out(), "2\tc\t3\n");
  ASSERT_EQ(Run({"check", gz}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr(gz + ": записей 2, журнал в порядке"));
  ASSERT_EQ(Run({"history", Path("J.DAT")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr("\tзаписей 2\tбайт 2768\tJ.DAT.2026-01-01_09-30-00.gz\n"));

  const std::string bytes = ReadWholeFile(gz);
  std::string flipped = bytes, huge = bytes;
  flipped[kCompressedHeaderBytes + 4] ^= 0x10;
  huge[16 + 5] = 1;  // the size in the header: 2^40 bytes more
  const struct {
    const char* name;
    std::string bytes;
    bool listed_damaged;  // told without inflating it
  } cases[] = {
      {"cut", bytes.substr(0, bytes.size() - 5), true},
      {"a byte of the data changed", flipped, false},
      {"a header claiming another size", huge, true},
      {"not a journal", "just text", true},
  };
  const std::string journal = ReadWholeFile(Path("J.DAT"));
  const std::string damaged = JoinPath(history, "J.DAT.2025-06-01_00-00-00.gz");
  const std::string told = "повреждена версия журнала " + damaged;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteWholeFile(damaged, k.bytes);
    EXPECT_EQ(Run({"export", damaged, Path("d.csv")}), kExitError);
    EXPECT_THAT(err(), HasSubstr(told));
    EXPECT_FALSE(FileExists(Path("d.csv")));
    EXPECT_EQ(Run({"find", "a", damaged}), kExitError);
    EXPECT_THAT(err(), HasSubstr(told));
    EXPECT_EQ(Run({"check", damaged}), kExitError);
    EXPECT_THAT(err(), HasSubstr(told));
    ASSERT_EQ(Run({"history", Path("J.DAT")}), kExitOk) << err();
    if (k.listed_damaged) {
      EXPECT_THAT(out(), HasSubstr("\tповреждена\t\tJ.DAT.2025-06-01_00-00-00.gz\n"));
      EXPECT_THAT(out(), HasSubstr("«повреждена»: её сжатый файл испорчен"));
    }
    EXPECT_EQ(Run({"restore", Path("J.DAT"), "J.DAT.2025-06-01_00-00-00"}), kExitError);
    EXPECT_THAT(err(), HasSubstr(k.listed_damaged ? "версия " + damaged + " повреждена" : told));
    EXPECT_THAT(err(), Not(HasSubstr("устройств")));
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), journal);
  }

  // Restored, the compressed version is the journal again.
  std::filesystem::remove(damaged);
  ASSERT_EQ(Run({"restore", Path("J.DAT"), "J.DAT.2026-01-01_09-30-00"}), kExitOk) << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes({a, c}));
}

// A copy of the program loaded the journal {a, b, c} (`other_`, then it lost
// b and gained m); the journal went on by two saves, gaining t and then
// losing c. Records named by their device text (core/testing/sites.h).
class MergeTest : public ToolTest {
 protected:
  void SetUp() override {
    Env& env = *Env::Default();
    ASSERT_TRUE(Work(env, Path("J.DAT"), {.adds = {"a", "b", "c"}}).ok());
    ASSERT_TRUE(other_.LoadFile(env, Path("J.DAT")).ok());
    ASSERT_TRUE(Apply({.deletes = {"b"}, .adds = {"m"}}, other_));
    ASSERT_TRUE(Work(env, Path("J.DAT"), {.adds = {"t"}}).ok());
    ASSERT_TRUE(Work(env, Path("J.DAT"), {.deletes = {"c"}}).ok());
  }
  // The plain history version that holds exactly `names` (the tool
  // compresses all but the newest after each command).
  std::string VersionHolding(const std::vector<std::string>& names) {
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
    for (const HistoryVersion& v : versions) {
      if (!v.compressed && Names(v.path) == names) return v.path;
    }
    return "";
  }
  // A version written into the history by hand, for a base given with --base.
  void WriteVersion(const std::string& time, const std::vector<RepairRecord>& records) {
    WriteWholeFile(Version(time), RecordBytes(records));
  }
  std::string Version(const std::string& time) const {
    return JoinPath(Path("J.DAT.history"), "J.DAT." + time);
  }
  RecordStore other_;
  const RepairRecord a = vardek::testing::NamedRecord("a");
};

TEST_F(MergeTest, MergesTheOtherFilesChangesAgainstTheVersionItStartedFrom) {
  // The copy's exit save found the journal read-only and wrote a rescue
  // file. The journal's own later save {a, b, c, t} is no base: merged from
  // it, t would be taken as deleted in the file.
  ASSERT_EQ(::chmod(Path("J.DAT").c_str(), 0444), 0);
  ConsoleSaveUi rescuing;
  ASSERT_TRUE(SaveRecords(*Env::Default(), other_, rescuing).ok());
  ASSERT_TRUE(rescuing.rescued());
  ASSERT_EQ(::chmod(Path("J.DAT").c_str(), 0644), 0);
  const std::string journal = ReadWholeFile(Path("J.DAT"));
  const std::string base = VersionHolding({"a", "b", "c"});
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(Run({"merge", Path("J.DAT"), rescuing.rescue_path()}), kExitOk) << err();
  EXPECT_EQ(Names(Path("J.DAT")), (std::vector<std::string>{"a", "m", "t"}));
  EXPECT_THAT(out(), HasSubstr("добавлено записей: 1\nудалено записей: 1\n"
                               "изменено или удалено в обеих копиях: 0"));
  EXPECT_THAT(out(), HasSubstr("от версии журнала:\n" + base + "\n"));
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(ReadWholeFile(versions[0].path), journal);
  // Merged once: the journal now holds the rescue file.
  ASSERT_EQ(Run({"merge", Path("J.DAT"), rescuing.rescue_path()}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr(kJournalUnchanged));
}

TEST_F(MergeTest, TakesTheBaseGivenAndKeepsBothWhereItCannotTell) {
  // Both copies removed c: counted as changed in both.
  WriteWholeFile(Path("other.dat"), RecordBytes(NamedRecords({"a", "b", "m"})));
  const std::string base = VersionHolding({"a", "b", "c"});
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(Run({"merge", Path("J.DAT"), Path("other.dat"), "--base", base}), kExitOk) << err();
  EXPECT_EQ(Names(Path("J.DAT")), (std::vector<std::string>{"a", "b", "m", "t"}));
  EXPECT_THAT(out(), HasSubstr("удалено записей: 0\nизменено или удалено в обеих копиях: 1"));
  // A copy of the journal itself has nothing to merge: no save, no new version.
  const std::string merged = ReadWholeFile(Path("J.DAT"));
  WriteWholeFile(Path("copy.dat"), merged);
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &versions).ok());
  ASSERT_EQ(Run({"merge", Path("J.DAT"), Path("copy.dat")}), kExitOk) << err();
  EXPECT_THAT(out(), HasSubstr(kJournalUnchanged));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), merged);
  std::vector<HistoryVersion> after;
  ASSERT_TRUE(ListHistory(*Env::Default(), Path("J.DAT"), &after).ok());
  EXPECT_EQ(after.size(), versions.size());

  // A file nothing records (written by hand): its records are added, nothing
  // is removed, and the user is told why.
  WriteWholeFile(Path("other.dat"), RecordBytes(NamedRecords({"a", "n"})));
  ASSERT_EQ(Run({"merge", Path("J.DAT"), Path("other.dat")}), kExitOk) << err();
  EXPECT_EQ(Names(Path("J.DAT")), (std::vector<std::string>{"a", "b", "m", "n", "t"}));
  EXPECT_THAT(out(), HasSubstr("Неизвестно, от какой версии журнала сделан файл " +
                               Path("other.dat")));
  EXPECT_THAT(out(), HasSubstr("ничего не удалено"));

  const std::string journal = ReadWholeFile(Path("J.DAT"));
  EXPECT_EQ(Run({"merge", Path("J.DAT"), Path("J.DAT")}), kExitError);
  EXPECT_EQ(Run({"merge", Path("J.DAT"), Path("missing.dat"), "--base", Path("other.dat")}),
            kExitError);
  EXPECT_THAT(err(), HasSubstr("missing.dat"));
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")), journal);
}

// A record whose diagnosis the other file and the journal changed two ways:
// both stay, and the summary names them with both texts.
TEST_F(MergeTest, NamesARecordChangedTwoWaysWithBothTexts) {
  const RepairRecord x = Rec("Телевизор", "нет звука", "Иванов", "динамик");
  WriteVersion("2026-01-01_11-00-00", {a, x});
  WriteJournal("J.DAT", {a, Rec("Телевизор", "нет звука", "Иванов", "шлейф\r\nпайка")});
  WriteJournal("other.dat", {a, Rec("Телевизор", "нет звука", "Смирнов", "усилитель")});
  ASSERT_EQ(Run({"merge", Path("J.DAT"), Path("other.dat"), "--base",
                 Version("2026-01-01_11-00-00")}),
            kExitOk)
      << err();
  EXPECT_EQ(ReadWholeFile(Path("J.DAT")),
            RecordBytes(Sorted({a, Rec("Телевизор", "нет звука", "Иванов", "шлейф\r\nпайка"),
                                Rec("Телевизор", "нет звука", "Смирнов", "усилитель")})));
  EXPECT_THAT(out(),
              HasSubstr("и сохранены в нём:\n"
                        "добавлено записей: 1\n"
                        "удалено записей: 0\n"
                        "изменено или удалено в обеих копиях: 1 (новые тексты обеих копий "
                        "сохранены)\n"
                        "из них одно поле изменено в копиях по-разному, в журнале обе записи "
                        "(оставьте верную): 1\n"
                        "  было: Устройство «Телевизор», Признак «нет звука», Фамилия «Иванов», "
                        "Диагноз «динамик»\n"
                        "  в одной копии: Фамилия «Смирнов», Диагноз «усилитель»\n"
                        "  в другой копии: Диагноз «шлейф⏎пайка»\n"
                        "Объединение сделано от версии журнала:\n"));
}

// Two copies of the program on one 10-record journal: the first adds a
// record and saves; the second adds one, deletes one, and its exit save finds
// the journal read-only and writes a rescue file. Merged from the version
// both loaded, the deletion is made; with the history deleted in between,
// nothing is removed and the first copy's record stays.
TEST_F(ToolTest, MergeOfARescueFileWithoutItsBaseRemovesNothing) {
  for (const bool history : {true, false}) {
    SCOPED_TRACE(history ? "history kept" : "history deleted");
    std::filesystem::remove_all(Path("BASE.DAT.history"));
    std::vector<RepairRecord> ten;
    for (int k = 0; k < 10; ++k) ten.push_back(Rec("прибор " + std::to_string(k), "неисправен"));
    WriteJournal("BASE.DAT", Sorted(ten));
    Env& env = *Env::Default();
    RecordStore first, second;
    ASSERT_TRUE(LoadJournal(env, Path("BASE.DAT"), false, &first).ok());
    ASSERT_TRUE(LoadJournal(env, Path("BASE.DAT"), false, &second).ok());
    for (auto [store, device] : {std::pair{&first, "первая"}, std::pair{&second, "вторая"}}) {
      ASSERT_TRUE(store->AppendRecord().ok());
      store->UpdateRecord(store->RecordCount(), To1251FromUtf8(device), "x", "", "");
    }
    const RepairRecord deleted = second.Record(4);
    second.DeleteRecord(4);
    ConsoleSaveUi ui1, ui2;
    ASSERT_TRUE(SaveRecords(env, first, ui1).ok());
    ASSERT_FALSE(ui1.rescued());
    ASSERT_EQ(::chmod(Path("BASE.DAT").c_str(), 0444), 0);
    ASSERT_TRUE(SaveRecords(env, second, ui2).ok());
    ASSERT_TRUE(ui2.rescued());
    ASSERT_EQ(::chmod(Path("BASE.DAT").c_str(), 0644), 0);
    if (!history) std::filesystem::remove_all(Path("BASE.DAT.history"));

    ASSERT_EQ(Run({"merge", Path("BASE.DAT"), ui2.rescue_path()}), kExitOk) << err();
    std::vector<RepairRecord> want = ten;
    for (const RecordStore* store : {&first, &second}) {
      for (int32_t i = 1; i <= store->RecordCount(); ++i) {
        if (std::find(want.begin(), want.end(), store->Record(i)) == want.end()) {
          want.push_back(store->Record(i));
        }
      }
    }
    ASSERT_EQ(want.size(), 12u);
    if (history) std::erase(want, deleted);
    EXPECT_EQ(ReadWholeFile(Path("BASE.DAT")), RecordBytes(Sorted(want)));
    EXPECT_THAT(out(), HasSubstr(history ? "удалено записей: 1" : "удалено записей: 0"));
    if (history) {
      EXPECT_THAT(out(), Not(HasSubstr("ничего не удалено")));
    } else {
      EXPECT_THAT(out(), HasSubstr("ничего не удалено"));
    }
    std::remove(ui2.rescue_path().c_str());
  }
}

TEST_F(ToolTest, MergeWithoutAFileMergesTheConflictCopies) {
  ASSERT_EQ(Run({"merge", Path("BASE.DAT")}), kExitOk);
  EXPECT_THAT(out(), HasSubstr("нет копий"));
  // Site A made {a, b} here, site B took a copy; A added c, B deleted a and
  // added d; the sync engine kept B's save as a conflict copy.
  vardek::testing::Machines machines;
  vardek::testing::SyncSim sync(dir_.path());
  ASSERT_TRUE(Work(machines["A"], Path("BASE.DAT"), {.adds = {"a", "b"}}).ok());
  sync.AddSite("B");
  ASSERT_TRUE(Work(machines["A"], Path("BASE.DAT"), {.adds = {"c"}}).ok());
  ASSERT_TRUE(Work(machines["B"], JoinPath(sync.Folder("B"), "BASE.DAT"),
                   {.deletes = {"a"}, .adds = {"d"}})
                  .ok());
  sync.Sync("B");
  const std::string copy = "BASE.sync-conflict-20261222-100001-B.DAT";
  ASSERT_TRUE(FileExists(Path(copy)));
  ASSERT_EQ(Run({"merge", Path("BASE.DAT")}), kExitOk) << err();
  EXPECT_EQ(Names(Path("BASE.DAT")), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(FileExists(Path(copy)));
  EXPECT_THAT(out(), HasSubstr(copy));
  EXPECT_THAT(out(), HasSubstr("Копия удалена."));
}

// The claim on merging the copies that cannot be had stops the merge with a
// message and exit code 2, never «no copies»: held by another process (a
// program merging now), or not to be opened at all (a folder in its place).
TEST_F(ToolTest, MergeOfCopiesWithoutTheClaimSaysWhy) {
  vardek::testing::Machines machines;
  vardek::testing::SyncSim sync(dir_.path());
  ASSERT_TRUE(Work(machines["A"], Path("BASE.DAT"), {.adds = {"a", "b"}}).ok());
  sync.AddSite("B");
  ASSERT_TRUE(Work(machines["B"], JoinPath(sync.Folder("B"), "BASE.DAT"), {.adds = {"d"}}).ok());
  ASSERT_TRUE(Work(machines["A"], Path("BASE.DAT"), {.adds = {"c"}}).ok());
  sync.Sync("B");
  const std::string claim = Path("BASE.DAT.~merging");
  const struct Case {
    const char* name;
    std::function<void(LockFile&)> make;
    const char* said;
  } cases[] = {
      {"held by another process",
       [&](LockFile& held) { ASSERT_TRUE(held.Take(*Env::Default(), claim).ok()); },
       "их сейчас объединяет другая копия программы или vardek-tool"},
      {"a folder in its place",
       [&](LockFile&) { std::filesystem::create_directory(claim); },
       "не удалось занять файл BASE.DAT.~merging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadWholeFile(Path("BASE.DAT"));
    LockFile held;
    c.make(held);
    EXPECT_EQ(Run({"merge", Path("BASE.DAT")}), kExitError);
    EXPECT_THAT(err(), HasSubstr(c.said));
    EXPECT_THAT(out() + err(), Not(HasSubstr("нет копий")));
    EXPECT_EQ(ReadWholeFile(Path("BASE.DAT")), before);
    EXPECT_EQ(FindConflictCopies(*Env::Default(), Path("BASE.DAT")).size(), 1u);
    held.Release();
    std::filesystem::remove(claim);
  }
  // Had again, the copy is merged and the claim is gone after it.
  ASSERT_EQ(Run({"merge", Path("BASE.DAT")}), kExitOk) << err();
  EXPECT_EQ(Names(Path("BASE.DAT")), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(FileExists(claim));
  EXPECT_FALSE(FileExists(Path("BASE.DAT.~lock")));
}

// A save's new file that a killed vardek-tool left (nobody holds it) is
// renamed aside by the tool's next run on that journal, whatever its
// command, and said; one a running save holds is left alone.
TEST_F(ToolTest, LeftoverOfAKilledSaveIsRecoveredByTheNextRun) {
  const std::vector<RepairRecord> records = {Rec("Принтер", "", "", ""), Rec("Сканер", "", "", "")};
  const std::string leftover = Path("J.DAT.~saving-1");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", Path("J.DAT")},
        std::vector<std::string>{"find", "Сканер", Path("J.DAT")},
        std::vector<std::string>{"merge", Path("J.DAT")}}) {
    SCOPED_TRACE(args[0]);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    WriteJournal("J.DAT", records);
    WriteJournal("J.DAT.~saving-1", {records[1]});
    {
      // A running save's: held, so no leftover.
      std::unique_ptr<File> running;
      ASSERT_TRUE(Env::Default()->Open(leftover, OpenMode::kRead, &running).ok());
      Run(args);
      EXPECT_TRUE(FileExists(leftover));
      EXPECT_THAT(err(), Not(HasSubstr("прерванное сохранение")));
    }
    Run(args);
    EXPECT_FALSE(FileExists(leftover));
    std::vector<std::string> recovered;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".recovered-") != std::string::npos) recovered.push_back(name);
    }
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(ReadWholeFile(Path(recovered[0])), RecordBytes({records[1]}));
    EXPECT_THAT(err(), HasSubstr("прерванное сохранение журнала оставило файл " + leftover));
    EXPECT_THAT(err(), HasSubstr(recovered[0]));
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), RecordBytes(records));
  }
}

TEST_F(ToolTest, CheckFindsEachFaultWithItsRecordNumbers) {
  auto with = [](RepairRecord r, size_t at, uint8_t byte) {
    r.bytes[at] = byte;
    return r;
  };
  const size_t diagnosis = LayoutOf(Field::kDiagnosis).offset;
  const RepairRecord a = Rec("a", "1"), b = Rec("b", "1", "", "x\r\ny"), c = Rec("c", "1");
  const RepairRecord a2 = Rec("a", "1", "", "same key");
  const struct {
    const char* name;
    std::vector<RepairRecord> records;
    size_t tail;
    std::vector<std::string> findings;
  } cases[] = {
      {"sound", {a, b, c, with(Rec("d", ""), kRecordSize - 1, '\r')}, 0, {}},
      {"empty", {}, 0, {}},
      {"tail", {a, b}, 100, {"после записи 2 (последней целой) ещё 100 байт"}},
      {"zero", {a, with(b, 5, 0), c}, 0, {"запись 2, поле «Устройство»: нулевые байты"}},
      {"control",
       {a, with(b, 40, '\t'), with(c, diagnosis + 3, '\n')},
       0,
       {"запись 2, поле «Признак»: управляющие символы 0x09",
        "запись 3, поле «Диагноз»: управляющие символы 0x0A"}},
      {"order", {a, c, b}, 0, {"записи 2 и 3 не в порядке сохранения"}},
      {"duplicates",
       {a, a2, a, a2, a, b},
       0,
       {"одинаковые записи: 1, 3, 5", "одинаковые записи: 2, 4"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteWholeFile(Path("J.DAT"), RecordBytes(k.records) + std::string(k.tail, 'z'));
    const std::string before = ReadWholeFile(Path("J.DAT"));
    struct stat st_before, st_after;
    ::stat(Path("J.DAT").c_str(), &st_before);
    const int rc = Run({"check", Path("J.DAT")});
    EXPECT_EQ(rc, k.findings.empty() ? kExitOk : kExitFindings) << out();
    for (const std::string& f : k.findings) EXPECT_THAT(out(), HasSubstr(f));
    if (k.findings.empty()) {
      EXPECT_THAT(out(), HasSubstr("журнал в порядке"));
    } else {
      EXPECT_THAT(out(), HasSubstr("замечаний " + std::to_string(k.findings.size())));
    }
    ::stat(Path("J.DAT").c_str(), &st_after);
    EXPECT_EQ(ReadWholeFile(Path("J.DAT")), before);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  }
  EXPECT_EQ(Run({"check", Path("none.dat")}), kExitError);
  EXPECT_THAT(err(), HasSubstr(Path("none.dat")));
  EXPECT_FALSE(FileExists(Path("none.dat")));
}

TEST_F(ToolTest, CheckCountsWhatItDoesNotList) {
  std::vector<RepairRecord> records;
  for (int k = 300; k > 0; --k) records.push_back(Rec(std::to_string(1000 + k), ""));
  WriteJournal("J.DAT", records);
  EXPECT_EQ(Run({"check", Path("J.DAT")}), kExitFindings);
  EXPECT_THAT(out(), HasSubstr("записи 100 и 101"));
  EXPECT_THAT(out(), Not(HasSubstr("записи 101 и 102")));
  EXPECT_THAT(out(), HasSubstr("и ещё 199 нарушений порядка"));
  EXPECT_THAT(out(), HasSubstr("замечаний 299"));
}

TEST_F(ToolTest, HelpAndWrongArguments) {
  ASSERT_EQ(Run({"--help"}), kExitOk);
  for (const char* command :
       {"export", "import", "find", "report", "check", "history", "restore", "merge"}) {
    EXPECT_THAT(out(), HasSubstr(std::string("  ") + command + " "));
  }
  ASSERT_EQ(Run({"export", "--help"}), kExitOk);
  EXPECT_THAT(out(),
              HasSubstr("vardek-tool export [--separator \";\"|\",\"|tab] ЖУРНАЛ ТАБЛИЦА.csv"));
  ASSERT_EQ(Run({"merge", "--help"}), kExitOk);
  EXPECT_THAT(out(), HasSubstr("vardek-tool merge ЖУРНАЛ [ФАЙЛ] [--base ВЕРСИЯ]"));
  // What a newcomer asked of the help: the case of Latin letters, the number
  // in the report's line, the version.
  ASSERT_EQ(Run({"find", "--help"}), kExitOk);
  EXPECT_THAT(out(), HasSubstr("слово вперемешку (Sony) — только если набрать его так же"));
  ASSERT_EQ(Run({"report", "--help"}), kExitOk);
  EXPECT_THAT(out(), HasSubstr("где 12 — номер записи в журнале"));
  ASSERT_EQ(Run({"--version"}), kExitOk);
  EXPECT_THAT(out(), ::testing::MatchesRegex("vardek-tool [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"));
  EXPECT_EQ(err(), "");

  const struct {
    std::vector<std::string> args;
    std::string message;
  } wrong[] = {
      {{}, "Использование: vardek-tool КОМАНДА"},
      {{"histroy", "J.DAT"}, "неизвестная команда «histroy»"},
      {{"merge", "a", "b", "--base"}, "нет значения"},
      {{"check"}, "не хватает параметров"},
      {{"check", "a", "b"}, "лишний параметр b"},
      {{"find", "--append", "a", "b"}, "неизвестный параметр --append"},
      {{"export", "--separator"}, "нет значения"},
      {{"export", "--separator", "|", "a", "b"}, "разделитель может быть"},
      {{"report", "--append=1", "a", "b"}, "не принимает значения"},
      {{"import", "--add", "--update", "a", "b"}, "исключают друг друга"},
      {{"import", "--encoding", "koi8-r", "a", "b"}, "кодировка может быть"},
  };
  for (const auto& w : wrong) {
    EXPECT_EQ(Run(w.args), kExitError);
    EXPECT_THAT(err(), HasSubstr(w.message));
    EXPECT_EQ(out(), "");
  }
}

TEST_F(ToolTest, ProgressLineOnlyOnATerminalForLargeJournals) {
  WriteJournal("big.dat", std::vector<RepairRecord>(kProgressFromRecords, Rec("a", "b")));
  WriteJournal("small.dat", std::vector<RepairRecord>(kProgressFromRecords - 1, Rec("a", "b")));
  CapturedConsole terminal(true);
  ASSERT_EQ(RunTool({"check", Path("big.dat")}, *Env::Default(), terminal), kExitFindings);
  EXPECT_THAT(terminal.err, HasSubstr("\rПроверка: 100%"));
  EXPECT_EQ(terminal.err.substr(terminal.err.size() - 1), "\r");  // wiped at the end
  CapturedConsole small(true);
  RunTool({"check", Path("small.dat")}, *Env::Default(), small);
  EXPECT_EQ(small.err, "");
  CapturedConsole piped(false);
  RunTool({"export", Path("big.dat"), Path("big.csv")}, *Env::Default(), piped);
  EXPECT_EQ(piped.err, "");
  // The save cannot tell how far it is: its line says only what goes on.
  CapturedConsole importing(true);
  ASSERT_EQ(RunTool({"import", Path("big.csv"), Path("new.dat")}, *Env::Default(), importing),
            kExitOk);
  EXPECT_THAT(importing.err, HasSubstr("\rИмпорт: "));
  EXPECT_THAT(importing.err, HasSubstr("\rЗапись журнала…"));
  EXPECT_EQ(importing.err.substr(importing.err.size() - 1), "\r");
}

// The sample table of the Windows end-to-end run: the native tool must give
// the same golden bytes there.
TEST_F(ToolTest, SampleTableGivesTheGoldenExportAndReport) {
  const std::string data = VARDEK_TOOL_TESTDATA;
  // A copy: the import writes its list of changes beside the table.
  WriteWholeFile(Path("sample.csv"), ReadWholeFile(data + "/sample.csv"));
  ASSERT_EQ(Run({"import", Path("sample.csv"), Path("S.DAT")}), kExitOk) << err();
  ASSERT_EQ(Run({"export", Path("S.DAT"), Path("s.csv")}), kExitOk) << err();
  EXPECT_TRUE(ReadWholeFile(Path("s.csv")) == ReadWholeFile(data + "/sample_export.csv"));
  ASSERT_EQ(Run({"report", "иванов", Path("S.DAT"), Path("r.txt")}), kExitOk) << err();
  EXPECT_TRUE(ReadWholeFile(Path("r.txt")) == ReadWholeFile(data + "/sample_report.txt"));
}


// Each rescue file the program writes, made as the program makes it, then
// what the user's guide says to do with it, done literally: its commands are
// lines of the guide, run as they stand there (the files carry the guide's
// sample names: the clock is set to them). Nothing any side added or edited
// is lost.
TEST_F(ToolTest, TheGuidesAdviceForEachRescueFile) {
  const std::string guide = ReadWholeFile(VARDEK_GUIDE);
  const std::string stamp = "20261222-014152";
  const RepairRecord a = Rec("Принтер", "не печатает", "Иванов"), b = Rec("Монитор", "мигает");
  const RepairRecord c = Rec("Сканер", "полосы", "Сидоров");
  const RepairRecord added = Rec("Факс", "не берёт бумагу", "Орлов");
  const RepairRecord edited = Rec("Монитор", "мигает", "Петров", "Замена конденсатора");
  const RepairRecord theirs = Rec("Модем", "нет связи", "Кузнецов");
  struct Case {
    const char* name;
    // Makes the rescue file in the current folder from the journal {a, b, c}
    // on `env`.
    std::function<void(vardek::testing::FaultEnv&)> make;
    std::string rescue;               // the file's name
    std::vector<std::string> advice;  // lines of the guide: commands, or steps done below
    std::vector<RepairRecord> after;  // BASE.DAT after the advice
  };
  // A session that added `added` and edited b into `edited`, ended without its save.
  const auto session = [&](Env& env) {
    RecordStore store;
    ASSERT_TRUE(store.LoadRecords(env).ok());
    SessionLog log;
    ASSERT_TRUE(log.Start(env, store).ok());
    ASSERT_TRUE(store.AppendRecord().ok());
    store.ReplaceRecord(store.RecordCount(), added);
    ASSERT_TRUE(log.Append(Change::kAdded, store.RecordCount(), added).ok());
    store.ReplaceRecord(2, edited);
    ASSERT_TRUE(log.Append(Change::kChanged, 2, edited).ok());
  };
  // The program's exit save of {a, edited, c, added}, the user answering
  // Cancel (Отмена) to a failure.
  const auto exit_save = [&](Env& env) {
    RecordStore store;
    ASSERT_TRUE(store.LoadRecords(env).ok());
    store.ReplaceRecord(2, edited);
    ASSERT_TRUE(store.AppendRecord().ok());
    store.ReplaceRecord(store.RecordCount(), added);
    ConsoleSaveUi cancel;
    ASSERT_TRUE(SaveRecords(env, store, cancel).ok());
    ASSERT_TRUE(cancel.rescued());
  };
  const std::string changes = "BASE.DAT.rescued-" + stamp + ".changes";
  const std::string whole = "BASE.DAT.rescued-" + stamp;
  const std::string recovered = "BASE.DAT.recovered-" + stamp;
  const Case cases[] = {
      // By an older copy, {a, b, theirs}; the history holds an older version
      // still, {a, b}: taken for the file's base, a merge as a journal would
      // remove a and b.
      {"a session's changes whose journal was replaced by hand",
       [&](vardek::testing::FaultEnv& env) {
         session(env);
         std::filesystem::remove("BASE.DAT");
         WriteWholeFile("BASE.DAT", RecordBytes(Sorted({a, b, theirs})));
         std::filesystem::create_directory("BASE.DAT.history");
         WriteWholeFile("BASE.DAT.history/BASE.DAT.2026-12-20_10-00-00", RecordBytes({a, b}));
         vardek::testing::ScriptedUi ui;
         const auto done = ApplySessionLogs(env, "BASE.DAT", ui);
         EXPECT_EQ(done.size(), 1u);
       },
       changes, {"vardek-tool merge BASE.DAT " + changes}, {a, b, theirs, added, edited}},
      // Nobody else saved BASE.DAT, and no version in the history was
      // replaced before the file was written: merged keeping both, the
      // session's edit leaves both texts.
      {"a session's changes applied but refused by the data file",
       [&](vardek::testing::FaultEnv& env) {
         session(env);
         env.FakeReadOnly(dir_.File("BASE.DAT"));
         vardek::testing::ScriptedUi ui;
         EXPECT_EQ(ApplySessionLogs(env, "BASE.DAT", ui).size(), 1u);
       },
       whole, {"`vardek-tool merge BASE.DAT " + whole + "`"}, {a, b, c, added, edited}},
      {"an exit save cancelled",
       [&](vardek::testing::FaultEnv& env) {
         env.FakeReadOnly(dir_.File("BASE.DAT"));
         exit_save(env);
       },
       whole,
       {"переименуйте старый `BASE.DAT`, например в `BASE.DAT.old`",
        "переименуйте резервный файл в `BASE.DAT`"},
       {a, edited, c, added}},
      {"a save interrupted",
       [&](vardek::testing::FaultEnv& env) {
         WriteWholeFile("BASE.DAT.~saving-1", RecordBytes(Sorted({a, edited, c, added})));
         EXPECT_EQ(RecoverInterruptedSave(env, "BASE.DAT").size(), 1u);
       },
       recovered,
       {"`vardek-tool check " + recovered + "`", "переименуйте резервный файл в `BASE.DAT`"},
       {a, edited, c, added}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    vardek::testing::ScopedCurrentDir cwd(dir_.path());
    vardek::testing::FaultEnv env(Env::Default());
    env.SetTimeStamp(stamp);
    // In this order, record 2 is b.
    WriteWholeFile("BASE.DAT", RecordBytes({a, b, c}));
    k.make(env);
    ASSERT_TRUE(FileExists(k.rescue));
    for (std::string line : k.advice) {
      ASSERT_THAT(guide, HasSubstr(line));
      if (line.front() == '`') line = line.substr(1, line.size() - 2);
      if (line.rfind("vardek-tool ", 0) == 0) {
        std::vector<std::string> args;
        std::istringstream words(line.substr(std::strlen("vardek-tool ")));
        for (std::string w; words >> w;) args.push_back(w);
        ASSERT_EQ(Run(args), kExitOk) << line << "\n" << err();
      } else if (line.find("например в `BASE.DAT.old`") != std::string::npos) {
        std::filesystem::rename("BASE.DAT", "BASE.DAT.old");
      } else {
        std::filesystem::rename(k.rescue, "BASE.DAT");
      }
    }
    RecordStore now;
    ASSERT_TRUE(now.LoadFile(*Env::Default(), "BASE.DAT").ok());
    std::vector<RepairRecord> records;
    for (int32_t i = 1; i <= now.RecordCount(); ++i) records.push_back(now.Record(i));
    std::sort(records.begin(), records.end(),
              [](const RepairRecord& x, const RepairRecord& y) { return x.bytes < y.bytes; });
    std::vector<RepairRecord> want = k.after;
    std::sort(want.begin(), want.end(),
              [](const RepairRecord& x, const RepairRecord& y) { return x.bytes < y.bytes; });
    EXPECT_TRUE(records == want) << now.RecordCount() << " records";
  }
}

// Files that are no whole journal of this one, and merges and imports that
// would remove much of it, each the way it reaches the journal: `merge
// JOURNAL FILE`, `merge JOURNAL` (the conflict copies), the program's start
// (the same copies, with its Да/Нет question scripted), `import`. Each says
// what it did: a file of changes adds and removes nothing; a file that is not
// a whole journal is kept, not merged, and named with why; a large removal
// stops until it is allowed.
// Public members: the case table's files are made through the fixture.
class GuardTest : public ToolTest {
 public:
  enum class Way { kMerge, kMergeCopies, kProgramStart, kImport };
  struct Case {
    const char* name;
    int journal;  // records "прибор 0".. of BASE.DAT, sorted
    int history;  // the first of them in the history's one version; 0: no history
    std::string file;  // beside the journal
    std::function<std::string(GuardTest&)> bytes;  // of the file
    Way way;
    std::vector<std::string> options;
    // The program's answers to its question; asked when not empty, about a
    // copy of part of the journal.
    std::deque<bool> answers;
    int rc;
    std::vector<RepairRecord> after;  // the journal's records after; empty: unchanged
    bool file_kept;
    std::vector<std::string> told;
    uint64_t sparse = 0;  // when not 0, the file is made this long, sparse
    // The file is a save of another site (its machine SITEB77), made from the
    // journal through the exit save, lineage and all: what a sync engine's
    // conflict copy is.
    bool saved_at_site = false;
  };

  static RepairRecord Numbered(int k) {
    return Rec("прибор " + std::to_string(k), "неисправен", "Иванов", "диагноз " + std::to_string(k));
  }
  static std::vector<RepairRecord> First(int n) {
    std::vector<RepairRecord> out;
    for (int k = 0; k < n; ++k) out.push_back(Numbered(k));
    return Sorted(out);
  }
  // The export of the journal, its header and its first `rows` rows only: a
  // table saved after a filter.
  std::string FilteredExport(size_t rows) {
    EXPECT_EQ(Run({"export", Path("BASE.DAT"), Path("full.csv")}), kExitOk) << err();
    const std::string full = ReadWholeFile(Path("full.csv"));
    size_t end = 0;
    for (size_t k = 0; k <= rows; ++k) end = full.find("\r\n", end) + 2;
    return full.substr(0, end);
  }

  void Check(const Case& c) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    const std::vector<RepairRecord> journal = First(c.journal);
    WriteJournal("BASE.DAT", journal);
    if (c.history > 0) {
      ASSERT_EQ(::mkdir(Path("BASE.DAT.history").c_str(), 0755), 0);
      WriteJournal("BASE.DAT.history/BASE.DAT.2026-12-22_10-00-00", First(c.history));
    }
    const std::string bytes = c.bytes(*this);
    if (c.saved_at_site) {
      vardek::testing::FaultEnv site(Env::Default());
      site.SetMachineName("SITEB77");
      RecordStore store;
      ASSERT_TRUE(store.LoadFile(site, Path("BASE.DAT")).ok());
      std::vector<RepairRecord> saved(bytes.size() / kRecordSize);
      std::memcpy(saved.data(), bytes.data(), bytes.size());
      store.Assign(saved);
      ConsoleSaveUi ui;
      ASSERT_TRUE(SaveRecords(site, store, ui).ok());
      std::filesystem::rename(Path("BASE.DAT"), Path(c.file));
      WriteJournal("BASE.DAT", journal);
    } else {
      WriteWholeFile(Path(c.file), bytes);
    }
    if (c.sparse > 0) std::filesystem::resize_file(Path(c.file), c.sparse);
    std::string told;
    int rc = kExitOk;
    vardek::testing::ScriptedUi ui;
    std::vector<std::string> args;
    switch (c.way) {
      case Way::kMerge:
        args = {"merge", Path("BASE.DAT"), Path(c.file)};
        break;
      case Way::kMergeCopies:
        args = {"merge", Path("BASE.DAT")};
        break;
      case Way::kImport:
        args = {"import", Path(c.file), Path("BASE.DAT")};
        break;
      case Way::kProgramStart: {
        vardek::testing::ScopedCurrentDir cwd(dir_.path());
        ui.mass_removal_answers = c.answers;
        RunProgram(*Env::Default(), ui);
        ASSERT_EQ(ui.conflict_merges.size(), 1u);
        told = ConflictMergesText(
            "BASE.DAT", ui.conflict_merges[0], "\n",
            [](const Status& s) { return FailureText(s); }, Utf8From1251, SIZE_MAX);
        break;
      }
    }
    if (!args.empty()) {
      args.insert(args.end(), c.options.begin(), c.options.end());
      rc = Run(args);
      told = out() + err();
    }
    EXPECT_EQ(rc, c.rc) << told;
    EXPECT_EQ(ReadWholeFile(Path("BASE.DAT")),
              RecordBytes(c.after.empty() ? journal : Sorted(c.after)))
        << told;
    EXPECT_EQ(FileExists(Path(c.file)), c.file_kept);
    if (c.file_kept && c.sparse == 0) {
      EXPECT_TRUE(ReadWholeFile(Path(c.file)) == bytes) << "the file was changed";
    }
    for (const std::string& part : c.told) EXPECT_THAT(told, HasSubstr(part));
    if (!c.answers.empty()) {
      ASSERT_EQ(ui.mass_removal_asked.size(), 1u);
      EXPECT_EQ(ui.mass_removal_asked[0].file, Path(c.file));
      // The copies asked about are part of the journal: the rest would go.
      EXPECT_EQ(ui.mass_removal_asked[0].removed,
                c.journal - static_cast<int64_t>(bytes.size() / kRecordSize));
      EXPECT_EQ(ui.mass_removal_asked[0].records, c.journal);
    } else {
      EXPECT_TRUE(ui.mass_removal_asked.empty());
    }
  }
};

TEST_F(GuardTest, FilesNotAWholeJournalAreKeptAndLargeRemovalsStop) {
  const std::string copy = "BASE.sync-conflict-20261222-101500-SITEB77.DAT";
  const auto records = [](std::vector<RepairRecord> r) {
    return [r](GuardTest&) { return RecordBytes(r); };
  };
  const auto text = [](std::string b) { return [b](GuardTest&) { return b; }; };
  // What a session of 13 records added and edited: two new, record 4's new text.
  const RepairRecord new1 = Rec("модем", "нет связи"), new2 = Rec("факс", "молчит");
  const RepairRecord edited = Rec("прибор 4", "неисправен", "Петров", "заменён блок");
  std::vector<RepairRecord> with_changes = First(13);
  with_changes.insert(with_changes.end(), {new1, new2, edited});
  std::mt19937 rng(3);
  std::string random(3 * kRecordSize, '\0');
  for (char& ch : random) ch = static_cast<char>(rng());
  const std::vector<RepairRecord> foreign = {Rec("чужой", "1"), Rec("чужой", "2"), Rec("чужой", "3")};
  const std::string allow = kAllowRemoval;

  const Case cases[] = {
      {"a session's rescue file of changes", 13, 13, "BASE.DAT.rescued-20261222-014152.changes",
       records({new1, new2, edited}), Way::kMerge, {}, {}, kExitOk, with_changes, true,
       {"добавлено записей: 3\nудалено записей: 0", "ничего не удалено"}},
      // As the tool named it before: not taken for a journal either.
      {"the same under a whole rescue file's name", 13, 13, "BASE.DAT.rescued-20261222-014152",
       records({new1, new2, edited}), Way::kMerge, {}, {}, kExitError, {}, true,
       {"не версия этого журнала", "Журнал не изменён"}},
      {"an empty conflict copy at the program's start", 7, 5, copy, text(""), Way::kProgramStart,
       {}, {}, kExitOk, {}, true, {copy, "файл пустой (0 байт)", "Копия оставлена"}},
      {"an empty conflict copy, merge JOURNAL", 7, 5, copy, text(""), Way::kMergeCopies, {}, {},
       kExitError, {}, true, {copy, "файл пустой (0 байт)"}},
      {"random bytes", 7, 5, "other.dat", text(random), Way::kMerge, {}, {}, kExitError, {}, true,
       {"other.dat", "в записи 1 нулевые байты или управляющие символы"}},
      {"a foreign journal of 3 records", 7, 5, "other.dat", records(foreign), Way::kMerge, {}, {},
       kExitError, {}, true, {"ни одной записи, общей с журналом"}},
      {"a copy cut after 3½ records", 7, 5, copy,
       text(RecordBytes(First(7)).substr(0, 7 * kRecordSize / 2)), Way::kProgramStart, {}, {},
       kExitOk, {}, true, {"3 целые записи и ещё 692 байт"}},
      {"a sparse file of 1 GB", 7, 5, copy, text(""), Way::kMergeCopies, {}, {}, kExitError, {},
       true, {"775825 целых записей"}, uint64_t{1} << 30},
      {"a copy of 2 of 10 records at the start, answered Нет", 10, 10, copy, records(First(2)),
       Way::kProgramStart, {}, {false}, kExitOk, {}, true, {"Удаление не подтверждено"}, 0, true},
      {"the same answered Да", 10, 10, copy, records(First(2)), Way::kProgramStart, {}, {true},
       kExitOk, First(2), false, {"удалено записей: 8", "Копия удалена."}, 0, true},
      {"a copy of 2 of 10 records, merge JOURNAL FILE", 10, 10, "copy.dat", records(First(2)),
       Way::kMerge, {}, {}, kExitError, {}, true,
       {"было бы удалено 8 записей из 10 — больше 10%", allow}, 0, true},
      {"the same allowed", 10, 10, "copy.dat", records(First(2)), Way::kMerge, {allow}, {},
       kExitOk, First(2), true, {"удалено записей: 8"}, 0, true},
      {"a table of 2 of 10 rows", 10, 0, "table.csv",
       [](GuardTest& t) { return t.FilteredExport(2); }, Way::kImport, {}, {}, kExitError, {},
       true, {"было бы удалено 8 записей из 10", allow, kJournalUnchanged}},
      {"its dry run", 10, 0, "table.csv", [](GuardTest& t) { return t.FilteredExport(2); },
       Way::kImport, {"--dry-run"}, {}, kExitOk, {}, true,
       {"было бы удалено 8 записей из 10", "Без " + allow + " импорт остановится"}},
      {"the same allowed", 10, 0, "table.csv", [](GuardTest& t) { return t.FilteredExport(2); },
       Way::kImport, {allow}, {}, kExitOk, First(2), true, {"удалено: 8"}},
      {"a table of 13 of 300 rows", 300, 0, "table.csv",
       [](GuardTest& t) { return t.FilteredExport(13); }, Way::kImport, {}, {}, kExitError, {},
       true, {"было бы удалено 287 записей из 300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

}  // namespace
}  // namespace vardek::tool
