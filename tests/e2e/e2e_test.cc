// End-to-end tests: the real Vardek.exe, started in a directory of its own with
// a prepared BASE.DAT, driven through its windows from this process; then the
// bytes of the data file are checked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/lineage.h"
#include "core/lock_file.h"
#include "core/record_store.h"
#include "core/session_log.h"
#include "core/testing/temp_dir.h"
#include "tests/e2e/vardek_driver.h"
#include "tests/wine_unix.h"
#include "ui/control_ids.h"
#include "ui/find_dialog.h"
#include "ui/text_1251.h"
#include "win/handles.h"
#include "win/text.h"

namespace vardek::e2e {
namespace {

using testing::UnixCommand;
using testing::UnixPath;

constexpr size_t kRecordBytes = 1384;
constexpr size_t kWidths[] = {32, 64, 32, 1256};
constexpr size_t kKeyBytes = 96;
constexpr DWORD kWatchdogMs = 90000;

std::wstring Widen(const char* s) { return std::wstring(s, s + strlen(s)); }
const std::wstring& VardekExe() {
  static const std::wstring exe = WinePath(Widen(VARDEK_EXE_PATH));
  return exe;
}

// Runs vardek-tool.exe with `args` in `dir` as a command prompt there would;
// its exit code, kNoExit when it did not end in time.
DWORD RunVardekTool(const std::wstring& dir, const std::vector<std::wstring>& args) {
  static const std::wstring exe = WinePath(Widen(VARDEK_TOOL_EXE_PATH));
  std::wstring command = L"\"" + exe + L"\"";
  for (const std::wstring& a : args) command += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, dir.c_str(), &si, &pi)) {
    return kNoExit;
  }
  const win::unique_process tool(pi);
  DWORD code = kNoExit;
  if (WaitForSingleObject(tool.process.get(), kWaitMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(tool.process.get(), &code);
  } else {
    TerminateProcess(tool.process.get(), kNoExit);
  }
  return code;
}

// Whether `w` is the window of a save waiting for another copy's save
// (shown while it waits, gone by itself).
bool IsSaveWaitWindow(HWND w) { return GetDlgItem(w, ui::id::kSaveWaitText) != nullptr; }

struct Rec {
  std::wstring device, symptom, technician, diagnosis;
};

// The record as the program stores it: each field in Windows-1251, blank-filled.
std::string Bytes(const Rec& r) {
  std::string out;
  const std::wstring* fields[] = {&r.device, &r.symptom, &r.technician, &r.diagnosis};
  for (int i = 0; i < 4; ++i) {
    std::string f = win::Cp1251FromWide(*fields[i]);
    f.resize(kWidths[i], ' ');
    out += f;
  }
  return out;
}

std::string Journal(const std::vector<Rec>& recs) {
  std::string out;
  for (const Rec& r : recs) out += Bytes(r);
  return out;
}

// Ascending on the first 96 bytes as unsigned bytes; the keys here are distinct,
// so the order is unique.
std::string SortedJournal(const std::vector<Rec>& recs) {
  std::vector<std::string> records;
  for (const Rec& r : recs) records.push_back(Bytes(r));
  std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return std::memcmp(a.data(), b.data(), kKeyBytes) < 0;
  });
  std::string out;
  for (const std::string& r : records) out += r;
  return out;
}

const std::vector<Rec>& Sample() {
  static const std::vector<Rec> recs = {
      {L"Принтер", L"Не печатает", L"Иванов", L"Засох картридж\r\nКартридж заменён"},
      {L"Монитор", L"Нет изображения", L"Петров", L"Вздулись конденсаторы\r\nЗаменены"},
      {L"Блок питания", L"Не включается", L"Сидоров", L"Сгорел предохранитель"},
  };
  return recs;
}
const Rec kNew = {L"Сканер", L"Полосы на изображении", L"Кузнецов", L"Грязное стекло\r\nПротёрто"};
// Bytes after the last whole record: ignored by the load, gone after a save.
const std::string kPartial = "\x01\x02\x03";

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::wstring& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc)
      .write(bytes.data(), bytes.size());
}
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
FILETIME WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}
std::vector<std::wstring> Names(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  const win::unique_find h(FindFirstFileW((dir + L"\\*").c_str(), &fd));
  if (!h) return names;
  do {
    const std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h.get(), &fd));
  return names;
}

// The versions in the history folder of the data file `data_name` in `dir`.
std::vector<std::wstring> VersionNames(const std::wstring& dir, const std::string& data_name) {
  std::vector<std::wstring> versions;
  const std::wstring history = win::WideFrom1251(vardek::HistoryDir(data_name));
  for (const std::wstring& name : Names(dir + L"\\" + history)) {
    const std::string n = win::Cp1251FromWide(name);
    if (vardek::ParseFileName(data_name, n).type == vardek::FileType::kHistoryVersion) {
      versions.push_back(name);
    }
  }
  return versions;
}

// The machine of another site on this one's folder, as a sync engine brings
// its files.
class SiteEnv : public vardek::EnvWrapper {
 public:
  explicit SiteEnv(std::string machine)
      : EnvWrapper(vardek::Env::Default()), machine_(std::move(machine)) {}
  std::string MachineName() override { return machine_; }

 private:
  std::string machine_;
};

// A save at the site `machine`: the journal `path` replaced by `recs` through
// the exit save, as the program there saves it, lineage and history included.
void SaveAtSite(const std::string& machine, const std::wstring& path, const std::vector<Rec>& recs) {
  SiteEnv env(machine);
  vardek::RecordStore store;
  ASSERT_TRUE(store.LoadFile(env, win::Utf8FromWide(path)).ok());
  std::vector<vardek::RepairRecord> records(recs.size());
  for (size_t k = 0; k < recs.size(); ++k) {
    const std::string bytes = Bytes(recs[k]);
    std::memcpy(records[k].data(), bytes.data(), bytes.size());
  }
  store.Assign(records);
  vardek::UnattendedSaveUi ui;
  ASSERT_TRUE(vardek::SaveRecords(env, store, ui).ok());
}

// Public members: the case tables' actions reach them through the fixture.
class E2E : public ::testing::Test {
 public:
  void SetUp() override {
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    watchdog_ = std::thread([this] {
      if (WaitForSingleObject(stop_.get(), kWatchdogMs) == WAIT_TIMEOUT) {
        fprintf(stderr, "watchdog: the test hung; killing it\n");
        if (vardek_) TerminateProcess(OpenProcess(PROCESS_TERMINATE, FALSE, vardek_->pid()), 9);
        ExitProcess(3);
      }
    });
  }
  void TearDown() override {
    vardek_.reset();
    SetEvent(stop_.get());
    if (watchdog_.joinable()) watchdog_.join();
    stop_.reset();
  }
  static void RemoveDir(const std::wstring& dir) {
    for (const std::wstring& name : Names(dir)) {
      const std::wstring path = dir + L"\\" + name;
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDir(path);  // the history folder
        continue;
      }
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(dir.c_str());
  }

  std::wstring Data() const { return dir_ + L"\\BASE.DAT"; }

