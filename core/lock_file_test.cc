#include "core/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/links.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FileExists;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

TEST(LockFileTest, ThereOnlyWhileHeld) {
  const TempDir dir;
  const std::string path = dir.File("BASE.DAT.~lock");
  const struct Case {
    const char* name;
    bool left_by_a_killed_holder;  // an empty file nobody holds, there before
  } cases[] = {{"none there", false}, {"one a killed holder left", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.left_by_a_killed_holder) WriteWholeFile(path, "");
    LockFile first;
    ASSERT_TRUE(first.Take(*Env::Default(), path).ok());
    // Held by another: refused as held, no system error, and it stays.
    LockFile second;
    const Status refused = second.Take(*Env::Default(), path);
    EXPECT_EQ(refused.op(), Status::Op::kLockHeld);
    EXPECT_EQ(refused.code(), 0);
    EXPECT_EQ(refused.path(), path);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(FileExists(path));
    first.Release();
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(second.Take(*Env::Default(), path).ok());
    EXPECT_TRUE(FileExists(path));
  }
  EXPECT_FALSE(FileExists(path));  // the last holder gone
}

// A lock file's name that is a link to a file elsewhere: the lock holds, and
// letting go leaves the link and the file it names.
TEST(LockFileTest, ALinkUnderItsNameStaysWithItsTarget) {
  const TempDir dir;
  const std::string path = dir.File("BASE.DAT.~lock");
  testing::Plants plants(dir.File("outside"));
  plants.Plant(testing::Planted::kLinkToFile, path, "");
  LockFile lock;
  ASSERT_TRUE(lock.Take(*Env::Default(), path).ok());
  lock.Release();
  EXPECT_TRUE(plants.Stays(path));
  EXPECT_EQ(plants.OutsideChanged(), "");
}

// Processes taking one lock file again and again, each removing it as it
// lets go: never two of them inside at once (each writes its entry and its
// exit to a log, which must show them one after the other), and nothing left
// at the end. A process that opened the file just before its holder removed
// it holds a file of no name, and must find that out and open again.
TEST(LockFileTest, OneHolderAtATimeThoughEachRemovesIt) {
  const TempDir dir;
  const std::string path = dir.File("BASE.DAT.~lock");
  const std::string log = dir.File("log");
  constexpr int kProcesses = 4, kRounds = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::minstd_rand random(static_cast<unsigned>(p + 1));
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      const auto note = [&](char what) {
        const std::string line = std::string(1, what) + std::to_string(p) + "\n";
        return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      };
      for (int k = 0; k < kRounds; ++k) {
        LockFile lock;
        while (lock.Take(*Env::Default(), path).op() == Status::Op::kLockHeld) {
          ::usleep(random() % 200);
        }
        if (!lock.held() || !note('+')) ::_exit(2);
        ::usleep(random() % 300);
        if (!note('-')) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::istringstream lines(ReadWholeFile(log));
  std::string in, line;
  int entries = 0;
  while (std::getline(lines, line)) {
    if (line[0] == '+') {
      ASSERT_EQ(in, "") << "inside together: " << in << " and " << line.substr(1);
      in = line.substr(1);
      ++entries;
    } else {
      ASSERT_EQ(line.substr(1), in);
      in.clear();
    }
  }
  EXPECT_EQ(entries, kProcesses * kRounds);
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
}  // namespace vardek
