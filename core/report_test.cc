#include "core/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record.h"
#include "core/record_blocks.h"
#include "core/record_store.h"
#include "core/search.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

namespace fs = std::filesystem;

// Windows-1251 bytes of a few Russian words.
const std::string kMonitorCap = "\xcc\xee\xed\xe8\xf2\xee\xf0";    // Монитор
const std::string kMonitorSmall = "\xec\xee\xed\xe8\xf2\xee\xf0";  // монитор
const std::string kMonitorUpper = "\xcc\xce\xcd\xc8\xd2\xce\xd0";  // МОНИТОР
const std::string kYoCap = "\xa8";                                 // Ё
const std::string kYoSmall = "\xb8";                               // ё

struct Fields {
  std::string device, symptom, technician, diagnosis;
};

RepairRecord MakeRecord(const Fields& f) {
  RepairRecord r;
  StoreFieldText(r, Field::kDevice, f.device);
  StoreFieldText(r, Field::kSymptom, f.symptom);
  StoreFieldText(r, Field::kTechnician, f.technician);
  StoreFieldText(r, Field::kDiagnosis, f.diagnosis);
  return r;
}

RecordStore MakeStore(const std::vector<Fields>& fields) {
  std::vector<RepairRecord> records;
  for (const Fields& f : fields) records.push_back(MakeRecord(f));
  RecordStore store;
  store.Assign(records);
  return store;
}