  // Starts Vardek in `dir` and waits for its main window.
  HWND Start(const std::wstring& dir,
             const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
    vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir, environment);
    EXPECT_TRUE(vardek_->started()) << "cannot start " << win::Cp1251FromWide(VardekExe());
    HWND main = vardek_->started() ? vardek_->WaitMainWindow() : nullptr;
    EXPECT_NE(main, nullptr) << "no main window";
    return main;
  }
  HWND Start() { return Start(dir_); }

  static void Fill(const VardekProcess& vardek, HWND main, const Rec& r) {
    vardek.Type(main, ui::id::kDevice, r.device);
    vardek.Type(main, ui::id::kSymptom, r.symptom);
    vardek.Type(main, ui::id::kTechnician, r.technician);
    vardek.Type(main, ui::id::kDiagnosis, r.diagnosis);
  }
  void Fill(HWND main, const Rec& r) { Fill(*vardek_, main, r); }

  // Adds kNew and gives record 2 the texts of `edit`, each committed.
  void AddNewAndEditSecond(HWND main, const Rec& edit) {
    Fill(main, kNew);
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kAdd));
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kFirst));
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kNext));
    Fill(main, edit);
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kSave));
  }

  // Adds kNew, gives record 2 the texts of `edit`, deletes record 1, each
  // committed, then kills the program, as the task manager or a crash would:
  // the session log holds the three changes (entries 1 to 3), BASE.DAT none.
  void KillAfterAddEditDelete(HWND main, const Rec& edit) {
    ASSERT_NO_FATAL_FAILURE(AddNewAndEditSecond(main, edit));
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kFirst));
    ASSERT_TRUE(vardek_->Click(main, ui::id::kDelete));
    HWND confirm = vardek_->WaitDialog();
    ASSERT_NE(confirm, nullptr) << "no delete confirmation";
    ASSERT_TRUE(vardek_->ClickDialog(confirm, IDOK));
    ASSERT_TRUE(PollUntil([&] { return ControlText(main, ui::id::kCounter) == L"1 / 3"; }));
    vardek_->Kill();
    EXPECT_EQ(ReadAll(Data()), Journal(Sample()));
  }

  // Types `r`, commits it with `button` (Add or Save) and presses Exit, which
  // starts the exit save.
  bool CommitAndExit(HWND main, const Rec& r, int button) {
    Fill(main, r);
    return vardek_->ClickAndWait(main, button) && vardek_->Click(main, ui::id::kExit);
  }

  // Exit button; the program must end by itself with code 0.
  void ExitAndWait(HWND main) {
    ASSERT_TRUE(vardek_->Click(main, ui::id::kExit));
    EXPECT_EQ(vardek_->WaitExit(), 0u);
  }

  // The rescue file named on the last line of the box that reports it.
  std::wstring RescuePathFrom(const std::wstring& text) const {
    std::wstring path = text.substr(text.rfind(L'\n') + 1);
    if (path.find(L':') == std::wstring::npos && path.rfind(L"\\\\", 0) != 0) {
      path = dir_ + L"\\" + path;
    }
    return path;
  }

  const vardek::testing::TempDir scratch_{"vardek-e2e-"};
  const std::wstring dir_ = scratch_.native().wstring();
  std::unique_ptr<VardekProcess> vardek_;
  win::unique_handle stop_;
  std::thread watchdog_;
};

// The icon the main window loads and the version the file carries.
TEST(VardekExe, CarriesIcon103AndVersion15) {
  const std::wstring exe = VardekExe();
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // The group icon: one 32x32 and one 16x16 image, 16 colours each.
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(103), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(dir, nullptr);
  const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < count; ++i) {
    const BYTE* entry = dir + 6 + 14 * i;  // width, height, colours, reserved, planes, bits
    SCOPED_TRACE(i);
    EXPECT_EQ(entry[0], i == 0 ? 32 : 16);
    EXPECT_EQ(entry[1], entry[0]);
    EXPECT_EQ(entry[2], 16);
    EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 4);
    HICON icon = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(103), IMAGE_ICON, entry[0], entry[0], 0));
    EXPECT_NE(icon, nullptr);
    DestroyIcon(icon);
  }
  FreeLibrary(module);

  DWORD ignored = 0;
  std::vector<BYTE> block(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(5, 1));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(5, 1));
  struct Value {
    const wchar_t* name;
    const wchar_t* text;
  };
  for (const Value& v : {Value{L"FileVersion", L"1.5"}, Value{L"ProductVersion", L"1.5"},
                         Value{L"ProductName", L"Vardek"}}) {
    SCOPED_TRACE(win::Cp1251FromWide(v.name));
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904B0\\") + v.name;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_STREQ(text, v.text);
  }
}

TEST_F(E2E, RecordCommandsSaveTheSortedJournal) {
  struct Case {
    const char* name;
    std::function<void(E2E&, HWND)> act;
    std::vector<Rec> expected;
  };
  std::vector<Rec> edited = Sample(), added = Sample(), deleted = Sample();
  edited[1] = kNew;
  added.push_back(kNew);
  deleted.erase(deleted.begin() + 1);
  const Case cases[] = {
      {"edit record 2, Save",
       [](E2E& t, HWND main) {
         ASSERT_TRUE(t.vardek_->ClickAndWait(main, ui::id::kNext));
         t.Fill(main, kNew);
         ASSERT_TRUE(t.vardek_->ClickAndWait(main, ui::id::kSave)) << "Save was refused";
       },
       edited},
      {"Add",
       [](E2E& t, HWND main) {
         t.Fill(main, kNew);
         ASSERT_TRUE(t.vardek_->ClickAndWait(main, ui::id::kAdd)) << "Add was refused";
       },
       added},
      {"delete record 2",
       [](E2E& t, HWND main) {
         ASSERT_TRUE(t.vardek_->ClickAndWait(main, ui::id::kNext));
         ASSERT_TRUE(t.vardek_->Click(main, ui::id::kDelete));
         HWND confirm = t.vardek_->WaitDialog();
         ASSERT_NE(confirm, nullptr) << "no delete confirmation";
         EXPECT_EQ(WindowCaption(confirm), L" Удаление записи");
         ASSERT_TRUE(t.vardek_->ClickDialog(confirm, IDOK));
       },
       deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(Data(), Journal(Sample()) + kPartial);
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    c.act(*this, main);
    ExitAndWait(main);
    EXPECT_EQ(ReadAll(Data()), SortedJournal(c.expected));
    vardek_.reset();
  }
}

TEST_F(E2E, WithoutRecordCommandsTheFileIsNotTouched) {
  struct Case {
    const char* name;
    bool file_exists;
    std::function<void(E2E&, HWND)> act;
  };
  const Case cases[] = {
      {"browse only", true,
       [](E2E& t, HWND main) {
         for (int id : {ui::id::kNext, ui::id::kLast, ui::id::kPrevious, ui::id::kFirst}) {
           ASSERT_TRUE(t.vardek_->ClickAndWait(main, id)) << id;
         }
       }},
      {"typed but not committed", true, [](E2E& t, HWND main) { t.Fill(main, kNew); }},
      {"missing file", false, [](E2E&, HWND) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(Data().c_str());
    const std::string before = c.file_exists ? Journal(Sample()) + kPartial : "";
    if (c.file_exists) WriteAll(Data(), before);
    const FILETIME written = WriteTime(Data());
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    c.act(*this, main);
    ExitAndWait(main);
    ASSERT_TRUE(Exists(Data()));
    EXPECT_EQ(ReadAll(Data()), before);
    const FILETIME after = WriteTime(Data());
    if (c.file_exists) {
      EXPECT_EQ(CompareFileTime(&written, &after), 0);
    }
    vardek_.reset();
  }
}

// While the window is open the program compresses the history's older
// versions on a thread of its own; the newest stays a plain file, and the
// compressed one reads back as the version it was.
TEST_F(E2E, HistoryIsCompactedWhileTheWindowIsOpen) {
  WriteAll(Data(), Journal(Sample()));
  const std::wstring history = Data() + L".history";
  ASSERT_TRUE(CreateDirectoryW(history.c_str(), nullptr));
  const std::wstring older = history + L"\\BASE.DAT.2026-01-01_10-00-00";
  const std::wstring newer = history + L"\\BASE.DAT.2026-01-02_10-00-00";
  const std::string older_bytes = Journal({Sample()[0]}) + kPartial;
  WriteAll(older, older_bytes);
  WriteAll(newer, Journal(Sample()));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  for (int k = 0; k < 400 && Exists(older); ++k) Sleep(25);
  ExitAndWait(main);
  std::vector<std::wstring> names = Names(history);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"BASE.DAT.2026-01-01_10-00-00.gz",
                                              L"BASE.DAT.2026-01-02_10-00-00"}));
  EXPECT_EQ(ReadAll(newer), Journal(Sample()));
  JournalReader reader;
  ASSERT_TRUE(reader.Open(*Env::Default(), win::Utf8FromWide(older + L".gz")).ok());
  std::string bytes(older_bytes.size() + 10, '\0');
  size_t got = 0;
  ASSERT_TRUE(reader.ReadBytes(bytes.data(), bytes.size(), &got).ok());
  reader.Close();
  bytes.resize(got);
  EXPECT_EQ(bytes, older_bytes);
}

TEST_F(E2E, DataFileHeldOpenEndsWithTwoStopBoxes) {
  const std::string before = Journal(Sample());
  WriteAll(Data(), before);
  win::unique_file held(CreateFileW(Data().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  ASSERT_TRUE(vardek_->started());

  struct Box {
    const wchar_t* title;
    const wchar_t* text;
  };
  const Box boxes[] = {
      {L"Vardek v.1.5", L"Ошибка #70 - Permission denied\rоткрытия файла : BASE.DAT"},
      {L"Vardek", L"Файл BASE.DAT не найден или поврежден - программа завершается ."},
  };
  for (const Box& expected : boxes) {
    HWND box = vardek_->WaitDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(WindowCaption(box), expected.title);
    EXPECT_EQ(DialogText(box), expected.text);
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
    ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  }
  EXPECT_EQ(vardek_->WaitExit(), 0u);
  EXPECT_FALSE(vardek_->main_window_seen());
  held.reset();
  EXPECT_EQ(ReadAll(Data()), before);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"BASE.DAT"});
}

