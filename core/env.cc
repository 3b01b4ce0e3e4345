#include "core/env.h"

namespace vardek {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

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

}  // namespace vardek
