// Holds a file as the program holds it, or looks for leftovers of an
// interrupted save as the program does at start, through this build's own Env:
// built natively and as lock_probe.exe, so that a test can set the two builds
// against each other (cross_build_test.sh).
//
//   lock_probe hold PATH MODE RELEASE   opens PATH (MODE: write, read, or new,
//                                       as a save creates its new file), prints
//                                       "held" (a new file written first), and keeps it open until the file
//                                       RELEASE exists (60 s at most)
//   lock_probe recover DATA_FILE        RecoverInterruptedSave: prints
//                                       "FROM -> TO" for each leftover moved
// Exit code 0; 1 when the open is refused (its failure printed); 2 on a bad
// argument.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/env.h"
#include "core/exit_save.h"

namespace vardek {
namespace {

constexpr int kPollMs = 10;
constexpr int kMaxHoldMs = 60000;

int Hold(Env& env, const std::string& path, const std::string& mode, const std::string& release) {
  static const std::map<std::string, OpenMode> kModes = {
      {"write", OpenMode::kReadWriteCreate},
      {"read", OpenMode::kRead},
      {"new", OpenMode::kCreateNew}};
  const auto m = kModes.find(mode);
  if (m == kModes.end()) return 2;
  std::unique_ptr<File> file;
  const Status s = env.Open(path, m->second, &file);
  if (!s.ok()) {
    std::printf("refused %s\n", s.ToString().c_str());
    return 1;
  }
  // A save's new file has records in it: an empty leftover is removed, not recovered.
  if (m->second == OpenMode::kCreateNew && !WriteAll(*file, "records").ok()) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  FileInfo info;
  for (int waited = 0; waited < kMaxHoldMs && !env.Stat(release, &info).ok(); waited += kPollMs) {
    env.Sleep(kPollMs);
  }
  return 0;
}

int Run(int argc, char** argv) {
  Env& env = *Env::Default();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 5) return Hold(env, argv[2], argv[3], argv[4]);
  if (command == "recover" && argc == 3) {
    for (const auto& [from, to] : RecoverInterruptedSave(env, argv[2])) {
      std::printf("%s -> %s\n", from.c_str(), to.c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "usage: lock_probe hold PATH write|read|new RELEASE | recover DATA_FILE\n");
  return 2;
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) { return vardek::Run(argc, argv); }
