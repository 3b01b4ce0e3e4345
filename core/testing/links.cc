/*
 * Puts plain files and symbolic links on the real file system, then checks that code under test
 * left them alone. Plant records each entry it makes, and the two checks compare the disk with
 * those records: OutsideChanged looks at the links' targets, Stays at the planted path itself.
 * Neither check follows a link in the last part of the path it examines with lstat.
 */
#include "core/testing/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "core/testing/temp_dir.h"

namespace vardek::testing {

const char* PlantedName(Planted what) {
  switch (what) {
    case Planted::kPlainFile:
      return "plain file";
    case Planted::kLinkToFile:
      return "link to a file outside";
    case Planted::kLinkToFolder:
      return "link to a folder outside";
    case Planted::kDanglingLink:
      return "dangling link";
  }
  return "";
}

FileKind KindOf(Planted what) {
  return what == Planted::kPlainFile ? FileKind::kPlain : FileKind::kLink;
}

Plants::Plants(std::string outside) : outside_(std::move(outside)) {
  // mkdir makes one level and fails on a folder that exists, so the parent must be there and the
  // name must be new.
  if (::mkdir(outside_.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + outside_);
}

void Plants::Plant(Planted what, const std::string& path, const std::string& bytes) {
  // The number of entries so far names the target: the first plant gets "0" in the outside folder,
  // the second "1", so no two links share one. A plain file uses up a number too.
  Entry e{path, JoinPath(outside_, std::to_string(planted_.size())), bytes, what};
  switch (what) {
    case Planted::kPlainFile:
      WriteWholeFile(path, bytes);
      break;
    case Planted::kLinkToFile:
      WriteWholeFile(e.target, bytes);
      break;
    case Planted::kLinkToFolder:
      ::mkdir(e.target.c_str(), 0777);
      WriteWholeFile(JoinPath(e.target, "inside"), bytes);
      break;
    case Planted::kDanglingLink:
      // Nothing is made at the target, which leaves the link below dangling.
      break;
  }
  if (what != Planted::kPlainFile && ::symlink(e.target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot link " + path);
  }
  planted_.push_back(std::move(e));
}

std::string Plants::OutsideChanged() const {
  std::string changed;
  for (const Entry& e : planted_) {
    struct stat st;
    // lstat, not stat, so a target replaced by a link fails the type checks below, and even a
    // dangling link counts as something made there.
    const bool there = ::lstat(e.target.c_str(), &st) == 0;
    switch (e.what) {
      case Planted::kPlainFile:
        break;
      case Planted::kLinkToFile:
        if (!there || !S_ISREG(st.st_mode) || ReadWholeFile(e.target) != e.bytes) {
          changed += e.target + " (a link's file) ";
        }
        break;
      case Planted::kLinkToFolder:
        if (!there || !S_ISDIR(st.st_mode) || ReadWholeFile(JoinPath(e.target, "inside")) != e.bytes) {
          changed += e.target + " (a link's folder) ";
        }
        break;
      case Planted::kDanglingLink:
        if (there) changed += e.target + " (made where a dangling link points) ";
        break;
    }
  }
  return changed;
}

bool Plants::Stays(const std::string& path) const {
  // The last planted there.
  for (auto it = planted_.rbegin(); it != planted_.rend(); ++it) {
    const Entry& e = *it;
    if (e.path != path) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (e.what == Planted::kPlainFile) return S_ISREG(st.st_mode) && ReadWholeFile(path) == e.bytes;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminating NUL, so the length comes from n. The link's text is compared,
    // not what it leads to, so this works for a dangling link too.
    return S_ISLNK(st.st_mode) && n > 0 && std::string(target, static_cast<size_t>(n)) == e.target;
  }
  return false;
}

}  // namespace vardek::testing
