// The Win32 Env. Paths arrive as UTF-8 and go to the W API as UTF-16; error
// codes are GetLastError's.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/filename.h"
#include "win/handles.h"
#include "win/text.h"

namespace vardek {
namespace {

using win::Utf8FromWide;
using win::WideFromUtf8;

Status LastError(Status::Op op, const std::string& path) {
  return Status::Error(op, static_cast<int>(GetLastError()), path);
}

constexpr DWORD kMaxIo = 1u << 30;

// Where every open file is locked besides its share mode (core/env.h): one
// byte, kHeldByte. Wine passes LockFileEx on to the Unix file as a POSIX record
// lock, which is what makes the native build's opens and these exclude each other.
OVERLAPPED AtHeldByte() {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kHeldByte);
  at.OffsetHigh = static_cast<DWORD>(kHeldByte >> 32);
  return at;
}

// `path` as the system's own name of it (\??\C:\x, \??\UNC\server\share\x), which
// a rename by handle needs: the call takes no path of the Win32 form.
std::wstring NtPath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    if (n == 0) return L"\\??\\" + wide;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Whether two handle informations are of one file.
bool SameFileInfo(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE OpenForQuery(const std::string& path);

class WinFile : public File {
 public:
  WinFile(win::unique_file h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  ~WinFile() override { Close(); }

  Status Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    char* p = static_cast<char*>(buf);
    while (*got < n) {
      const DWORD want = n - *got < kMaxIo ? static_cast<DWORD>(n - *got) : kMaxIo;
      DWORD r = 0;
      if (!ReadFile(h_.get(), p + *got, want, &r, nullptr))
        return LastError(Status::Op::kRead, path_);
      if (r == 0) break;
      *got += r;
    }
    return Status::OK();
  }

  Status Write(const void* buf, size_t n, size_t* written) override {
    const DWORD want = n < kMaxIo ? static_cast<DWORD>(n) : kMaxIo;
    DWORD w = 0;
    // On a full disk WriteFile may succeed with a short count; the caller checks.
    const BOOL ok = WriteFile(h_.get(), buf, want, &w, nullptr);
    *written = w;
    if (!ok) return LastError(Status::Op::kWrite, path_);
    return Status::OK();
  }

  Status Seek(uint64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h_.get(), li, nullptr, FILE_BEGIN))
      return LastError(Status::Op::kRead, path_);
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(h_.get(), &li)) return LastError(Status::Op::kStat, path_);
    *size = static_cast<uint64_t>(li.QuadPart);
    return Status::OK();
  }

  Status Truncate() override {
    if (!SetEndOfFile(h_.get())) return LastError(Status::Op::kWrite, path_);
    return Status::OK();
  }

  Status Sync() override {
    if (!FlushFileBuffers(h_.get())) return LastError(Status::Op::kFlush, path_);
    return Status::OK();
  }

  Status Close() override {
    if (!h_) return Status::OK();
    // The system may let go of the locks of a closed handle only some time
    // later: unlocked first, so that the next opener finds the file free.
    OVERLAPPED at = AtHeldByte();
    UnlockFileEx(h_.get(), 0, 1, 0, &at);
    // Closed here rather than by the owner, so that a failure is reported.
    if (!CloseHandle(h_.release())) return LastError(Status::Op::kClose, path_);
    return Status::OK();
  }

  Status Rename(const std::string& to) override {
    // A virus scanner or indexer may hold the target for a moment, as for
    // Env::Rename.
    for (int attempt = 0;; ++attempt) {
      if (RenameHandle(to)) {
        path_ = to;
        return Status::OK();
      }
      const DWORD err = GetLastError();
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 9) {
        return Status::Error(Status::Op::kRename, static_cast<int>(err), path_);
      }
      ::Sleep(50);
    }
  }

  Status Remove() override {
    if (!Named()) return Status::Error(Status::Op::kDelete, syserr::kFileNotFound, path_);
    // Away from its name first, still held: Wine deletes a file on close
    // only after it let go of the file's locks, and a native opener could
    // take the lock under the old name in between.
    const std::string away =
        GonePath(path_, GetCurrentProcessId(), reinterpret_cast<uintptr_t>(h_.get()));
    if (!RenameHandle(away)) return LastError(Status::Op::kDelete, path_);
    path_ = away;
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!SetFileInformationByHandle(h_.get(), FileDispositionInfo, &gone, sizeof gone)) {
      return LastError(Status::Op::kDelete, path_);
    }
    return Status::OK();
  }

  // Whether path_ still names the open file (the same volume and file index).
  bool Named() const {
    BY_HANDLE_FILE_INFORMATION open, named;
    const win::unique_file query(OpenForQuery(path_));
    return query && GetFileInformationByHandle(h_.get(), &open) &&
           GetFileInformationByHandle(query.get(), &named) && SameFileInfo(open, named);
  }

 private:
  // Renames the open file to `to`, replacing what is there; false with the
  // system's error.
  bool RenameHandle(const std::string& to) {
    const std::wstring name = NtPath(to);
    const size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(h_.get(), FileRenameInfo, info, static_cast<DWORD>(bytes)) !=
           FALSE;
  }

  win::unique_file h_;  // closed with the file if Close was not called
  std::string path_;
};