// A refused save asks Retry/Cancel: Cancel rescues the records into a file of
// their own; Retry once the cause is gone saves them into BASE.DAT.
TEST_F(E2E, ReadOnlyDataFileIsRefusedThenRescuedOrRetried) {
  std::vector<Rec> edited = Sample();
  edited[1] = kNew;
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "Retry after clearing the attribute" : "Cancel");
    SetFileAttributesW(Data().c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string before = Journal(Sample());
    WriteAll(Data(), before);
    SetFileAttributesW(Data().c_str(), FILE_ATTRIBUTE_READONLY);
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kNext));
    ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kSave));

    HWND ask = vardek_->WaitDialog();
    ASSERT_NE(ask, nullptr) << "no Retry/Cancel box";
    const std::wstring question = DialogText(ask);
    EXPECT_NE(question.find(L"только чтение"), std::wstring::npos) << win::Cp1251FromWide(question);
    EXPECT_NE(question.find(L"BASE.DAT"), std::wstring::npos);
    EXPECT_EQ(ReadAll(Data()), before);
    if (retry) {
      SetFileAttributesW(Data().c_str(), FILE_ATTRIBUTE_NORMAL);
      ASSERT_TRUE(vardek_->ClickDialog(ask, IDRETRY));
      EXPECT_EQ(vardek_->WaitExit(), 0u);
      EXPECT_EQ(ReadAll(Data()), SortedJournal(edited));
      EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
      continue;
    }
    ASSERT_TRUE(vardek_->ClickDialog(ask, IDCANCEL));
    HWND told = vardek_->WaitDialog(ask);
    ASSERT_NE(told, nullptr) << "no rescue notice";
    const std::wstring rescue = RescuePathFrom(DialogText(told));
    EXPECT_EQ(ReadAll(rescue), SortedJournal(edited)) << win::Cp1251FromWide(rescue);
    ASSERT_TRUE(vardek_->ClickDialog(told, IDOK));
    EXPECT_EQ(vardek_->WaitExit(), 0u);
    EXPECT_EQ(ReadAll(Data()), before);
    DeleteFileW(rescue.c_str());
  }
}

// Two copies on one journal: the one that saves last finds the file changed
// since its load, finds the version it loaded in the history, merges the other
// copy's save with its own changes and says so.
TEST_F(E2E, CopyThatSavesLastMergesWithTheOtherCopysSave) {
  const Rec edit = {L"Монитор", L"Мерцает", L"Смирнов", L"Заменён кабель"};
  WriteAll(Data(), Journal(Sample()));
  HWND late = Start();
  ASSERT_NE(late, nullptr);
  VardekProcess early(VardekExe(), dir_);
  HWND early_main = early.WaitMainWindow();
  ASSERT_NE(early_main, nullptr);

  std::vector<Rec> early_recs = Sample(), merged = Sample();
  early_recs.push_back(kNew);
  merged.push_back(kNew);
  merged[1] = edit;
  Fill(early, early_main, kNew);
  ASSERT_TRUE(early.ClickAndWait(early_main, ui::id::kAdd));
  ASSERT_TRUE(early.Click(early_main, ui::id::kExit));
  ASSERT_EQ(early.WaitExit(), 0u);
  ASSERT_EQ(ReadAll(Data()), SortedJournal(early_recs));

  ASSERT_TRUE(vardek_->ClickAndWait(late, ui::id::kNext));
  ASSERT_TRUE(CommitAndExit(late, edit, ui::id::kSave));
  HWND told = vardek_->WaitDialog();
  ASSERT_NE(told, nullptr) << "no merge notice";
  const std::wstring text = DialogText(told);
  EXPECT_NE(text.find(L"другой копией"), std::wstring::npos) << win::Cp1251FromWide(text);
  EXPECT_NE(text.find(L"добавлено записей: 1"), std::wstring::npos) << win::Cp1251FromWide(text);
  EXPECT_NE(text.find(L"удалено записей: 1"), std::wstring::npos) << win::Cp1251FromWide(text);
  // The version it started from: the journal both copies loaded.
  const std::wstring base = text.substr(text.rfind(L'\n') + 1);
  EXPECT_NE(base.find(L"BASE.DAT.history"), std::wstring::npos) << win::Cp1251FromWide(base);
  EXPECT_EQ(ReadAll(base), Journal(Sample())) << win::Cp1251FromWide(base);
  ASSERT_TRUE(vardek_->ClickDialog(told, IDOK));
  EXPECT_EQ(vardek_->WaitExit(), 0u);
  EXPECT_EQ(ReadAll(Data()), SortedJournal(merged));
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
  EXPECT_EQ(VersionNames(dir_, "BASE.DAT").size(), 2u);
}

// BASE.DAT a Unix symbolic link (Wine shows it as a plain file): the save goes
// to the file it points to, and the link stays a link.
TEST_F(E2E, SymbolicLinkStaysALinkAndItsTargetGetsTheJournal) {
  const std::wstring unix_dir = UnixPath(dir_);
  if (unix_dir.empty()) GTEST_SKIP() << "not under Wine";
  const std::wstring target_dir = dir_ + L"\\journals";
  ASSERT_TRUE(CreateDirectoryW(target_dir.c_str(), nullptr));
  const std::wstring target = target_dir + L"\\workshop.dat";
  WriteAll(target, Journal(Sample()));
  const std::wstring link = unix_dir + L"/BASE.DAT";
  UnixCommand(L"/bin/ln -s journals/workshop.dat " + link);
  ASSERT_TRUE(PollUntil([&] { return Exists(Data()); })) << "no link made";

  std::vector<Rec> added = Sample();
  added.push_back(kNew);
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kAdd));
  EXPECT_EQ(vardek_->WaitExit(), 0u);
  EXPECT_EQ(ReadAll(target), SortedJournal(added));
  EXPECT_EQ(ReadAll(Data()), SortedJournal(added));  // through the link
  // Beside the target: the history; beside the link: nothing new.
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"journals"}));
  EXPECT_EQ(VersionNames(target_dir, "workshop.dat").size(), 1u);
  // Still a link: what the target holds, BASE.DAT shows. (Under Wine, deleting
  // the link by its Windows name would delete the target.)
  WriteAll(target, "changed");
  EXPECT_EQ(ReadAll(Data()), "changed");
  UnixCommand(L"/bin/rm " + link);
  EXPECT_TRUE(PollUntil([&] { return !Exists(Data()); })) << "link not removed";
}

