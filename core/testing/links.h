// What the tests of each call that deletes a file, renames one away or renames
// over one plant under the name it would take: a plain file, and the symbolic
// links that must stay, each link with a target of its own in a folder outside
// (POSIX: the native tests).
#ifndef VARDEK_CORE_TESTING_LINKS_H_
#define VARDEK_CORE_TESTING_LINKS_H_

#include <string>
#include <vector>

#include "core/env.h"

namespace vardek::testing {

enum class Planted {
  kPlainFile,
  kLinkToFile,    // to a file outside
  kLinkToFolder,  // to a folder outside, a file in it
  kDanglingLink,  // to a name outside where nothing is
};
inline constexpr Planted kEveryPlanted[] = {Planted::kPlainFile, Planted::kLinkToFile,
                                            Planted::kLinkToFolder, Planted::kDanglingLink};
const char* PlantedName(Planted what);
// What Env::Kind tells of it.
FileKind KindOf(Planted what);

// The entries planted, and their targets in `outside` (a folder made here).
class Plants {
 public:
  explicit Plants(std::string outside);
  // Puts `what` under `path`; a plain file, and a link's target file, hold `bytes`.
  void Plant(Planted what, const std::string& path, const std::string& bytes);
  // "" when every target outside is as planted (none removed, moved or
  // changed, nothing made where a dangling link points); else what is not.
  std::string OutsideChanged() const;
  // Whether `path` still holds what was planted there (a link the same link).
  bool Stays(const std::string& path) const;

 private:
  struct Entry {
    std::string path, target, bytes;
    Planted what;
  };
  std::string outside_;
  std::vector<Entry> planted_;
};

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_LINKS_H_
