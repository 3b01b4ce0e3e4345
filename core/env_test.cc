#include "core/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/testing/links.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

TEST(PathTest, DirBaseAndJoin) {
  struct Case {
    std::string path, dir, base;
  };
  const Case cases[] = {
      {"BASE.DAT", "", "BASE.DAT"},         {"/work/BASE.DAT", "/work", "BASE.DAT"},
      {"/BASE.DAT", "/", "BASE.DAT"},       {"C:\\journal\\BASE.DAT", "C:\\journal", "BASE.DAT"},
      {"C:\\BASE.DAT", "C:\\", "BASE.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirName(c.path), c.dir);
    EXPECT_EQ(BaseName(c.path), c.base);
    EXPECT_EQ(JoinPath(DirName(c.path), BaseName(c.path)), c.path);
  }
  // Either separator ends the folder part.
  EXPECT_EQ(DirName("d\\e/f.txt"), "d\\e");
  EXPECT_EQ(BaseName("d/e\\f.txt"), "f.txt");
  EXPECT_EQ(JoinPath("/tmp", "x"), "/tmp/x");
  EXPECT_EQ(JoinPath("C:\\Temp", "x"), "C:\\Temp\\x");
}

class PosixEnvTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Env* env_ = Env::Default();
};

TEST_F(PosixEnvTest, OpenModesAndTheirErrors) {
  const std::string held = dir_.File("held");
  const std::string existing = dir_.File("existing");
  WriteWholeFile(existing, "keep");
  std::unique_ptr<File> holder;
  ASSERT_TRUE(env_->Open(held, OpenMode::kReadWriteCreate, &holder).ok());
  struct Case {
    std::string path;
    OpenMode mode;
    int code;  // 0: opens
  };
  const Case cases[] = {
      {held, OpenMode::kReadWriteCreate, syserr::kSharingViolation},
      {held, OpenMode::kRead, syserr::kSharingViolation},
      {existing, OpenMode::kCreateNew, syserr::kFileExists},
      {dir_.File("missing"), OpenMode::kRead, syserr::kFileNotFound},
      {dir_.File("no/such/dir"), OpenMode::kReadWriteCreate, syserr::kFileNotFound},
      {existing, OpenMode::kReadWriteCreate, 0},
      {existing, OpenMode::kReadCreate, 0},
      {dir_.File("created"), OpenMode::kReadCreate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<File> f;
    const Status s = env_->Open(c.path, c.mode, &f);
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    EXPECT_EQ(f != nullptr, c.code == 0);
  }
  EXPECT_EQ(ReadWholeFile(existing), "keep");  // opening never empties
  EXPECT_EQ(ReadWholeFile(dir_.File("created")), "");
}

TEST_F(PosixEnvTest, WriteTruncateRenameListDelete) {
  std::unique_ptr<File> f;
  ASSERT_TRUE(env_->Open(dir_.File("a"), OpenMode::kCreateNew, &f).ok());
  size_t written = 0;
  ASSERT_TRUE(f->Write("abcdef", 6, &written).ok());
  EXPECT_EQ(written, 6u);
  ASSERT_TRUE(f->Seek(3).ok());
  ASSERT_TRUE(f->Truncate().ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 3u);
  ASSERT_TRUE(f->Sync().ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_TRUE(f->Close().ok());

  WriteWholeFile(dir_.File("b"), "old");
  ASSERT_TRUE(env_->Rename(dir_.File("a"), dir_.File("b")).ok());
  EXPECT_EQ(ReadWholeFile(dir_.File("b")), "abc");
  EXPECT_TRUE(env_->SyncDir(dir_.path()).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env_->List(dir_.path(), &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"b"});
  FileInfo info;
  ASSERT_TRUE(env_->Stat(dir_.File("b"), &info).ok());
  EXPECT_EQ(info.size, 3u);
  EXPECT_FALSE(info.read_only);
  ASSERT_TRUE(env_->Delete(dir_.File("b")).ok());
  EXPECT_EQ(env_->Stat(dir_.File("b"), &info).code(), syserr::kFileNotFound);
  EXPECT_EQ(env_->Delete(dir_.File("b")).code(), syserr::kFileNotFound);
}

// Only a plain file of the folder is deleted, renamed away or renamed over:
// each link stays a link and its target as it was. A hard link is a plain
// file (its other name keeps the file), a folder is none, and a name with
// nothing there is free.
TEST_F(PosixEnvTest, OnlyAPlainFileIsDeletedOrRenamedAwayOrOver) {
  testing::Plants plants(dir_.File("outside"));
  const std::string folder = dir_.File("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const auto name = [&](int k) { return JoinPath(folder, "to-" + std::to_string(k)); };
  int n = 0;
  for (const testing::Planted what : testing::kEveryPlanted) {
    SCOPED_TRACE(testing::PlantedName(what));
    const std::string deleted = JoinPath(folder, "deleted-" + std::to_string(++n));
    const std::string moved = JoinPath(folder, "moved-" + std::to_string(n));
    const std::string taken = name(1);
    plants.Plant(what, deleted, "bytes");
    plants.Plant(what, moved, "bytes");
    plants.Plant(what, taken, "taken");
    FileKind kind;
    ASSERT_TRUE(env_->Kind(deleted, &kind).ok());
    EXPECT_EQ(kind, testing::KindOf(what));
    const bool plain = what == testing::Planted::kPlainFile;
    const Status d = DeletePlainFile(*env_, deleted);
    EXPECT_EQ(d.ok(), plain);
    EXPECT_EQ(plants.Stays(deleted), !plain);
    if (!plain) {
      EXPECT_EQ(d.code(), syserr::kNotPlainFile);
    }
    std::string to;
    const Status r = RenameUnderFreeName(*env_, moved, name, 3, &to);
    EXPECT_EQ(r.ok(), plain);
    EXPECT_EQ(plants.Stays(moved), !plain);
    // Whatever is under the first name, the second is taken instead.
    if (plain) {
      EXPECT_EQ(to, name(2));
    }
    EXPECT_TRUE(plants.Stays(taken));
    ASSERT_EQ(::unlink(name(2).c_str()) == 0, plain);
    ASSERT_EQ(::unlink(taken.c_str()), 0);
  }
  EXPECT_EQ(plants.OutsideChanged(), "");

  const std::string other = dir_.File("other"), second = JoinPath(folder, "second");
  WriteWholeFile(other, "x");
  ASSERT_EQ(::link(other.c_str(), second.c_str()), 0);
  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {{second, FileKind::kPlain},
               {folder, FileKind::kOther},
               {JoinPath(folder, "none"), FileKind::kMissing},
               {JoinPath(JoinPath(folder, "none"), "x"), FileKind::kMissing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileKind kind;
    ASSERT_TRUE(env_->Kind(c.path, &kind).ok());
    EXPECT_EQ(kind, c.kind);
  }
  ASSERT_TRUE(DeletePlainFile(*env_, second).ok());
  EXPECT_EQ(ReadWholeFile(other), "x");
  EXPECT_EQ(DeletePlainFile(*env_, folder).code(), syserr::kNotPlainFile);
  EXPECT_EQ(DeletePlainFile(*env_, second).code(), syserr::kFileNotFound);
}

// The Windows build under Wine holds a file by a POSIX record lock on
// kHeldByte (wineserver's, one process for all of them): such a lock of
// another process refuses this build's opens as a Windows share mode would, and
// this build's opens show it a lock of their own on that byte.
TEST_F(PosixEnvTest, HoldsMeetTheRecordLocksOfWine) {
  const std::string path = dir_.File("BASE.DAT.~lock");
  WriteWholeFile(path, "");
  const auto lock_at = [](short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kHeldByte);
    lock.l_len = 1;
    return lock;
  };
  struct Case {
    short other;  // the other process's lock
    OpenMode mode;
    int code;  // 0: opens
  };
  const Case cases[] = {
      {F_WRLCK, OpenMode::kReadWriteCreate, syserr::kSharingViolation},
      {F_WRLCK, OpenMode::kRead, syserr::kSharingViolation},
      {F_WRLCK, OpenMode::kAppendCreate, syserr::kSharingViolation},
      // A read-only handle's lock, which Wine takes shared.
      {F_RDLCK, OpenMode::kReadWriteCreate, syserr::kSharingViolation},
      {F_RDLCK, OpenMode::kRead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.other == F_WRLCK ? "write" : "read") << " lock, mode "
                                      << static_cast<int>(c.mode));
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(done[1]);
      const int fd = ::open(path.c_str(), c.other == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock lock = lock_at(c.other);
      if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
      char byte = 0;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      while (::read(done[0], &byte, 1) > 0) {
      }  // held until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::unique_ptr<File> f;
    const Status s = env_->Open(path, c.mode, &f);
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    f.reset();
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // What another process sees of this one's holds: a write lock on the byte
  // where the open may write, a read lock where it only reads.
  for (const auto& [mode, seen] : {std::pair{OpenMode::kReadWriteCreate, F_WRLCK},
                                   std::pair{OpenMode::kRead, F_RDLCK}}) {
    std::unique_ptr<File> held;
    ASSERT_TRUE(env_->Open(path, mode, &held).ok());
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock = lock_at(F_WRLCK);
    ASSERT_EQ(::fcntl(fd, F_GETLK, &lock), 0);
    ::close(fd);
    EXPECT_EQ(lock.l_type, seen) << static_cast<int>(mode);
  }
}

TEST_F(PosixEnvTest, TimeStampShape) {
  const std::string t = env_->TimeStamp();
  ASSERT_EQ(t.size(), 15u);
  EXPECT_EQ(t[8], '-');
  EXPECT_TRUE(std::all_of(t.begin(), t.begin() + 8, ::isdigit));
  EXPECT_FALSE(env_->RescueDirectories().empty());
}

}  // namespace
}  // namespace vardek