// Under Wine, DeleteFileW on a Unix link deletes the file it points to. A link
// beside the journal named as a conflict copy, and one in the history under
// an old version's name, stay links, and their targets outside the folder stay
// as they were: the copy is told as a link and neither merged nor deleted, the
// version neither compressed nor pruned. A plain file under the same names is
// merged and deleted, compressed and then pruned. (A dangling link Wine does
// not list: it is never seen.)
TEST_F(E2E, LinksNamedAsACopyOrAVersionStayAndSoDoTheirTargets) {
  if (UnixPath(dir_).empty()) GTEST_SKIP() << "not under Wine";
  // Each case in a folder of its own, the links' targets in another beside.
  const std::wstring outside = dir_ + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  const std::wstring unix_outside = UnixPath(outside);
  // The links go by their Unix names: by its Windows name a live link would
  // take its target with it, and a dangling one cannot be seen.
  struct UnixCleanup {
    std::wstring links;
    ~UnixCleanup() {
      if (!links.empty()) UnixCommand(L"/bin/rm -f" + links);
    }
  } cleanup;
  enum class Planted { kPlainFile, kLinkToFile, kLinkToFolder, kDanglingLink };
  const struct {
    Planted what;
    const char* name;
  } cases[] = {{Planted::kPlainFile, "plain file"},
               {Planted::kLinkToFile, "link to a file outside"},
               {Planted::kLinkToFolder, "link to a folder outside"},
               {Planted::kDanglingLink, "dangling link"}};
  const std::string journal = Journal(Sample());
  std::vector<Rec> added = Sample();
  added.push_back(kNew);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir = dir_ + L"\\case-" + std::to_wstring(++n);
    const std::wstring history = dir + L"\\BASE.DAT.history";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(history.c_str(), nullptr));
    WriteAll(dir + L"\\BASE.DAT", journal);
    const std::wstring copy = L"BASE.sync-conflict-20261222-101500-SITEB77.DAT";
    const std::wstring version = L"BASE.DAT.history\\BASE.DAT.2026-01-01_10-00-00";
    const std::wstring oldest = history + L"\\BASE.DAT.2025-12-31_10-00-00";
    WriteAll(oldest, journal);
    for (int day = 2; day <= 21; ++day) {
      WriteAll(history + L"\\BASE.DAT.2026-01-" + (day < 10 ? L"0" : L"") + std::to_wstring(day) +
                   L"_10-00-00",
               journal);
    }
    // Each planted name and the target its link points to.
    std::vector<std::pair<std::wstring, std::wstring>> planted;
    for (const std::wstring& name : {copy, version}) {
      const std::wstring target_name = std::to_wstring(n) + L"-" + std::to_wstring(planted.size());
      const std::wstring target = outside + L"\\" + target_name;
      planted.emplace_back(dir + L"\\" + name, target);
      switch (c.what) {
        case Planted::kPlainFile:
          WriteAll(dir + L"\\" + name, journal);
          continue;
        case Planted::kLinkToFile:
          WriteAll(target, journal);
          break;
        case Planted::kLinkToFolder:
          ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
          WriteAll(target + L"\\inside", journal);
          break;
        case Planted::kDanglingLink:
          break;
      }
      std::wstring unix_name = name;
      std::replace(unix_name.begin(), unix_name.end(), L'\\', L'/');
      const std::wstring link = UnixPath(dir) + L"/" + unix_name;
      UnixCommand(L"/bin/ln -s " + unix_outside + L"/" + target_name + L" " + link);
      cleanup.links += L" " + link;
    }
    if (c.what != Planted::kDanglingLink) {
      ASSERT_TRUE(PollUntil([&] { return Exists(planted[1].first); })) << "no link made";
    }

    vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir);
    ASSERT_TRUE(vardek_->started());
    if (c.what != Planted::kDanglingLink) {
      HWND box = vardek_->WaitDialog();
      ASSERT_NE(box, nullptr) << "no notice of the copy";
      const std::wstring text = DialogText(box);
      EXPECT_NE(text.find(copy), std::wstring::npos) << win::Cp1251FromWide(text);
      const std::wstring said = c.what == Planted::kPlainFile
                                    ? L"Копия удалена."
                                    : L"это ссылка на другой файл, она не тронута";
      EXPECT_NE(text.find(said), std::wstring::npos) << win::Cp1251FromWide(text);
      ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
    }
    HWND main = vardek_->WaitMainWindow();
    ASSERT_NE(main, nullptr);
    // The oldest is compressed after the planted version was passed.
    EXPECT_TRUE(PollUntil([&] { return Exists(oldest + L".gz") && !Exists(oldest); }));
    ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kAdd));
    EXPECT_EQ(vardek_->WaitExit(), 0u);
    EXPECT_EQ(ReadAll(dir + L"\\BASE.DAT"), SortedJournal(added));
    EXPECT_FALSE(Exists(oldest + L".gz"));  // pruned, and so is a plain version planted
    EXPECT_FALSE(Exists(planted[1].first + L".gz"));
    for (const auto& [path, target] : planted) {
      SCOPED_TRACE(win::Cp1251FromWide(path));
      switch (c.what) {
        case Planted::kPlainFile:
          EXPECT_FALSE(Exists(path));
          break;
        case Planted::kLinkToFile:
          EXPECT_EQ(ReadAll(target), journal);
          EXPECT_EQ(ReadAll(path), journal);  // the link, still showing it
          break;
        case Planted::kLinkToFolder:
          EXPECT_EQ(ReadAll(target + L"\\inside"), journal);
          EXPECT_EQ(ReadAll(path + L"\\inside"), journal);
          break;
        case Planted::kDanglingLink:
          EXPECT_FALSE(Exists(target));
          WriteAll(target, "made now");  // through the link left there
          EXPECT_EQ(ReadAll(path), "made now");
          break;
      }
    }
  }
}

TEST_F(E2E, LeftoverOfAnInterruptedSaveIsKeptAndReported) {
  const std::string before = Journal(Sample());
  const std::string leftover = Journal({kNew}).substr(0, 1000);
  WriteAll(Data(), before);
  WriteAll(dir_ + L"\\BASE.DAT.~saving-1", leftover);
  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  ASSERT_TRUE(vardek_->started());
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the recovered file";
  EXPECT_FALSE(vardek_->main_window_seen());
  EXPECT_NE(DialogText(box).find(L"BASE.DAT.~saving-1"), std::wstring::npos);
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  HWND main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ExitAndWait(main);
  EXPECT_EQ(ReadAll(Data()), before);
  std::vector<std::wstring> names = Names(dir_);
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names[0], L"BASE.DAT");
  EXPECT_EQ(names[1].rfind(L"BASE.DAT.recovered-", 0), 0u) << win::Cp1251FromWide(names[1]);
  EXPECT_EQ(ReadAll(dir_ + L"\\" + names[1]), leftover);
}

// A save that finds the save lock held by another copy (here this process,
// beside a lock file a killed copy left) waits in a small window that says so
// and counts the time. A copy started in that moment finds the waiting save's
// new file held and leaves it. Let go, the save goes on: the journal holds
// the change and nothing is left beside it. Cancelled in the window, the box
// after it says that another copy holds the journal, and Cancel there puts
// the records into a rescue file.
TEST_F(E2E, SaveWaitingForAnotherCopyShowsAWindowAndKeepsItsNewFile) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "let go");
    RemoveDir(dir_);
    CreateDirectoryW(dir_.c_str(), nullptr);
    const std::string before = Journal(Sample());
    WriteAll(Data(), before);
    WriteAll(Data() + L".~lock", "");  // left by a killed copy: nobody holds it
    LockFile other;
    ASSERT_TRUE(other.Take(*Env::Default(), win::Utf8FromWide(Data() + L".~lock")).ok());
    std::vector<Rec> added = Sample();
    added.push_back(kNew);
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kAdd));
    HWND wait = nullptr;
    ASSERT_TRUE(PollUntil([&] {
      for (HWND w : vardek_->Windows()) {
        if (IsSaveWaitWindow(w) && IsWindowVisible(w)) wait = w;
      }
      return wait != nullptr;
    })) << "no window of the wait";
    EXPECT_NE(ControlText(wait, ui::id::kSaveWaitText).find(L"другая копия"), std::wstring::npos);
    ASSERT_TRUE(PollUntil([&] {
      return ControlText(wait, ui::id::kSaveWaitTime).find(L"Ожидание: 1 с") != std::wstring::npos;
    })) << win::Cp1251FromWide(ControlText(wait, ui::id::kSaveWaitTime));
    // A copy starting now: no leftover to recover, the waiting save's file stays.
    VardekProcess starting(VardekExe(), dir_);
    HWND starting_main = starting.WaitMainWindow();
    ASSERT_NE(starting_main, nullptr) << "the starting copy showed something first";
    EXPECT_TRUE(Exists(Data() + L".~saving-1"));
    for (const std::wstring& name : Names(dir_)) {
      EXPECT_EQ(name.find(L"recovered"), std::wstring::npos) << win::Cp1251FromWide(name);
    }
    ASSERT_TRUE(starting.Click(starting_main, ui::id::kExit));
    EXPECT_EQ(starting.WaitExit(), 0u);
    if (!cancel) {
      other.Release();
      EXPECT_EQ(vardek_->WaitExit(), 0u);
      EXPECT_EQ(ReadAll(Data()), SortedJournal(added));
      EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
      continue;
    }
    ASSERT_TRUE(vardek_->Click(wait, IDCANCEL));
    HWND ask = vardek_->WaitDialog(wait);
    ASSERT_NE(ask, nullptr) << "no Retry/Cancel box";
    const std::wstring text = DialogText(ask);
    EXPECT_NE(text.find(L"другая копия программы"), std::wstring::npos)
        << win::Cp1251FromWide(text);
    EXPECT_EQ(text.find(L"код"), std::wstring::npos) << win::Cp1251FromWide(text);
    ASSERT_TRUE(vardek_->ClickDialog(ask, IDCANCEL));
    HWND rescued = vardek_->WaitDialog(ask);
    ASSERT_NE(rescued, nullptr) << "no rescue notice";
    const std::wstring rescue = RescuePathFrom(DialogText(rescued));
    ASSERT_TRUE(vardek_->ClickDialog(rescued, IDOK));
    EXPECT_EQ(vardek_->WaitExit(), 0u);
    EXPECT_EQ(ReadAll(Data()), before);
    EXPECT_EQ(ReadAll(rescue), SortedJournal(added));
    // Still held by the other copy: its lock stays until it lets go.
    EXPECT_TRUE(Exists(Data() + L".~lock"));
    other.Release();
    EXPECT_FALSE(Exists(Data() + L".~lock"));
  }
}

