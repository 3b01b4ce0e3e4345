// The Win32 Env on the real file API (under Wine here).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/lock_file.h"
#include "core/record_store.h"
#include "core/testing/temp_dir.h"
#include "tests/wine_unix.h"
#include "win/handles.h"
#include "win/text.h"

namespace vardek {
namespace {

using testing::UnixCommand;
using testing::UnixPath;
using win::Utf8FromWide;

// A fresh folder with a Cyrillic name under the temp folder.
class WinEnvTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return JoinPath(dir_, name); }

  void Write(const std::string& name, const std::string& bytes) {
    std::unique_ptr<File> f;
    ASSERT_TRUE(env_->Open(Path(name), OpenMode::kReadWriteCreate, &f).ok());
    size_t written = 0;
    ASSERT_TRUE(f->Write(bytes.data(), bytes.size(), &written).ok());
    ASSERT_EQ(written, bytes.size());
    ASSERT_TRUE(f->Truncate().ok());
    ASSERT_TRUE(f->Close().ok());
  }

  std::string Read(const std::string& name) {
    std::unique_ptr<File> f;
    EXPECT_TRUE(env_->Open(Path(name), OpenMode::kRead, &f).ok());
    if (!f) return "<missing>";
    std::string s(1 << 16, '\0');
    size_t got = 0;
    EXPECT_TRUE(f->Read(s.data(), s.size(), &got).ok());
    s.resize(got);
    return s;
  }

  Env* env_ = Env::Default();
  const testing::TempDir scratch_{"vardek-Журнал-"};
  const std::wstring dir_w_ = scratch_.native().wstring();
  const std::string dir_ = Utf8FromWide(dir_w_);
};

TEST_F(WinEnvTest, OpensAreSharedWithNobody) {
  Write("BASE.DAT", "abc");
  std::unique_ptr<File> first;
  ASSERT_TRUE(env_->Open(Path("BASE.DAT"), OpenMode::kReadWriteCreate, &first).ok());
  for (OpenMode mode : {OpenMode::kReadWriteCreate, OpenMode::kReadCreate, OpenMode::kRead}) {
    std::unique_ptr<File> second;
    const Status s = env_->Open(Path("BASE.DAT"), mode, &second);
    EXPECT_EQ(s.op(), Status::Op::kOpen);
    EXPECT_EQ(s.code(), syserr::kSharingViolation);
  }
}

TEST_F(WinEnvTest, CreateNewRefusesAnExistingFile) {
  Write("a", "x");
  std::unique_ptr<File> f;
  EXPECT_EQ(env_->Open(Path("a"), OpenMode::kCreateNew, &f).code(), syserr::kFileExists);
  EXPECT_TRUE(env_->Open(Path("b"), OpenMode::kCreateNew, &f).ok());
}

TEST_F(WinEnvTest, OpenCreatesMissingAndNeverEmpties) {
  std::unique_ptr<File> f;
  ASSERT_TRUE(env_->Open(Path("new"), OpenMode::kReadWriteCreate, &f).ok());
  f.reset();
  EXPECT_EQ(Read("new"), "");
  Write("kept", "content");
  ASSERT_TRUE(env_->Open(Path("kept"), OpenMode::kReadWriteCreate, &f).ok());
  f.reset();
  EXPECT_EQ(Read("kept"), "content");
  EXPECT_EQ(env_->Open(Path("none"), OpenMode::kRead, &f).code(), syserr::kFileNotFound);
}

TEST_F(WinEnvTest, RenameReplacesTheTarget) {
  Write("BASE.DAT", "old");
  Write("BASE.DAT.~saving-1", "new");
  ASSERT_TRUE(env_->Rename(Path("BASE.DAT.~saving-1"), Path("BASE.DAT")).ok());
  EXPECT_EQ(Read("BASE.DAT"), "new");
  FileInfo info;
  EXPECT_EQ(env_->Stat(Path("BASE.DAT.~saving-1"), &info).code(), syserr::kFileNotFound);
}

