// The File menu's file list: the open-file dialog over the current directory.
//
// A file confirmed from the "*.TXT" list is opened for reading in the
// system's text viewer (only a .txt file, and never run). A file confirmed
// from the "*.DAT" list becomes the file the exit save writes (DataFileName)
// only after the user agreed, in a question that names it, to have its
// content replaced; the records in memory and the main window stay as they
// are either way.
#ifndef VARDEK_UI_FILE_LIST_H_
#define VARDEK_UI_FILE_LIST_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace vardek::ui {

// Commands 301 ("*.DAT") and 305 ("*.TXT"), given the main window.
void ListDataFiles(HWND main);
void ListTextFiles(HWND main);

// Dialog flags both lists use: OFN_FILEMUSTEXIST | OFN_HIDEREADONLY.
inline constexpr DWORD kFileListFlags = 0x1004;
inline constexpr size_t kFileNameChars = 8192;
inline constexpr size_t kFileTitleChars = 260;

// The open-file dialog (76-byte description, W form). `filter` is pairs of
// display name and pattern separated by '|'; an empty `initial_dir` means
// the current directory; empty `title` and `default_ext` are not passed.
// Returns true when the user confirmed a file: `file_name` then holds its
// full path and `flags` the flags as the dialog left them. False on cancel or
// failure, with `file_name` and `flags` unchanged.
bool PickFile(HWND owner, std::wstring_view title, std::wstring& file_name,
              std::wstring_view initial_dir, std::wstring_view filter,
              std::wstring_view default_ext, DWORD& flags);

}  // namespace vardek::ui

#endif  // VARDEK_UI_FILE_LIST_H_