// Each test runs in a fresh temporary directory, made the current directory,
// because the report goes to Temp.txt of the current directory.
class ReportTest : public ::testing::Test {
 protected:
  static std::string ReadReport() {
    std::ifstream in(kReportFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteReport(const std::string& bytes) {
    std::ofstream(kReportFileName, std::ios::binary) << bytes;
  }
  static bool ReportExists() { return fs::exists(kReportFileName); }
  // Names in the current directory, sorted: a new report's own file must
  // not stay behind.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Status Run(const RecordStore& store, const std::string& text, bool new_report,
             const BeforeScan& before = nullptr) {
    return WriteSelectionReport(*Env::Default(), store, text, new_report, before);
  }

  const testing::TempDir scratch_{"report_test_"};
  const fs::path dir_ = scratch_.native();
  const testing::ScopedCurrentDir inside_{scratch_.path()};
};

struct LayoutCase {
  const char* name;
  std::vector<Fields> records;
  std::string text;
  std::string expected;
};

TEST_F(ReportTest, EntriesAreWrittenByteForByte) {
  const LayoutCase cases[] = {
      {"three-line diagnosis",
       {{kMonitorCap, "no picture", "Ivanov", "line one\r\nline two, C12\r\nline three"}},
       "picture",
       "1,\"" + kMonitorCap + "\",\"no picture\",\"line one\r\nline two, C12\r\nline three\"\r\n"},
      {"one double quote kept unescaped",
       {{"TV 21\" wide", "hum", "Petrov", "ok"}},
       "hum",
       "1,\"TV 21\" wide\",\"hum\",\"ok\"\r\n"},
      {"empty symptom",
       {{"radio", "", "Sidorov", "fixed"}},
       "radio",
       "1,\"radio\",\"\",\"fixed\"\r\n"},
      {"leading blanks kept, trailing gone",
       {{"  amp  ", "dead  ", "X", "fuse   "}},
       "amp",
       "1,\"  amp\",\"dead\",\"fuse\"\r\n"},
      {"blanks inside a field kept",
       {{"amp", "dead", "X", "a" + std::string(40, ' ') + "b\t   "}},
       "amp",
       "1,\"amp\",\"dead\",\"a" + std::string(40, ' ') + "b\t\"\r\n"},
      {"two fields match, written once",
       {{"amp", "amp is dead", "X", "amp repaired"}},
       "amp",
       "1,\"amp\",\"amp is dead\",\"amp repaired\"\r\n"},
      {"surname match written without the surname",
       {{"amp", "dead", "Kuznetsov", "fuse"}},
       "Kuznetsov",
       "1,\"amp\",\"dead\",\"fuse\"\r\n"},
      {"only matching records, by store number",
       {{"a1", "", "", ""}, {"b2", "", "", ""}, {"a3", "", "", ""}, {"c4", "", "", ""}},
       "a",
       "1,\"a1\",\"\",\"\"\r\n3,\"a3\",\"\",\"\"\r\n"},
      {"no match", {{"amp", "dead", "X", "fuse"}}, "zzz", ""},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordStore store = MakeStore(c.records);
    ASSERT_TRUE(Run(store, c.text, /*new_report=*/true).ok());
    EXPECT_EQ(ReadReport(), c.expected);
  }
}

TEST_F(ReportTest, NoMatchEmptiesANewReportAndKeepsAnAppendedOne) {
  const RecordStore store = MakeStore({{"amp", "dead", "X", "fuse"}});
  const RecordStore empty_store;
  struct Case {
    const RecordStore* store;
    bool new_report;
    bool file_before;
    std::string expected;
  } const cases[] = {
      {&store, true, true, ""},
      {&store, false, true, "old content\r\n"},
      {&store, false, false, ""},  // created empty
      {&store, true, false, ""},
      {&empty_store, true, true, ""},
      {&empty_store, false, true, "old content\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "new " << c.new_report << " file " << c.file_before
                                      << " records " << c.store->RecordCount());
    fs::remove(kReportFileName);
    if (c.file_before) WriteReport("old content\r\n");
    ASSERT_TRUE(Run(*c.store, "zzz", c.new_report).ok());
    EXPECT_TRUE(ReportExists());
    EXPECT_EQ(ReadReport(), c.expected);
  }
}

TEST_F(ReportTest, ReportsAccumulateInOrderUntilANewOneStarts) {
  const RecordStore store = MakeStore({{"amp", "", "", ""}, {"tv", "", "", ""}});
  ASSERT_TRUE(Run(store, "tv", true).ok());
  ASSERT_TRUE(Run(store, "amp", false).ok());
  ASSERT_TRUE(Run(store, "tv", false).ok());
  EXPECT_EQ(ReadReport(), "2,\"tv\",\"\",\"\"\r\n1,\"amp\",\"\",\"\"\r\n2,\"tv\",\"\",\"\"\r\n");
  ASSERT_TRUE(Run(store, "amp", true).ok());
  EXPECT_EQ(ReadReport(), "1,\"amp\",\"\",\"\"\r\n");
}

// Which of the stored words each typed text selects.
TEST_F(ReportTest, SelectionFoldsCyrillicButNotLatinMixedCase) {
  const std::vector<std::string> words = {"SONY",      "sony",        "Sony", kMonitorSmall,
                                          kMonitorCap, kMonitorUpper, kYoCap, kYoSmall};
  std::vector<Fields> fields;
  for (const std::string& w : words) fields.push_back({w, "", "", ""});
  const RecordStore store = MakeStore(fields);
  struct Case {
    std::string text;
    std::string selected;  // record numbers, one digit each
  } const cases[] = {
      {"SONY", "1"},          {"sony", "12"},       {"Sony", "13"}, {kMonitorSmall, "456"},
      {kMonitorUpper, "456"}, {kMonitorCap, "456"}, {kYoCap, "7"},  {kYoSmall, "78"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Run(store, c.text, true).ok());
    std::string expected;
    for (char d : c.selected) {
      const int i = d - '0';
      AppendReportEntry(expected, i, words[i - 1], "", "");
    }
    EXPECT_EQ(ReadReport(), expected);
  }
}

TEST(SelectionPatternTest, LowerFoldsOnlyCyrillicCapitals) {
  struct Case {
    std::string text, upper, lower;
  } const cases[] = {
      {"Sony", "SONY", "Sony"},
      {kMonitorCap, kMonitorUpper, kMonitorSmall},
      {kYoCap + kYoSmall, kYoCap + kYoCap, kYoCap + kYoSmall},
      {"\x80\x90", "\x80\x80", "\x80\x90"},  // Ђ ђ: the further pairs stay in Lower
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SearchPattern p = MakeSelectionPattern(c.text);
    EXPECT_EQ(p.exact, c.text);
    EXPECT_EQ(p.upper, c.upper);
    EXPECT_EQ(p.lower, c.lower);
  }
}

TEST_F(ReportTest, BeforeScanRunsOnceWithTheFileOpenAndNothingWritten) {
  WriteReport("kept\r\n");
  const RecordStore store = MakeStore({{"amp", "", "", ""}});
  int calls = 0;
  ASSERT_TRUE(Run(store, "amp", false, [&] {
                ++calls;
                EXPECT_EQ(ReadReport(), "kept\r\n");
              }).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadReport(), "kept\r\n1,\"amp\",\"\",\"\"\r\n");
}

TEST_F(ReportTest, CurrentIndexStaysWhereItWas) {
  RecordStore store = MakeStore({{"amp", "", "", ""}, {"tv", "", "", ""}, {"amp", "", "", ""}});
  store.SetCurrentIndex(2);
  ASSERT_TRUE(Run(store, "amp", true).ok());
  EXPECT_EQ(store.CurrentIndex(), 2);
}

TEST_F(ReportTest, LargeReportEqualsTheEntriesInOrder) {
  // More than one write chunk of entries.
  std::vector<Fields> fields;
  std::string expected;
  for (int i = 1; i <= 1500; ++i) {
    fields.push_back({"dev " + std::to_string(i), "sym", "tech",
                      std::string(1200, static_cast<char>('a' + i % 26)) + "\r\nend"});
    AppendReportEntry(expected, i, fields.back().device, "sym", fields.back().diagnosis);
  }
  ASSERT_TRUE(Run(MakeStore(fields), "dev", true).ok());
  EXPECT_EQ(ReadReport(), expected);
}

TEST_F(ReportTest, MatchesInTheFirstAndLastRecordsOfBlocks) {
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  const int32_t n = 2 * kBlock + 1;
  std::vector<Fields> fields(n, Fields{"tv", "hum", "X", "ok"});
  std::string expected;
  for (int32_t i : {1, kBlock, kBlock + 1, 2 * kBlock, n}) {
    fields[i - 1].diagnosis = "amp " + std::to_string(i);
    AppendReportEntry(expected, i, "tv", "hum", fields[i - 1].diagnosis);
  }
  ASSERT_TRUE(Run(MakeStore(fields), "amp", true).ok());
  EXPECT_EQ(ReadReport(), expected);
}

// A Temp.txt held by another opener, or read-only (which Windows refuses by
// itself; POSIX as root, like Wine as root, would write it, so the report
// checks the attribute): refused before the scan in both modes, as the open's
// error, and nothing lost.
TEST_F(ReportTest, RefusedFileFailsBeforeTheScanAndLosesNothing) {
  const std::string old = "old report\r\n" + kMonitorCap + "\r\n";
  const RecordStore store = MakeStore({{"amp", "", "", ""}});
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "read-only");
    WriteReport(old);
    std::unique_ptr<File> holder;
    if (held) {
      ASSERT_TRUE(
          Env::Default()->Open(kReportFileName, OpenMode::kReadWriteCreate, &holder).ok());
    } else {
      fs::permissions(kReportFileName,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    for (bool new_report : {true, false}) {
      SCOPED_TRACE(new_report);
      bool scanned = false;
      const Status s = Run(store, "amp", new_report, [&] { scanned = true; });
      EXPECT_EQ(s.op(), Status::Op::kOpen);
      EXPECT_EQ(s.code(), held ? syserr::kSharingViolation : syserr::kAccessDenied);
      EXPECT_EQ(fs::path(s.path()), fs::current_path() / kReportFileName);
      EXPECT_FALSE(scanned);
      EXPECT_EQ(Names(), std::vector<std::string>{kReportFileName});
    }
    holder.reset();
    EXPECT_EQ(ReadReport(), old);
    fs::permissions(kReportFileName, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A name another report is being written under (or one a crash left) is
// neither used nor touched.
TEST_F(ReportTest, NewReportTakesTheNextFreeName) {
  WriteReport("old\r\n");
  const std::string taken = std::string(kReportFileName) + ".~new-1";
  std::ofstream(taken, std::ios::binary) << "other";
  const RecordStore store = MakeStore({{"amp", "", "", ""}});
  ASSERT_TRUE(Run(store, "amp", true).ok());
  EXPECT_EQ(ReadReport(), "1,\"amp\",\"\",\"\"\r\n");
  std::ifstream in(taken, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "other");
  EXPECT_EQ(Names(), (std::vector<std::string>{kReportFileName, taken}));
}

TEST_F(ReportTest, NamedFileInAnotherFolderIsWrittenTheSameWay) {
  fs::create_directory("sub");
  const std::string named = (dir_ / "sub" / "sel.txt").string();
  const RecordStore store = MakeStore({{"amp", "", "", ""}});
  for (const bool new_report : {true, false}) {
    ASSERT_TRUE(WriteSelectionReport(*Env::Default(), store, "amp", new_report, nullptr, named)
                    .ok());
  }
  std::ifstream in(named, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "1,\"amp\",\"\",\"\"\r\n1,\"amp\",\"\",\"\"\r\n");
  // Temp.txt is not touched, and the new report's own file stayed in sub/.
  EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
  std::vector<std::string> in_sub;
  for (const auto& e : fs::directory_iterator("sub")) in_sub.push_back(e.path().filename().string());
  EXPECT_EQ(in_sub, std::vector<std::string>{"sel.txt"});
  // A failure names the file asked for.
  fs::permissions(named, fs::perms::owner_write, fs::perm_options::remove);
  const Status s = WriteSelectionReport(*Env::Default(), store, "amp", true, nullptr, named);
  EXPECT_EQ(s.path(), named);
}

TEST_F(ReportTest, WriteFaults) {
  std::vector<Fields> fields;
  std::string entries;
  for (int i = 1; i <= 900; ++i) {
    fields.push_back({"amp", "dead", "X", std::string(1250, 'd')});
    AppendReportEntry(entries, i, "amp", "dead", fields.back().diagnosis);
  }
  const RecordStore store = MakeStore(fields);
  // An old report of more than one write chunk, bytes of every value.
  std::string old;
  for (int i = 0; i < 5000; ++i) old += static_cast<char>(i * 7 % 256) + kMonitorCap + "\r\n";
  using Op = Status::Op;
  struct Case {
    const char* name;
    size_t max_write, fail_after;
    bool refuse_delete, refuse_rename, new_report;
    Op op;  // Op::kNone: succeeds
    int code;
    std::string expected;
  } const cases[] = {
      {"short writes that progress", 777, SIZE_MAX, false, false, false, Op::kNone, 0,
       old + entries},
      {"disk full at once", SIZE_MAX, 0, false, false, false, Op::kWrite, syserr::kDiskFull, old},
      {"writes that make no progress", 0, SIZE_MAX, false, false, false, Op::kWrite,
       syserr::kDiskFull, old},
      {"disk full inside the first chunk", SIZE_MAX, 1000, false, false, false, Op::kWrite,
       syserr::kDiskFull, old},
      {"disk full after a chunk", SIZE_MAX, entries.size() - 10, false, false, false, Op::kWrite,
       syserr::kDiskFull, old},
      {"new report, short writes that progress", 777, SIZE_MAX, false, false, true, Op::kNone, 0,
       entries},
      {"new report, disk full at once", SIZE_MAX, 0, false, false, true, Op::kWrite,
       syserr::kDiskFull, old},
      {"new report, writes that make no progress", 0, SIZE_MAX, false, false, true, Op::kWrite,
       syserr::kDiskFull, old},
      {"new report, disk full inside the first chunk", SIZE_MAX, 1000, false, false, true,
       Op::kWrite, syserr::kDiskFull, old},
      {"new report, disk full after a chunk", SIZE_MAX, entries.size() - 10, false, false, true,
       Op::kWrite, syserr::kDiskFull, old},
      {"new report over an undeletable file", SIZE_MAX, SIZE_MAX, true, false, true, Op::kNone, 0,
       entries},
      {"new report, rename refused", SIZE_MAX, SIZE_MAX, false, true, true, Op::kRename,
       syserr::kAccessDenied, old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteReport(old);
    testing::FaultEnv env(Env::Default());
    env.SetMaxWrite(c.max_write);
    if (c.fail_after != SIZE_MAX) env.SetDiskSpace(c.fail_after);
    if (c.refuse_delete) env.RefuseDeletes(syserr::kAccessDenied);
    if (c.refuse_rename) env.RefuseRenames(syserr::kAccessDenied);
    const Status s = WriteSelectionReport(env, store, "amp", c.new_report, nullptr);
    EXPECT_EQ(s.op(), c.op) << s.ToString();
    EXPECT_EQ(s.code(), c.code);
    if (!s.ok()) {
      EXPECT_EQ(fs::path(s.path()), fs::current_path() / kReportFileName);
    }
    EXPECT_TRUE(ReadReport() == c.expected) << ReadReport().size() << " bytes";
    EXPECT_EQ(Names(), std::vector<std::string>{kReportFileName});
  }
}

}  // namespace
}  // namespace vardek
