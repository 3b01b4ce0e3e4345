#include "core/env.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

namespace vardek {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

Status Env::Kind(const std::string& path, FileKind* kind) {
  FileInfo info;
  const Status s = Stat(path, &info);
  if (s.NotFound()) {
    *kind = FileKind::kMissing;
    return Status::OK();
  }
  if (!s.ok()) return s;
  *kind = info.directory ? FileKind::kOther : FileKind::kPlain;
  return Status::OK();
}

void Env::Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Status WriteAll(File& file, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    size_t written = 0;
    Status s = file.Write(p, n, &written);
    if (!s.ok()) return s;
    if (written == 0) return Status::Error(Status::Op::kWrite, syserr::kDiskFull);
    if (written > n) written = n;
    p += written;
    n -= written;
  }
  return Status::OK();
}

Status ReadUpTo(File& file, void* dst, size_t n, size_t* got) {
  auto* p = static_cast<uint8_t*>(dst);
  *got = 0;
  while (*got < n) {
    size_t k = 0;
    Status s = file.Read(p + *got, n - *got, &k);
    if (!s.ok()) return s;
    if (k == 0) break;
    *got += k;
  }
  return Status::OK();
}

Status ReadExactly(File& file, void* dst, uint64_t n, const std::string& path) {
  // In pieces, so no single call asks the system for more than it may give at once.
  constexpr size_t kPiece = size_t{1} << 20;
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const size_t want = n < kPiece ? static_cast<size_t>(n) : kPiece;
    size_t got = 0;
    Status s = file.Read(p, want, &got);
    if (!s.ok()) return s;
    if (got < want) return Status::Error(Status::Op::kRead, syserr::kHandleEof, path);
    p += got;
    n -= got;
  }
  return Status::OK();
}

Status ReadWholeFile(File& file, const std::string& path, std::string* content) {
  uint64_t size = 0;
  Status s = file.Size(&size);
  if (!s.ok()) return s;
  if (size > SIZE_MAX / 2) return Status::OutOfMemory(path);
  s = CatchOutOfMemory(path, [&] {
    content->resize(static_cast<size_t>(size));
    return Status::OK();
  });
  if (!s.ok()) return s;
  return ReadExactly(file, content->data(), content->size(), path);
}

Status ReadWholeFile(Env& env, const std::string& path, std::string* content) {
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  if (s.ok()) s = ReadWholeFile(*file, path, content);
  if (s.ok()) s = file->Close();
  return s;
}

std::string InDirectory(const std::string& dir, const std::string& path) {
  return dir.empty() || !DirName(path).empty() ? path : JoinPath(dir, path);
}

std::string DirName(const std::string& path) {
  const size_t pos = LastSeparator(path);
  if (pos == std::string::npos) return "";
  // Keep the root: "/x" -> "/", "C:\x" -> "C:\".
  if (pos == 0 || (pos == 2 && path[1] == ':')) return path.substr(0, pos + 1);
  return path.substr(0, pos);
}

std::string BaseName(const std::string& path) {
  const size_t pos = LastSeparator(path);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsSeparator(dir.back())) return dir + name;
  // Follow the separator the directory already uses.
  const char sep = dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos ? '\\'
                   : dir.find('/') != std::string::npos                                      ? '/'
#ifdef _WIN32
                                                        : '\\';
#else
                                                        : '/';
#endif
  return dir + sep + name;
}

bool NameStartsWith(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char a = name[k], b = prefix[k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::vector<std::string> ListStartingWith(Env& env, const std::string& dir,
                                          const std::string& prefix) {
  std::vector<std::string> names, paths;
  if (!env.List(dir, &names).ok()) return paths;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (NameStartsWith(name, prefix)) paths.push_back(JoinPath(dir, name));
  }
  return paths;
}

std::string NumberedName(const std::string& name, int k) {
  return k == 1 ? name : name + "-" + std::to_string(k);
}

Status CreateUnderFreeName(Env& env, const std::function<std::string(int)>& name_for, int tries,
                           std::unique_ptr<File>* file, std::string* path) {
  Status s = Status::Error(Status::Op::kOpen, syserr::kFileExists);
  for (int k = 1; k <= tries; ++k) {
    *path = name_for(k);
    s = env.Open(*path, OpenMode::kCreateNew, file);
    if (!s.AlreadyExists()) return s;
  }
  return s;
}

bool IsPlainFile(Env& env, const std::string& path, FileKind* kind) {
  FileKind k = FileKind::kOther;
  if (!env.Kind(path, &k).ok()) k = FileKind::kOther;
  if (kind != nullptr) *kind = k;
  return k == FileKind::kPlain;
}

Status DeletePlainFile(Env& env, const std::string& path) {
  FileKind kind;
  if (IsPlainFile(env, path, &kind)) return env.Delete(path);
  return Status::Error(Status::Op::kDelete,
                       kind == FileKind::kMissing ? syserr::kFileNotFound : syserr::kNotPlainFile,
                       path);
}

Status RenameUnderFreeName(Env& env, const std::string& from,
                           const std::function<std::string(int)>& name_for, int tries,
                           std::string* to) {
  if (!IsPlainFile(env, from)) {
    return Status::Error(Status::Op::kRename, syserr::kNotPlainFile, from);
  }
  for (int k = 1; k <= tries; ++k) {
    *to = name_for(k);
    FileKind kind;
    const Status s = env.Kind(*to, &kind);
    if (!s.ok()) return s;
    if (kind != FileKind::kMissing) continue;  // taken
    return env.Rename(from, *to);
  }
  return Status::Error(Status::Op::kRename, syserr::kFileExists, from);
}

}  // namespace vardek