// The bytes a history version holds, read through JournalReader (any stored
// form); "unreadable" when it cannot be read.
std::string VersionBytes(const std::wstring& path) {
  JournalReader reader;
  if (!reader.Open(*Env::Default(), win::Utf8FromWide(path)).ok()) return "unreadable";
  std::string bytes(reader.Original().size + 1, '\0');
  size_t got = 0;
  const bool read = reader.ReadBytes(bytes.data(), bytes.size(), &got).ok();
  if (!reader.Close().ok() || !read) return "unreadable";
  bytes.resize(got);
  return bytes;
}

// Short sessions of the real program (start, one record added, exit) on a
// journal that starts empty: no version of the empty journal, and after each
// session every version but the newest a delta of the next, each giving back
// the journal its session replaced. The program compacts once its window is
// closed, before it ends.
TEST_F(E2E, ShortSessionsLeaveDeltasOfEveryJournalReplaced) {
  WriteAll(Data(), "");
  const std::wstring history = Data() + L".history";
  std::vector<std::string> replaced;  // oldest first: what each session replaced
  std::vector<Rec> recs;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::string before = ReadAll(Data());
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    const Rec mine = {L"Сеанс " + std::to_wstring(k), L"Гаснет", L"Орлов", L"Пайка"};
    recs.push_back(mine);
    Fill(main, mine);
    ASSERT_TRUE(vardek_->ClickAndWait(main, ui::id::kAdd));
    ExitAndWait(main);
    vardek_.reset();
    EXPECT_EQ(ReadAll(Data()), SortedJournal(recs));
    if (!before.empty()) replaced.push_back(before);
    EXPECT_EQ(VersionNames(dir_, "BASE.DAT").size(), replaced.size());  // one file each
    std::vector<HistoryVersion> versions;                      // newest first
    ASSERT_TRUE(ListHistory(*Env::Default(), win::Utf8FromWide(Data()), &versions).ok());
    ASSERT_EQ(versions.size(), replaced.size());
    for (size_t v = 0; v < versions.size(); ++v) {
      SCOPED_TRACE(versions[v].path);
      EXPECT_EQ(versions[v].delta, v > 0);
      EXPECT_EQ(VersionBytes(win::WideFromUtf8(versions[v].path)),
                replaced[replaced.size() - 1 - v]);
    }
  }
}

// Copies on one journal, each with a record added, all told to exit in the
// same moment: each save waits for the other's replacement and merges, so the
// journal ends with every copy's record and the history with every journal a
// save replaced (the start journal, then with one, two, three of the records).
TEST_F(E2E, CopiesExitingAtOnceKeepEveryRecordAndEveryReplacedJournal) {
  std::vector<Rec> start;
  for (int k = 0; k < 10; ++k) {
    start.push_back({L"Прибор " + std::to_wstring(k), L"Шум", L"Орлов", L"Чистка"});
  }
  WriteAll(Data(), Journal(start));
  constexpr int kCopies = 4;
  std::vector<std::unique_ptr<VardekProcess>> copies;
  std::vector<HWND> mains;
  std::vector<Rec> all = start;
  for (int c = 0; c < kCopies; ++c) {
    copies.push_back(std::make_unique<VardekProcess>(VardekExe(), dir_));
    mains.push_back(copies.back()->WaitMainWindow());
    ASSERT_NE(mains.back(), nullptr);
    const Rec mine = {L"Копия " + std::to_wstring(c), L"Выход", L"Техник", L"Проверено"};
    all.push_back(mine);
    Fill(*copies.back(), mains.back(), mine);
    ASSERT_TRUE(copies.back()->ClickAndWait(mains.back(), ui::id::kAdd));
  }
  for (int c = 0; c < kCopies; ++c) ASSERT_TRUE(copies[c]->Click(mains[c], ui::id::kExit));
  // A copy that merged says so; every other box would be a fault.
  const bool ended = PollUntil([&] {
    bool running = false;
    for (auto& copy : copies) {
      if (!copy->Running()) continue;
      running = true;
      for (HWND w : copy->Windows()) {
        if (IsMainWindow(w) || IsSaveWaitWindow(w) || WindowCaption(w).empty()) continue;
        const std::wstring text = DialogText(w);
        EXPECT_NE(text.find(L"другой копией"), std::wstring::npos) << win::Cp1251FromWide(text);
        copy->ClickDialog(w, IDOK);
      }
    }
    return !running;
  }, 60000);
  ASSERT_TRUE(ended);
  for (auto& copy : copies) EXPECT_EQ(copy->WaitExit(), 0u);
  EXPECT_EQ(ReadAll(Data()), SortedJournal(all));
  std::vector<size_t> versions;
  for (const std::wstring& v : VersionNames(dir_, "BASE.DAT")) {
    versions.push_back(VersionBytes(dir_ + L"\\BASE.DAT.history\\" + v).size() / kRecordBytes);
  }
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<size_t>{10, 11, 12, 13}));
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
}