std::string FolderFromEnvironment(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return std::string();
  return Utf8FromWide(std::wstring(buf, n));
}

std::string WithoutTrailingSeparator(std::string dir) {
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

bool EnsureDirectory(const std::string& dir) {
  if (CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr)) return true;
  const DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS) return false;
  const DWORD attr = GetFileAttributesW(WideFromUtf8(dir).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Size, last-write time and attributes, the part of FileInfo that both
// WIN32_FILE_ATTRIBUTE_DATA and BY_HANDLE_FILE_INFORMATION carry.
template <typename Data>
void FillInfo(const Data& d, FileInfo* info) {
  info->size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info->modified =
      static_cast<int64_t>((static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                           d.ftLastWriteTime.dwLowDateTime);
  info->read_only = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->directory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A handle for asking about the file `path` names, links followed: no access
// to its data, so it opens even while another opener holds the file exclusively.
HANDLE OpenForQuery(const std::string& path) {
  return CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What Wine 8 shows of a Unix symbolic link through this API (measured, for
// Env::Kind). A link to a file looks like that file almost everywhere:
// GetFileAttributesW, FindFirstFileW, FindFirstFileExW and FileAttributeTagInfo
// give the file's attributes (0x20, reparse tag 0), with or without
// FILE_FLAG_OPEN_REPARSE_POINT; GetFileInformationByHandle(Ex) gives the
// file's volume serial, file index and link count (as each hard link of a file
// does), and FSCTL_GET_REPARSE_POINT fails with 4390 (not a reparse point).
// Only GetFinalPathNameByHandleW tells it: the file's path (also for a link to
// a file of the same folder), where a plain file and each of its hard links
// gives its own. A link to a folder shows FILE_ATTRIBUTE_REPARSE_POINT |
// FILE_ATTRIBUTE_DIRECTORY (0x410) when listed or asked by name, 0x10 through
// a handle. A dangling link is left out of a listing; by its name,
// GetFileAttributesW and CreateFileW fail with 2, FindFirstFileW with 18 (for
// nothing there: 2), CREATE_NEW with 80.
// What Wine does to a link to a file: DeleteFileW, and closing a handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, delete the
// file it points to and leave the link; MoveFileExW from the link moves that
// file into the new name and leaves the link; MoveFileExW onto the link
// replaces the link alone. On a link to a folder DeleteFileW and MoveFileExW
// onto it fail with 5, RemoveDirectoryW with 145; on a dangling link
// DeleteFileW fails with 2 and MoveFileExW onto it replaces it.
//
// GetFinalPathNameByHandleW of the file or folder `path` names, every link
// followed; false (GetLastError tells why) when it cannot be had.
bool FinalPathOf(const std::string& path, std::wstring* final) {
  const win::unique_file h(OpenForQuery(path));
  if (!h) return false;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      *final = std::move(buf);
      return true;
    }
    buf.resize(n + 1);
  }
}

// \\?\C:\x -> C:\x, \\?\UNC\server\share -> \\server\share.
std::wstring WithoutLongPathPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

class WinEnv : public Env {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    out->reset();
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_ALWAYS;
    switch (mode) {
      case OpenMode::kReadWriteCreate:
        break;
      case OpenMode::kReadCreate:
        access = GENERIC_READ;
        break;
      case OpenMode::kRead:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
      case OpenMode::kCreateNew:
        // Delete access: renamed or removed while held (File::Rename, Remove).
        access |= DELETE;
        disposition = CREATE_NEW;
        break;
      case OpenMode::kAppendCreate:
        access = GENERIC_WRITE;
        break;
      case OpenMode::kLockFile:
        return OpenLockFile(path, out);
    }
    // Share mode 0: shared with nobody while open.
    win::unique_file h(CreateFileW(WideFromUtf8(path).c_str(), access, 0, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return LastError(Status::Op::kOpen, path);
    // Exclusive, and refused at once when another holds it. A file system
    // without byte-range locks refuses it otherwise: the share mode holds there.
    OVERLAPPED at = AtHeldByte();
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
        GetLastError() == ERROR_LOCK_VIOLATION) {
      // Held by another opener (of the native build); a new file, taken by one
      // between its creation and the lock, is a name taken.
      return Status::Error(Status::Op::kOpen,
                           disposition == CREATE_NEW ? syserr::kFileExists : syserr::kLockViolation,
                           path);
    }
    if (mode == OpenMode::kAppendCreate) {
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) {
        return LastError(Status::Op::kOpen, path);
      }
    }
    auto file = std::make_unique<WinFile>(std::move(h), path);
    // Between the creation and the byte lock, a native opener (a recovery of
    // leftovers) may have held the empty file, let go and renamed or removed
    // it: held now, it is no longer the name's.
    if (disposition == CREATE_NEW && !file->Named()) {
      return Status::Error(Status::Op::kOpen, syserr::kFileExists, path);
    }
    *out = std::move(file);
    return Status::OK();
  }

  // Opens and holds the lock file `path` (OpenMode::kLockFile) with delete
  // access, until what is held is what the name names.
  Status OpenLockFile(const std::string& path, std::unique_ptr<File>* out) {
    for (;;) {
      win::unique_file h(CreateFileW(WideFromUtf8(path).c_str(),
                                     GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) return LastError(Status::Op::kOpen, path);
      OVERLAPPED at = AtHeldByte();
      if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) &&
          GetLastError() == ERROR_LOCK_VIOLATION) {
        return Status::Error(Status::Op::kOpen, syserr::kLockViolation, path);
      }
      auto file = std::make_unique<WinFile>(std::move(h), path);
      if (file->Named()) {
        *out = std::move(file);
        return Status::OK();
      }
    }
  }

  Status Stat(const std::string& path, FileInfo* info) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &d)) {
      return LastError(Status::Op::kStat, path);
    }
    FillInfo(d, info);
    return Status::OK();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    const std::wstring wfrom = WideFromUtf8(from);
    const std::wstring wto = WideFromUtf8(to);
    // A virus scanner or indexer may hold the target for a moment.
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(wfrom.c_str(), wto.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Status::OK();
      }
      const DWORD err = GetLastError();
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 9) {
        return Status::Error(Status::Op::kRename, static_cast<int>(err), from);
      }
      Sleep(50);
    }
  }

  Status Delete(const std::string& path) override {
    if (!DeleteFileW(WideFromUtf8(path).c_str())) return LastError(Status::Op::kDelete, path);
    return Status::OK();
  }

  Status List(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    const std::string pattern = JoinPath(dir.empty() ? "." : dir, "*");
    WIN32_FIND_DATAW fd;
    const win::unique_find h(FindFirstFileW(WideFromUtf8(pattern).c_str(), &fd));
    if (!h) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status::OK();
      return LastError(Status::Op::kList, dir);
    }
    do {
      const std::wstring name = fd.cFileName;
      if (name != L"." && name != L"..") names->push_back(Utf8FromWide(name));
    } while (FindNextFileW(h.get(), &fd));
    const DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES)
      return Status::Error(Status::Op::kList, static_cast<int>(err), dir);
    return Status::OK();
  }

  Status SyncDir(const std::string& dir) override {
    // Windows makes the write-through rename durable itself and may refuse a
    // flush of a directory handle; where it is allowed, flush anyway.
    const win::unique_file h(
        CreateFileW(WideFromUtf8(dir.empty() ? "." : dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) FlushFileBuffers(h.get());
    return Status::OK();
  }

  std::string CurrentDirectory() override {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return ".";
    std::wstring w(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, w.data());
    w.resize(got);
    return Utf8FromWide(w);
  }

  std::vector<std::string> RescueDirectories() override {
    std::vector<std::string> dirs;
    const std::string local = FolderFromEnvironment(L"LOCALAPPDATA");
    if (!local.empty()) {
      const std::string d = JoinPath(WithoutTrailingSeparator(local), "Vardek");
      if (EnsureDirectory(d)) dirs.push_back(d);
    }
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
    if (n > 0 && n < std::size(buf))
      dirs.push_back(WithoutTrailingSeparator(Utf8FromWide(std::wstring(buf, n))));
    return dirs;
  }

  std::string TimeStamp() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return buf;
  }

  Status Identify(const std::string& path, FileInfo* info) override {
    win::unique_file h(OpenForQuery(path));
    if (!h) return LastError(Status::Op::kStat, path);
    BY_HANDLE_FILE_INFORMATION d;
    if (!GetFileInformationByHandle(h.get(), &d)) return LastError(Status::Op::kStat, path);
    FillInfo(d, info);
    info->volume = d.dwVolumeSerialNumber;
    info->file_index = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
    return Status::OK();
  }

  Status Resolve(const std::string& path, std::string* resolved) override {
    std::wstring final;
    if (!FinalPathOf(path, &final)) return LastError(Status::Op::kStat, path);
    *resolved = Utf8FromWide(WithoutLongPathPrefix(std::move(final)));
    return Status::OK();
  }

  // Under Wine only the final path tells a symbolic link to a file (see
  // above): a plain file's is its folder's final path and its own name.
  Status Kind(const std::string& path, FileKind* kind) override {
    WIN32_FIND_DATAW fd;
    {
      const win::unique_find found(FindFirstFileW(WideFromUtf8(path).c_str(), &fd));
      if (!found) {
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND &&
            err != ERROR_NO_MORE_FILES) {
          return Status::Error(Status::Op::kStat, static_cast<int>(err), path);
        }
        // ERROR_NO_MORE_FILES: Wine's answer for a dangling link.
        *kind = err == ERROR_NO_MORE_FILES ? FileKind::kOther : FileKind::kMissing;
        return Status::OK();
      }
    }
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *kind = FileKind::kLink;
      return Status::OK();
    }
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *kind = FileKind::kOther;
      return Status::OK();
    }
    const std::string dir = DirName(path);
    std::wstring file, folder;
    if (!FinalPathOf(path, &file) || !FinalPathOf(dir.empty() ? "." : dir, &folder)) {
      // Some file servers give no final path. Windows itself marks every link
      // with FILE_ATTRIBUTE_REPARSE_POINT; only Wine hides it, and there the
      // final path is always had.
      *kind = FileKind::kPlain;
      return Status::OK();
    }
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    folder += fd.cFileName;
    const bool own = CompareStringOrdinal(file.c_str(), static_cast<int>(file.size()), folder.c_str(),
                                          static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
    *kind = own ? FileKind::kPlain : FileKind::kLink;
    return Status::OK();
  }

  Status Link(const std::string& target, const std::string& link) override {
    if (!CreateHardLinkW(WideFromUtf8(link).c_str(), WideFromUtf8(target).c_str(), nullptr)) {
      return LastError(Status::Op::kLink, link);
    }
    return Status::OK();
  }

  Status Copy(const std::string& from, const std::string& to) override {
    // CopyFileW keeps the last-write time; fail_if_exists keeps `to` new.
    if (!CopyFileW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), TRUE)) {
      return LastError(Status::Op::kCopy, to);
    }
    DWORD err = 0;
    {
      win::unique_file h(CreateFileW(WideFromUtf8(to).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h || !FlushFileBuffers(h.get())) err = GetLastError();
    }
    if (err == 0) return Status::OK();
    DeleteFileW(WideFromUtf8(to).c_str());
    return Status::Error(Status::Op::kCopy, static_cast<int>(err), to);
  }

  Status CreateDir(const std::string& dir) override {
    if (EnsureDirectory(dir)) return Status::OK();
    return LastError(Status::Op::kCreateDir, dir);
  }

  std::string MachineName() override {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = static_cast<DWORD>(std::size(buf));
    if (!GetComputerNameW(buf, &n)) return {};
    return Utf8FromWide(std::wstring(buf, n));
  }

  void Sleep(int milliseconds) override { ::Sleep(static_cast<DWORD>(milliseconds)); }

  uint64_t AvailableMemory() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    return status.ullAvailVirtual;
  }
};

}  // namespace

Env* Env::Default() {
  static Env* const env = new WinEnv;
  return env;
}

}  // namespace vardek