// A save's new file, held by its save: the start-up recovery of another copy
// leaves it alone; once let go, it is the leftover of an interrupted save.
TEST_F(WinEnvTest, RecoveryLeavesAHeldSaveFile) {
  Write("BASE.DAT", "old");
  std::unique_ptr<File> held;
  ASSERT_TRUE(env_->Open(Path("BASE.DAT.~saving-1"), OpenMode::kCreateNew, &held).ok());
  ASSERT_TRUE(WriteAll(*held, "new").ok());
  EXPECT_TRUE(RecoverInterruptedSave(*env_, Path("BASE.DAT")).empty());
  ASSERT_TRUE(held->Close().ok());
  const auto moved = RecoverInterruptedSave(*env_, Path("BASE.DAT"));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first, Path("BASE.DAT.~saving-1"));
  EXPECT_EQ(Read(BaseName(moved[0].second)), "new");
}

// A file renamed or removed by its own open stays held throughout: under its
// new name no other opener gets it, and removed, its name is free at once
// (a new file there is another file) and nothing of it is left once closed.
// A lock file taken twice is refused as held, and gone once let go.
TEST_F(WinEnvTest, HeldFilesRenamedAndRemovedByTheirOpen) {
  Write("BASE.DAT", "old");
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_->Open(Path("BASE.DAT.~saving-1"), OpenMode::kCreateNew, &file).ok());
  ASSERT_TRUE(WriteAll(*file, "new").ok());
  ASSERT_TRUE(file->Rename(Path("BASE.DAT")).ok());
  std::unique_ptr<File> other;
  EXPECT_EQ(env_->Open(Path("BASE.DAT"), OpenMode::kRead, &other).code(),
            syserr::kSharingViolation);
  FileInfo info;
  EXPECT_EQ(env_->Stat(Path("BASE.DAT.~saving-1"), &info).code(), syserr::kFileNotFound);
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(Read("BASE.DAT"), "new");

  ASSERT_TRUE(env_->Open(Path("BASE.DAT.~saving-2"), OpenMode::kCreateNew, &file).ok());
  ASSERT_TRUE(file->Remove().ok());
  EXPECT_EQ(env_->Stat(Path("BASE.DAT.~saving-2"), &info).code(), syserr::kFileNotFound);
  ASSERT_TRUE(env_->Open(Path("BASE.DAT.~saving-2"), OpenMode::kCreateNew, &other).ok());
  ASSERT_TRUE(other->Close().ok());
  ASSERT_TRUE(file->Close().ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env_->List(dir_, &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BASE.DAT", "BASE.DAT.~saving-2"}));

  LockFile first, second;
  ASSERT_TRUE(first.Take(*env_, Path("BASE.DAT.~lock")).ok());
  EXPECT_EQ(second.Take(*env_, Path("BASE.DAT.~lock")).op(), Status::Op::kLockHeld);
  first.Release();
  EXPECT_EQ(env_->Stat(Path("BASE.DAT.~lock"), &info).code(), syserr::kFileNotFound);
  ASSERT_TRUE(second.Take(*env_, Path("BASE.DAT.~lock")).ok());
  second.Release();
  ASSERT_TRUE(env_->List(dir_, &names).ok());
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(WinEnvTest, StatReportsSizeAndReadOnly) {
  Write("ro", "12345");
  FileInfo info;
  ASSERT_TRUE(env_->Stat(Path("ro"), &info).ok());
  EXPECT_EQ(info.size, 5u);
  EXPECT_FALSE(info.read_only);
  EXPECT_NE(info.modified, 0);
  ASSERT_TRUE(SetFileAttributesW((dir_w_ + L"\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(env_->Stat(Path("ro"), &info).ok());
  EXPECT_TRUE(info.read_only);
  ASSERT_TRUE(env_->Stat(dir_, &info).ok());
  EXPECT_TRUE(info.directory);
}

TEST_F(WinEnvTest, CyrillicNamesRoundTrip) {
  const std::string name = "Ремонт.DAT";  // UTF-8 in the source
  Write(name, "x");
  std::vector<std::string> names;
  ASSERT_TRUE(env_->List(dir_, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_TRUE(GetFileAttributesW((dir_w_ + L"\\Ремонт.DAT").c_str()) != INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(env_->Delete(Path(name)).ok());
  ASSERT_TRUE(env_->List(dir_, &names).ok());
  EXPECT_TRUE(names.empty());
}

TEST_F(WinEnvTest, LoadOfAHeldFileGivesTheSharingViolation) {
  const testing::ScopedCurrentDir inside(dir_);
  Write("BASE.DAT", std::string(1384 * 2, 'r'));
  {
    std::unique_ptr<File> holder;
    ASSERT_TRUE(env_->Open("BASE.DAT", OpenMode::kReadWriteCreate, &holder).ok());
    RecordStore store;
    EXPECT_EQ(store.LoadRecords(*env_).code(), syserr::kSharingViolation);
  }
  RecordStore store;
  ASSERT_TRUE(store.LoadRecords(*env_).ok());
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(env_->CurrentDirectory(), dir_);
}

TEST_F(WinEnvTest, RescueDirectoriesAndTimeStamp) {
  const std::vector<std::string> dirs = env_->RescueDirectories();
  ASSERT_FALSE(dirs.empty());
  for (const std::string& d : dirs) {
    FileInfo info;
    ASSERT_TRUE(env_->Stat(d, &info).ok()) << d;
    EXPECT_TRUE(info.directory) << d;
  }
  const std::string t = env_->TimeStamp();
  ASSERT_EQ(t.size(), 15u);
  EXPECT_EQ(t[8], '-');
  EXPECT_TRUE(std::all_of(t.begin(), t.begin() + 8, ::isdigit));
}

// A file's identity, even while another opener holds it exclusively; a hard
// link shares it, a copy keeps the last-write time; Resolve gives a plain path.
TEST_F(WinEnvTest, IdentityLinksCopiesAndResolvedNames) {
  Write("BASE.DAT", "journal");
  FileInfo held;
  {
    std::unique_ptr<File> holder;
    ASSERT_TRUE(env_->Open(Path("BASE.DAT"), OpenMode::kReadWriteCreate, &holder).ok());
    ASSERT_TRUE(env_->Identify(Path("BASE.DAT"), &held).ok());
  }
  EXPECT_EQ(held.size, 7u);
  EXPECT_NE(held.file_index, 0u);
  ASSERT_TRUE(env_->Link(Path("BASE.DAT"), Path("link")).ok());
  ASSERT_TRUE(env_->Copy(Path("BASE.DAT"), Path("copy")).ok());
  EXPECT_EQ(env_->Copy(Path("BASE.DAT"), Path("copy")).op(), Status::Op::kCopy);
  FileInfo link, copy;
  ASSERT_TRUE(env_->Identify(Path("link"), &link).ok());
  ASSERT_TRUE(env_->Identify(Path("copy"), &copy).ok());
  EXPECT_EQ(link.file_index, held.file_index);
  EXPECT_EQ(link.volume, held.volume);
  EXPECT_NE(copy.file_index, held.file_index);
  EXPECT_EQ(copy.modified, held.modified);
  EXPECT_EQ(Read("copy"), "journal");

  std::string resolved;
  ASSERT_TRUE(env_->Resolve(Path("BASE.DAT"), &resolved).ok());
  EXPECT_EQ(resolved.size(), Path("BASE.DAT").size()) << resolved;
  EXPECT_TRUE(NameStartsWith(resolved, Path("BASE.DAT"))) << resolved;
  EXPECT_EQ(env_->Resolve(Path("none"), &resolved).code(), syserr::kFileNotFound);

  ASSERT_TRUE(env_->CreateDir(Path("history")).ok());
  EXPECT_TRUE(env_->CreateDir(Path("history")).ok());  // one that exists
  EXPECT_EQ(env_->CreateDir(Path("copy")).op(), Status::Op::kCreateDir);
  EXPECT_TRUE(RemoveDirectoryW((dir_w_ + L"\\history").c_str()));
}


// Under Wine a Unix symbolic link shows as the file it points to, and
// DeleteFileW on it deletes that file: Kind tells it by its final path, and
// only a plain file (a hard link is one) is deleted or renamed away. Targets
// live in a folder outside; a link to a file of the same folder is a link too.
TEST(WinEnvKindTest, UnixLinksAreToldAndOnlyPlainFilesGo) {
  const testing::TempDir scratch("vardek-links-");
  const std::wstring root = scratch.native().wstring(), unix_root = UnixPath(root);
  if (unix_root.empty()) GTEST_SKIP() << "not under Wine";
  // The links go by their Unix names before the folder goes: by its Windows
  // name, a dangling one cannot be seen and a live one would take its target.
  // (After a Unix rm -rf of a folder here, the folder's removal through the
  // Windows build sometimes hung.)
  struct UnixCleanup {
    std::wstring in;
    ~UnixCleanup() {
      UnixCommand(L"/bin/rm -f " + in + L"/to-file " + in + L"/to-beside " + in + L"/to-folder " + in +
                  L"/dangling");
    }
  } cleanup{unix_root + L"/in"};
  Env& env = *Env::Default();
  const std::string in = Utf8FromWide(root) + "\\in", out = Utf8FromWide(root) + "\\out";
  ASSERT_TRUE(env.CreateDir(in).ok());
  ASSERT_TRUE(env.CreateDir(out).ok());
  ASSERT_TRUE(env.CreateDir(out + "\\folder").ok());
  const auto write = [&](const std::string& path, const std::string& bytes) {
    std::unique_ptr<File> f;
    ASSERT_TRUE(env.Open(path, OpenMode::kCreateNew, &f).ok()) << path;
    ASSERT_TRUE(WriteAll(*f, bytes).ok());
    ASSERT_TRUE(f->Close().ok());
  };
  write(in + "\\plain", "plain");
  write(in + "\\beside", "beside");
  write(out + "\\target", "target");
  write(out + "\\folder\\inside", "inside");
  ASSERT_TRUE(env.Link(out + "\\target", in + "\\hard").ok());
  const std::wstring u_in = unix_root + L"/in", u_out = unix_root + L"/out";
  UnixCommand(L"/bin/ln -s " + u_out + L"/target " + u_in + L"/to-file");
  UnixCommand(L"/bin/ln -s beside " + u_in + L"/to-beside");
  UnixCommand(L"/bin/ln -s " + u_out + L"/folder " + u_in + L"/to-folder");
  UnixCommand(L"/bin/ln -s " + u_out + L"/none " + u_in + L"/dangling");
  ASSERT_TRUE(testing::FileExists(in + "\\to-folder")) << "no links made";
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"plain", FileKind::kPlain},     {"hard", FileKind::kPlain},
      {"to-file", FileKind::kLink},    {"to-beside", FileKind::kLink},
      {"to-folder", FileKind::kLink},  {"dangling", FileKind::kOther},
      {"none", FileKind::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = in + "\\" + c.name;
    FileKind kind;
    ASSERT_TRUE(env.Kind(path, &kind).ok());
    EXPECT_EQ(kind, c.kind);
    std::string moved;
    const Status renamed = RenameUnderFreeName(
        env, path, [&](int k) { return path + ".moved-" + std::to_string(k); }, 3, &moved);
    EXPECT_EQ(renamed.ok(), c.kind == FileKind::kPlain);
    const Status deleted = DeletePlainFile(env, renamed.ok() ? moved : path);
    EXPECT_EQ(deleted.ok(), c.kind == FileKind::kPlain);
    if (c.kind == FileKind::kLink || c.kind == FileKind::kOther) {
      EXPECT_EQ(deleted.code(), syserr::kNotPlainFile);
    }
  }
  EXPECT_EQ(testing::ReadWholeFile(out + "\\target"), "target");
  EXPECT_EQ(testing::ReadWholeFile(in + "\\beside"), "beside");
  EXPECT_EQ(testing::ReadWholeFile(out + "\\folder\\inside"), "inside");
  EXPECT_FALSE(testing::FileExists(out + "\\none"));
  // The links are still there: each shows its target.
  EXPECT_EQ(testing::ReadWholeFile(in + "\\to-file"), "target");
  EXPECT_EQ(testing::ReadWholeFile(in + "\\to-beside"), "beside");
  // Any other folder is no plain file either; a file reached through a
  // folder link is one of the folder it is in.
  FileKind kind;
  ASSERT_TRUE(env.Kind(out, &kind).ok());
  EXPECT_EQ(kind, FileKind::kOther);
  ASSERT_TRUE(env.Kind(in + "\\to-folder\\inside", &kind).ok());
  EXPECT_EQ(kind, FileKind::kPlain);
}

}  // namespace
}  // namespace vardek