// `vardek-tool merge BASE.DAT F.DAT` in `dir`, started at once, natively or
// as the .exe; its output goes to tool.txt. Wine starts a Unix program but
// hands out no handle for it: the native tool runs under a shell that notes
// its exit code in rc.txt.
class ToolMerge {
 public:
  ToolMerge(bool native, const std::wstring& dir) : native_(native), dir_(dir) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (native) {
      std::wstring command = L"/bin/sh -c \"cd '" + UnixPath(dir) + L"' && '" +
                             Widen(VARDEK_NATIVE_TOOL_PATH) +
                             L"' merge BASE.DAT F.DAT >tool.txt 2>&1; echo $? >rc.txt\"";
      started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &si, &pi);
      return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const win::unique_file out(CreateFileW((dir + L"\\tool.txt").c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out.get();
    const std::wstring exe = WinePath(Widen(VARDEK_TOOL_EXE_PATH));
    std::wstring command = L"\"" + exe + L"\" merge BASE.DAT F.DAT";
    started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              nullptr, dir.c_str(), &si, &pi);
    if (!started_) return;
    process_.reset(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  ~ToolMerge() {
    if (process_) TerminateProcess(process_.get(), 9);
  }

  bool started() const { return started_; }
  // The exit code once it has ended, else kNoExit.
  DWORD ExitCode() const {
    if (native_) {
      const std::string rc = ReadAll(dir_ + L"\\rc.txt");
      return rc.empty() || rc.back() != '\n' ? kNoExit : std::stoul(rc);
    }
    DWORD code = kNoExit;
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  std::string Output() const { return ReadAll(dir_ + L"\\tool.txt"); }

 private:
  bool native_;
  std::wstring dir_;
  bool started_ = false;
  win::unique_handle process_;
};

// A file copied from the journal with one record more, merged by the tool,
// native and as the .exe, while a copy of the program with one record added
// does its exit save: the tool started a little before or after the copy is
// told to exit, so that their reads, merges and saves fall in every order.
// The journal ends with both records. What each try saw is printed: whether the
// copy merged with the tool's save, or the tool with the copy's.
TEST_F(E2E, ToolMergeWhileACopyExitsKeepsBothChanges) {
  std::vector<Rec> start;
  for (int k = 0; k < 10000; ++k) {
    start.push_back({L"Прибор " + std::to_wstring(k), L"Шум", L"Орлов", L"Чистка"});
  }
  const Rec mine = {L"Копия", L"Выход", L"Техник", L"Проверено"};
  const Rec filed = {L"Из файла", L"Объединение", L"Техник", L"Проверено"};
  std::vector<Rec> file = start, all = start;
  file.push_back(filed);
  all.push_back(mine);
  all.push_back(filed);
  const std::string journal_bytes = Journal(start), file_bytes = Journal(file);
  const std::string expected = SortedJournal(all);
  // Milliseconds from the click on Exit to the tool's start, before it where
  // negative: around the moments where the tool's reads meet the copy's save
  // (measured here); for the .exe 40 ms earlier, about what it needs to start.
  constexpr int kFirstOffset = -40, kLastOffset = 40, kOffsetStep = 5, kExeStart = 40;
  const bool native_built = Exists(WinePath(Widen(VARDEK_NATIVE_TOOL_PATH)));
  std::string seen;
  int tries = 0;
  for (const bool native : {true, false}) {
    if (native && !native_built) {
      seen += "native tool not built: its tries left out\n";
      continue;
    }
    for (int offset = kFirstOffset - (native ? 0 : kExeStart);
         offset <= kLastOffset - (native ? 0 : kExeStart); offset += kOffsetStep) {
      const std::string name = std::string(native ? "native" : ".exe") + " at " +
                               std::to_string(offset) + " ms";
      SCOPED_TRACE(name);
      const std::wstring dir = dir_ + L"\\" + std::to_wstring(++tries);
      ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
      WriteAll(dir + L"\\BASE.DAT", journal_bytes);
      WriteAll(dir + L"\\F.DAT", file_bytes);  // later than the journal
      VardekProcess copy(VardekExe(), dir);
      HWND main = copy.WaitMainWindow();
      ASSERT_NE(main, nullptr);
      Fill(copy, main, mine);
      ASSERT_TRUE(copy.ClickAndWait(main, ui::id::kAdd));
      std::unique_ptr<ToolMerge> tool;
      if (offset < 0) {
        tool = std::make_unique<ToolMerge>(native, dir);
        Sleep(static_cast<DWORD>(-offset));
      }
      ASSERT_TRUE(copy.Click(main, ui::id::kExit));
      if (offset >= 0) {
        Sleep(static_cast<DWORD>(offset));
        tool = std::make_unique<ToolMerge>(native, dir);
      }
      ASSERT_TRUE(tool->started());
      bool copy_merged = false;
      const bool ended = PollUntil([&] {
        for (HWND w : copy.Windows()) {
          if (IsMainWindow(w) || IsSaveWaitWindow(w) || WindowCaption(w).empty()) continue;
          const std::wstring text = DialogText(w);
          EXPECT_NE(text.find(L"другой копией"), std::wstring::npos) << win::Cp1251FromWide(text);
          copy_merged = true;
          copy.ClickDialog(w, IDOK);
        }
        return !copy.Running() && tool->ExitCode() != kNoExit;
      });
      ASSERT_TRUE(ended) << "still running: " << (copy.Running() ? "the copy " : "")
                         << (tool->ExitCode() == kNoExit ? "the tool" : "");
      EXPECT_EQ(copy.WaitExit(), 0u);
      EXPECT_EQ(tool->ExitCode(), 0u) << tool->Output();
      const bool tool_merged = tool->Output().find("другой копией") != std::string::npos;
      const std::string data = ReadAll(dir + L"\\BASE.DAT");
      const bool has_mine = data.find(Bytes(mine)) != std::string::npos;
      const bool has_filed = data.find(Bytes(filed)) != std::string::npos;
      EXPECT_TRUE(data == expected) << "copy's record " << (has_mine ? "kept" : "lost")
                                    << ", file's record " << (has_filed ? "kept" : "lost") << ", "
                                    << data.size() / kRecordBytes << " records";
      seen += name + ": " +
              (copy_merged  ? "the copy merged with the tool's save"
               : tool_merged ? "the tool merged with the copy's save"
                             : "one after the other") +
              (data == expected ? "" : ", journal wrong") + "\n";
      RemoveDir(dir);  // some 30 MB
    }
  }
  std::printf("%s", seen.c_str());
}

// Killed after a record was added, one edited and one deleted, as by the
// task manager or a crash: the next start brings the three changes back from
// the session log, says so, and the journal holds them.
TEST_F(E2E, ChangesBeforeAKillAreBroughtBackAtTheNextStart) {
  const Rec edit = {L"Монитор", L"Мерцает", L"Смирнов", L"Заменён кабель"};
  WriteAll(Data(), Journal(Sample()));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_NO_FATAL_FAILURE(KillAfterAddEditDelete(main, edit));

  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the changes brought back";
  EXPECT_FALSE(vardek_->main_window_seen());
  const std::wstring text = DialogText(box);
  EXPECT_NE(text.find(L"Восстановлено изменений: 3"), std::wstring::npos)
      << win::Cp1251FromWide(text);
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ControlText(main, ui::id::kCounter), L"1 / 3");
  ExitAndWait(main);
  const std::vector<Rec> expected = {edit, Sample()[2], kNew};
  EXPECT_EQ(ReadAll(Data()), SortedJournal(expected));
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
}

// The same, and then a byte of the edit's entry in the log damaged, as a disk
// could: the next start applies the addition and the deletion, does not
// touch record 2, names the change it could not read, and keeps the log's
// bytes in a file of their own that no later start applies.
TEST_F(E2E, ADamagedChangeInTheSessionLogIsToldAndTheOthersBroughtBack) {
  const Rec edit = {L"Монитор", L"Мерцает", L"Смирнов", L"Заменён кабель"};
  WriteAll(Data(), Journal(Sample()));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_NO_FATAL_FAILURE(KillAfterAddEditDelete(main, edit));
  std::wstring log;
  for (const std::wstring& name : Names(dir_)) {
    if (name.rfind(L"BASE.DAT.~session-", 0) == 0) log = dir_ + L"\\" + name;
  }
  ASSERT_FALSE(log.empty());
  std::string damaged = ReadAll(log);
  const size_t at = kSessionHeaderSize + 2 * kSessionEntrySize + 24 + 40;  // in the record
  ASSERT_LT(at, damaged.size());
  damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
  WriteAll(log, damaged);

  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the damaged change";
  const std::wstring text = DialogText(box);
  EXPECT_NE(text.find(L"Восстановлено изменений: 2"), std::wstring::npos)
      << win::Cp1251FromWide(text);
  EXPECT_NE(text.find(L"изменение №2: исправление записи 2"), std::wstring::npos)
      << win::Cp1251FromWide(text);
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ExitAndWait(main);
  const std::vector<Rec> expected = {Sample()[1], Sample()[2], kNew};
  EXPECT_EQ(ReadAll(Data()), SortedJournal(expected));
  std::vector<std::wstring> kept;
  for (const std::wstring& name : Names(dir_)) {
    EXPECT_EQ(name.rfind(L"BASE.DAT.~session-", 0), std::wstring::npos) << "log left";
    if (name.rfind(L"BASE.DAT.rescued-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with(L".session")) << win::Cp1251FromWide(kept[0]);
  EXPECT_EQ(ReadAll(dir_ + L"\\" + kept[0]), damaged);

  // The next start has nothing to bring back: BASE.DAT stays as it is.
  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ExitAndWait(main);
  EXPECT_EQ(ReadAll(Data()), SortedJournal(expected));
}

// The end of the Windows session, in two steps around `wineboot --end-session`
// that session_end.sh runs in a prefix of its own (it ends every program of the
// prefix, this driver too). The folder is VARDEK_E2E_SESSION_DIR.
std::wstring SessionDir() {
  const char* dir = std::getenv("VARDEK_E2E_SESSION_DIR");
  return dir != nullptr && *dir != '\0' ? WinePath(Widen(dir)) : std::wstring();
}

TEST(SessionEnd, Step1RecordAddedThenLeftRunning) {
  const std::wstring dir = SessionDir();
  if (dir.empty()) GTEST_SKIP() << "runs from session_end.sh";
  WriteAll(dir + L"\\BASE.DAT", Journal(Sample()));
  VardekProcess vardek(VardekExe(), dir);
  HWND main = vardek.WaitMainWindow();
  ASSERT_NE(main, nullptr);
  E2E::Fill(vardek, main, kNew);
  ASSERT_TRUE(vardek.ClickAndWait(main, ui::id::kAdd));
  vardek.Detach();
}

TEST(SessionEnd, Step2JournalSavedWhenTheSessionEnded) {
  const std::wstring dir = SessionDir();
  if (dir.empty()) GTEST_SKIP() << "runs from session_end.sh";
  EXPECT_EQ(FindVardek(), 0u) << "still running";
  std::vector<Rec> expected = Sample();
  expected.push_back(kNew);
  EXPECT_EQ(ReadAll(dir + L"\\BASE.DAT"), SortedJournal(expected));
  // Saved, so the session log is gone and nothing was rescued.
  EXPECT_EQ(Names(dir), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
}

// A sync engine's conflict copy beside the journal: merged from the version
// both sites saved from before the main window opens, told, and removed.
TEST_F(E2E, ConflictCopyIsMergedBeforeTheUserWorks) {
  const Rec edit = {L"Монитор", L"Мерцает", L"Смирнов", L"Заменён кабель"};
  std::vector<Rec> here = Sample(), there = Sample(), merged = Sample();
  here.push_back(kNew);
  there[1] = edit;
  merged.push_back(kNew);
  merged[1] = edit;
  // Both sites saved from Sample; the engine kept this site's save and put
  // the other one beside it.
  const std::wstring copy = dir_ + L"\\BASE.sync-conflict-20261222-101500-SITEB77.DAT";
  WriteAll(Data(), Journal(Sample()));
  SaveAtSite("SITEB77", Data(), there);
  ASSERT_TRUE(MoveFileW(Data().c_str(), copy.c_str()));
  WriteAll(Data(), Journal(Sample()));
  SaveAtSite("SITEA", Data(), here);
  ASSERT_EQ(ReadAll(Data()), SortedJournal(here));
  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  ASSERT_TRUE(vardek_->started());
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the merged copy";
  EXPECT_FALSE(vardek_->main_window_seen());
  const std::wstring text = DialogText(box);
  for (const wchar_t* part : {L"BASE.sync-conflict-20261222-101500-SITEB77.DAT",
                              L"добавлено записей: 1", L"удалено записей: 1", L"Копия удалена."}) {
    EXPECT_NE(text.find(part), std::wstring::npos) << win::Cp1251FromWide(text);
  }
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  HWND main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ExitAndWait(main);
  EXPECT_EQ(ReadAll(Data()), SortedJournal(merged));
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"BASE.DAT", L"BASE.DAT.history"}));
}

// Records "Прибор 1".."Прибор n", a journal beside which copies are found.
std::vector<Rec> Devices(int n) {
  std::vector<Rec> recs;
  for (int k = 1; k <= n; ++k) {
    recs.push_back({L"Прибор " + std::to_wstring(k), L"Не включается", L"Иванов", L"Заменён блок"});
  }
  return recs;
}

// An empty conflict copy beside a journal of 7 records is no version of it:
// before the main window the program names it and says why it was not
// merged; journal and copy stay as they were, and the end of the run does
// not tell it again.
TEST_F(E2E, EmptyConflictCopyIsKeptAndNamedAtTheStart) {
  ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\BASE.DAT.history").c_str(), nullptr));
  const std::vector<Rec> seven = Devices(7), older(seven.begin(), seven.begin() + 5);
  WriteAll(dir_ + L"\\BASE.DAT.history\\BASE.DAT.2026-12-22_10-00-00", SortedJournal(older));
  const std::string journal = SortedJournal(seven);
  WriteAll(Data(), journal);
  const std::wstring name = L"BASE.sync-conflict-20261222-101500-SITEB77.DAT";
  WriteAll(dir_ + L"\\" + name, "");
  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  ASSERT_TRUE(vardek_->started());
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the copy";
  EXPECT_FALSE(vardek_->main_window_seen());
  const std::wstring text = DialogText(box);
  for (const std::wstring& part :
       {name, std::wstring(L"не объединена"), std::wstring(L"файл пустой (0 байт)"),
        std::wstring(L"Копия оставлена, журнал не изменён")}) {
    EXPECT_NE(text.find(part), std::wstring::npos) << win::Cp1251FromWide(text);
  }
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  HWND main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ControlText(main, ui::id::kCounter), L"1 / 7");
  ExitAndWait(main);
  EXPECT_EQ(ReadAll(Data()), journal);
  ASSERT_TRUE(Exists(dir_ + L"\\" + name));
  EXPECT_EQ(ReadAll(dir_ + L"\\" + name), "");
}

// A conflict copy that holds 2 of the journal's 10 records would delete 8:
// the program asks first, naming the copy and the count. No leaves both as
// they were (and the next start asks again); Yes merges.
TEST_F(E2E, CopyThatWouldRemoveMuchIsMergedOnlyOnYes) {
  const std::vector<Rec> ten = Devices(10), two(ten.begin(), ten.begin() + 2);
  const std::string journal = SortedJournal(ten);
  // The other site deleted 8 of the 10 and saved; the engine kept this
  // site's journal and put that save beside it.
  const std::wstring name = L"BASE.sync-conflict-20261222-101500-SITEB77.DAT";
  WriteAll(Data(), journal);
  SaveAtSite("SITEB77", Data(), two);
  ASSERT_TRUE(MoveFileW(Data().c_str(), (dir_ + L"\\" + name).c_str()));
  WriteAll(Data(), journal);
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
    vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
    ASSERT_TRUE(vardek_->started());
    HWND question = vardek_->WaitDialog();
    ASSERT_NE(question, nullptr) << "no question";
    const std::wstring asked = DialogText(question);
    for (const std::wstring& part : {name, std::wstring(L"было бы удалено 8 записей из 10"),
                                     std::wstring(L"Да (Yes)"), std::wstring(L"Нет (No)")}) {
      EXPECT_NE(asked.find(part), std::wstring::npos) << win::Cp1251FromWide(asked);
    }
    ASSERT_TRUE(vardek_->ClickDialog(question, answer));
    HWND told = vardek_->WaitDialog(question);
    ASSERT_NE(told, nullptr) << "no notice of what was done";
    const std::wstring text = DialogText(told);
    const wchar_t* part = answer == IDNO ? L"Удаление не подтверждено" : L"Копия удалена.";
    EXPECT_NE(text.find(part), std::wstring::npos) << win::Cp1251FromWide(text);
    ASSERT_TRUE(vardek_->ClickDialog(told, IDOK));
    HWND main = vardek_->WaitMainWindow();
    ASSERT_NE(main, nullptr);
    ExitAndWait(main);
    EXPECT_EQ(ReadAll(Data()), answer == IDNO ? journal : SortedJournal(two));
    EXPECT_EQ(Exists(dir_ + L"\\" + name), answer == IDNO);
    vardek_.reset();
  }
}

// Killed after an add and an edit; then BASE.DAT is replaced by hand, so the
// session's journal is nowhere: the next start keeps the session's added and
// edited records in a file of changes and names it, and the guide's command
// for it, run through vardek-tool.exe, adds them to the journal, removing
// nothing.
TEST_F(E2E, SessionsFileOfChangesIsMergedAsTheGuideSays) {
  const Rec edit = {L"Монитор", L"Мерцает", L"Смирнов", L"Заменён кабель"};
  WriteAll(Data(), Journal(Sample()));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_NO_FATAL_FAILURE(AddNewAndEditSecond(main, edit));
  ASSERT_TRUE(PollUntil([&] { return ControlText(main, ui::id::kCounter) == L"2 / 4"; }));
  vardek_->Kill();
  // An older copy of the journal put back by hand, with a record of its own.
  const Rec own = {L"Модем", L"Нет связи", L"Кузнецов", L"Заменён блок питания"};
  const std::vector<Rec> replaced = {Sample()[0], Sample()[1], own};
  ASSERT_TRUE(DeleteFileW(Data().c_str()));
  WriteAll(Data(), SortedJournal(replaced));

  vardek_ = std::make_unique<VardekProcess>(VardekExe(), dir_);
  HWND box = vardek_->WaitDialog();
  ASSERT_NE(box, nullptr) << "no notice of the session";
  const std::wstring text = DialogText(box);
  EXPECT_NE(text.find(L"Его изменения не удалось внести в журнал"), std::wstring::npos)
      << win::Cp1251FromWide(text);
  const std::wstring rescue = RescuePathFrom(text);
  const std::wstring rescue_name = rescue.substr(rescue.rfind(L'\\') + 1);
  EXPECT_EQ(rescue_name.rfind(L"BASE.DAT.rescued-", 0), 0u) << win::Cp1251FromWide(rescue);
  EXPECT_EQ(rescue_name.substr(rescue_name.size() - 8), L".changes") << win::Cp1251FromWide(rescue);
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  main = vardek_->WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ExitAndWait(main);
  EXPECT_EQ(ReadAll(Data()), SortedJournal(replaced));

  // The guide: vardek-tool merge BASE.DAT BASE.DAT.rescued-….changes
  ASSERT_EQ(RunVardekTool(dir_, {L"merge", L"BASE.DAT", rescue_name}), 0u);
  const std::vector<Rec> merged = {Sample()[0], Sample()[1], own, kNew, edit};
  EXPECT_EQ(ReadAll(Data()), SortedJournal(merged));
  EXPECT_TRUE(Exists(rescue));
}

// The small, empty file system full_disk.sh mounts (VARDEK_E2E_FULL_DISK_DIR),
// as Wine names it; empty when the test runs without it.
std::wstring FullDiskDir() {
  wchar_t unix_dir[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VARDEK_E2E_FULL_DISK_DIR", unix_dir, MAX_PATH) == 0) return {};
  return WinePath(unix_dir);
}

TEST_F(E2E, FullDiskKeepsTheDataFileAndRescuesElsewhere) {
  const std::wstring dir = FullDiskDir();
  if (dir.empty()) GTEST_SKIP() << "needs a small file system (full_disk.sh)";
  const std::wstring data = dir + L"\\BASE.DAT";
  // 30 records fit; the new file of 31 beside them does not.
  std::vector<Rec> recs;
  for (int i = 0; i < 30; ++i) {
    recs.push_back({L"Прибор " + std::to_wstring(100 + i), L"Не работает", L"Иванов", L"Проверка"});
  }
  const std::string before = Journal(recs);
  WriteAll(data, before);
  ASSERT_EQ(ReadAll(data), before);

  HWND main = Start(dir);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kAdd));

