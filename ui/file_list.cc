#include "ui/file_list.h"

#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/program_identity.h"
#include "win/handles.h"
#include "win/text.h"

namespace vardek::ui {
namespace {

constexpr wchar_t kTitle[] = L"Список файлов";
constexpr wchar_t kDataFilter[] = L"DAT файлы (*.dat)|*.dat";
constexpr wchar_t kTextFilter[] = L"TXT файлы (*.txt)|*.txt";

// Dialog flags both lists use.
constexpr DWORD kFileListFlags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
constexpr size_t kFileNameChars = 8192;
constexpr size_t kFileTitleChars = 260;

std::wstring SystemDirectory() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
}

bool HasExtension(std::wstring_view path, std::wstring_view ext) {
  const size_t slash = path.find_last_of(L"\\/");
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash)) {
    return false;
  }
  const std::wstring_view tail = path.substr(dot + 1);
  return CompareStringOrdinal(tail.data(), static_cast<int>(tail.size()), ext.data(),
                              static_cast<int>(ext.size()), TRUE) == CSTR_EQUAL;
}

// The system's notepad.exe from the system directory, with the quoted path as
// its one argument: the file is only read and shown, never run.
void ViewTextFile(const std::wstring& path) {
  if (!HasExtension(path, L"txt")) return;
  const std::wstring viewer = SystemDirectory() + L"\\notepad.exe";
  std::wstring line = L"\"" + viewer + L"\" \"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Nothing waits for the viewer: its handles go at once.
  if (CreateProcessW(viewer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    const win::unique_process viewer_process(pi);
  }
}

// The journal goes to `path` at exit only when the user says so.
void OfferAsDataFile(RecordStore& store, const std::wstring& path) {
  if (!HasExtension(path, L"dat")) return;
  const std::wstring question = L"Сохранять журнал при выходе в файл\n" + path + L"\nвместо " +
                                win::WideFromUtf8(store.DataFileName()) +
                                L" ?\n\nПрежнее содержимое этого файла будет заменено.";
  if (MessageBoxW(nullptr, question.c_str(), kProgramCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
    store.SetDataFileName(win::Utf8FromWide(path));
  }
}

// The open-file dialog (76-byte description, W form). `filter` is pairs of
// display name and pattern separated by '|'; the dialog opens in
// `initial_dir`; empty `title` and `default_ext` are not passed.
// Returns true when the user confirmed a file: `file_name` then holds its
// full path and `flags` the flags as the dialog left them. False on cancel or
// failure, with `file_name` and `flags` unchanged.
bool PickFile(HWND owner, std::wstring_view title, std::wstring& file_name,
              std::wstring_view initial_dir, std::wstring_view filter,
              std::wstring_view default_ext, DWORD& flags) {
  // Pairs separated by zeros, the list ended by two.
  std::wstring filters(filter);
  std::replace(filters.begin(), filters.end(), L'|', L'\0');
  filters.push_back(L'\0');

  const std::wstring dir(initial_dir);
  const std::wstring title_z(title);
  const std::wstring ext_z(default_ext);

  // The given name up to its first zero, then a zero; the rest blanks.
  std::vector<wchar_t> name(kFileNameChars, L' ');
  const size_t given = std::min(file_name.find(L'\0'), file_name.size());
  const size_t kept = std::min(given, kFileNameChars - 1);
  std::copy_n(file_name.begin(), kept, name.begin());
  name[kept] = L'\0';
  std::vector<wchar_t> file_title(kFileTitleChars, L'\0');

  OPENFILENAMEW ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;  // 76 bytes
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrFileTitle = file_title.data();
  ofn.nMaxFileTitle = static_cast<DWORD>(file_title.size());
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrTitle = title_z.empty() ? nullptr : title_z.c_str();
  ofn.Flags = flags;
  ofn.lpstrDefExt = ext_z.empty() ? nullptr : ext_z.c_str();
  if (!GetOpenFileNameW(&ofn)) return false;

  // Up to the first zero: what the dialog wrote ends there, whatever the
  // buffer held after it.
  const auto end = std::find(name.begin(), name.end(), L'\0');
  file_name.assign(name.begin(), end);
  flags = ofn.Flags;
  return true;
}

// Steps shared by both lists, over the program's current directory; returns
// the confirmed path or "".
std::wstring ListFiles(RunningProgram& program, std::wstring_view filter,
                       std::wstring_view default_ext) {
  std::wstring name;
  DWORD flags = kFileListFlags;
  const std::wstring dir = win::WideFromUtf8(program.env.CurrentDirectory());
  if (!PickFile(program.main, kTitle, name, dir, filter, default_ext, flags)) return {};
  return name;
}

}  // namespace

void ListDataFiles(RunningProgram& program) {
  const std::wstring chosen = ListFiles(program, kDataFilter, L"dat");
  if (!chosen.empty()) OfferAsDataFile(program.store, chosen);
}

void ListTextFiles(RunningProgram& program) {
  const std::wstring chosen = ListFiles(program, kTextFilter, L"txt");
  if (!chosen.empty()) ViewTextFile(chosen);
}

}  // namespace vardek::ui