  HWND ask = vardek_->WaitDialog();
  ASSERT_NE(ask, nullptr) << "no Retry/Cancel box";
  const std::wstring question = DialogText(ask);
  EXPECT_NE(question.find(L"112"), std::wstring::npos) << win::Cp1251FromWide(question);
  ASSERT_TRUE(vardek_->ClickDialog(ask, IDCANCEL));

  HWND told = vardek_->WaitDialog(ask);
  ASSERT_NE(told, nullptr) << "no rescue notice";
  const std::wstring rescue = RescuePathFrom(DialogText(told));
  EXPECT_NE(rescue.rfind(dir, 0), 0u) << "rescued onto the full disk";
  recs.push_back(kNew);
  EXPECT_EQ(ReadAll(rescue), SortedJournal(recs)) << win::Cp1251FromWide(rescue);
  ASSERT_TRUE(vardek_->ClickDialog(told, IDOK));
  EXPECT_EQ(vardek_->WaitExit(), 0u);
  EXPECT_EQ(ReadAll(data), before);
  EXPECT_EQ(Names(dir), std::vector<std::wstring>{L"BASE.DAT"});
  DeleteFileW(rescue.c_str());
  DeleteFileW(data.c_str());
}

// With every rescue folder on the full disk too, the program warns that Cancel
// loses the changes; Retry once there is room saves them after all.
TEST_F(E2E, FullDiskEverywhereWarnsBeforeLosingTheChanges) {
  const std::wstring dir = FullDiskDir();
  if (dir.empty()) GTEST_SKIP() << "needs a small file system (full_disk.sh)";
  const std::wstring data = dir + L"\\BASE.DAT", filler = dir + L"\\filler";
  const std::wstring app_data = dir + L"\\appdata", temp = dir + L"\\temp";
  std::vector<Rec> added = Sample();
  added.push_back(kNew);
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "Retry after making room" : "Cancel");
    CreateDirectoryW(app_data.c_str(), nullptr);
    CreateDirectoryW(temp.c_str(), nullptr);
    const std::string before = Journal(Sample());
    WriteAll(data, before);
    // 64 KiB in 4 KiB pages: the journal takes 2, the filler all but one.
    WriteAll(filler, std::string(13 * 4096, 'x'));
    ASSERT_EQ(ReadAll(filler).size(), 13u * 4096);

    HWND main = Start(dir, {{L"LOCALAPPDATA", app_data}, {L"TMP", temp}, {L"TEMP", temp}});
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(CommitAndExit(main, kNew, ui::id::kAdd));
    HWND ask = vardek_->WaitDialog();
    ASSERT_NE(ask, nullptr) << "no Retry/Cancel box";
    ASSERT_TRUE(vardek_->ClickDialog(ask, IDCANCEL));

    HWND last = vardek_->WaitDialog(ask);
    ASSERT_NE(last, nullptr) << "no last warning";
    const std::wstring warning = DialogText(last);
    EXPECT_NE(warning.find(L"ПОТЕРЯНЫ"), std::wstring::npos) << win::Cp1251FromWide(warning);
    EXPECT_NE(GetDlgItem(last, IDRETRY), nullptr);
    EXPECT_EQ(ReadAll(data), before);
    if (retry) DeleteFileW(filler.c_str());
    ASSERT_TRUE(vardek_->ClickDialog(last, retry ? IDRETRY : IDCANCEL));
    EXPECT_EQ(vardek_->WaitExit(), 0u);
    EXPECT_EQ(ReadAll(data), retry ? SortedJournal(added) : before);
    // Cancelled, the changes stay in the session log for the next start.
    int logs = 0;
    for (const std::wstring& name : Names(dir)) {
      if (name.rfind(L"BASE.DAT.~session-", 0) != 0) continue;
      ++logs;
      DeleteFileW((dir + L"\\" + name).c_str());
    }
    EXPECT_EQ(logs, retry ? 0 : 1);
    DeleteFileW((data + L".~lock").c_str());
    RemoveDir(data + L".history");
    DeleteFileW(filler.c_str());
    DeleteFileW(data.c_str());
    EXPECT_TRUE(Names(temp).empty());
    RemoveDir(app_data + L"\\Vardek");
    EXPECT_TRUE(Names(app_data).empty());
    RemoveDir(app_data);
    RemoveDir(temp);
    EXPECT_TRUE(Names(dir).empty());
    vardek_.reset();
  }
}

// A new report that does not fit leaves the old one exactly as it was: it is
// written beside Temp.txt and would replace it only when complete.
TEST_F(E2E, FullDiskNewReportKeepsTheOldReport) {
  const std::wstring dir = FullDiskDir();
  if (dir.empty()) GTEST_SKIP() << "needs a small file system (full_disk.sh)";
  const std::wstring data = dir + L"\\BASE.DAT", report = dir + L"\\Temp.txt";
  // 30 records take 11 of the 16 pages and the old report one; the new
  // report of about 38 KB fits neither beside it nor in its place.
  std::vector<Rec> recs;
  for (int i = 0; i < 30; ++i) {
    recs.push_back({L"Прибор " + std::to_wstring(100 + i), L"Не работает", L"Иванов",
                    L"Проверка " + std::wstring(1200, L'ж') + L"."});
  }
  WriteAll(data, Journal(recs));
  std::string old;
  for (int i = 0; i < 4000; ++i) old += static_cast<char>(i * 7 % 256);
  WriteAll(report, old);
  ASSERT_EQ(ReadAll(report), old);

  HWND main = Start(dir);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(vardek_->Click(main, ui::id::kSelection));  // "Новая выборка" is set at start
  HWND dialog = vardek_->WaitDialog();
  ASSERT_NE(dialog, nullptr) << "no selection dialog";
  vardek_->Type(dialog, ui::id::kFindText, L"Прибор");
  ASSERT_TRUE(vardek_->Click(dialog, IDCANCEL));
  HWND box = nullptr;
  ASSERT_TRUE(PollUntil([&] {
    for (HWND w : vardek_->Windows()) {
      wchar_t caption[64] = {};
      GetWindowTextW(w, caption, 64);
      if (std::wstring(caption) == L"Выборка данных") box = w;
    }
    return box != nullptr;
  })) << "no closing message";
  const std::wstring text = DialogText(box);
  EXPECT_NE(text.find(L"\\Temp.txt\n"), std::wstring::npos) << win::Cp1251FromWide(text);
  EXPECT_NE(text.find(L"(код 112)"), std::wstring::npos) << win::Cp1251FromWide(text);
  EXPECT_TRUE(text.ends_with(L"Выборка не записана.")) << win::Cp1251FromWide(text);
  ASSERT_TRUE(vardek_->ClickDialog(box, IDOK));
  ExitAndWait(main);
  EXPECT_TRUE(ReadAll(report) == old) << ReadAll(report).size() << " bytes";
  std::vector<std::wstring> names = Names(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"BASE.DAT", L"Temp.txt"}));
  DeleteFileW(report.c_str());
  DeleteFileW(data.c_str());
}

}  // namespace
}  // namespace vardek::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
