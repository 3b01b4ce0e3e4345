#include "core/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/filename.h"
#include "core/journal_reader.h"
#include "core/record.h"
#include "core/testing/fault_env.h"
#include "core/testing/links.h"
#include "core/testing/temp_dir.h"
#include "core/version_id.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::ListDir;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

class HistoryTest : public ::testing::Test {
 protected:
  // Keeps the data file as a version at the clock time `stamp`.
  std::string Keep(const std::string& stamp) {
    env_.SetTimeStamp(stamp);
    std::string version;
    EXPECT_TRUE(KeepVersion(env_, data_, &version).ok());
    return version;
  }
  // Makes the data file the journal of the records r0 .. r<k>, replaced as
  // the k-th minute's version (as a save replaces it), and keeps it; the
  // text of its version.
  std::string KeepJournalOf(int k) {
    std::vector<std::string> names;
    for (int r = 0; r <= k; ++r) names.push_back("r" + std::to_string(r));
    const std::vector<RepairRecord> records = testing::NamedRecords(names);
    VersionHasher version;
    version.Add(records);
    WriteWholeFile(data_ + ".new", testing::RecordBytes(records));
    std::rename((data_ + ".new").c_str(), data_.c_str());
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "20240331-10%02d00", k);
    Keep(stamp);
    return VersionText(version.id());
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const std::string& n : ListDir(HistoryDir(data_))) names.push_back(n);
    return names;
  }

  TempDir dir_;
  std::string data_ = dir_.File("BASE.DAT");
  FaultEnv env_{Env::Default()};
};

TEST_F(HistoryTest, VersionsAreNamedByTimeAndListedNewestFirst) {
  WriteWholeFile(data_, "one");
  Keep("20240102-030405");
  WriteWholeFile(data_ + ".new", "two");
  std::rename((data_ + ".new").c_str(), data_.c_str());
  Keep("20240102-030405");  // the same second
  Keep("20231231-235959");
  // Each named by the machine that kept it too (the FaultEnv's).
  EXPECT_EQ(Names(), (std::vector<std::string>{"BASE.DAT.2023-12-31_23-59-59.TESTPC",
                                               "BASE.DAT.2024-01-02_03-04-05-2.TESTPC",
                                               "BASE.DAT.2024-01-02_03-04-05.TESTPC"}));
  WriteWholeFile(JoinPath(HistoryDir(data_), "notes.txt"), "not a version");
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(env_, data_, &versions).ok());
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].time, "2024-01-02 03:04:05");
  EXPECT_EQ(versions[0].serial, 2);
  EXPECT_EQ(ReadWholeFile(versions[0].path), "two");
  EXPECT_EQ(ReadWholeFile(versions[1].path), "one");
  EXPECT_EQ(versions[2].time, "2023-12-31 23:59:59");
  EXPECT_EQ(versions[1].day - versions[2].day, 2);
}

TEST_F(HistoryTest, MissingFolderIsAnEmptyHistory) {
  std::vector<HistoryVersion> versions(1);
  EXPECT_TRUE(ListHistory(env_, data_, &versions).ok());
  EXPECT_TRUE(versions.empty());
}

// A hard link keeps the file's identity; where links are refused, a copy keeps
// its bytes and last-write time. Either is found again by the stamp.
TEST_F(HistoryTest, LinkOrCopyIsFoundByTheLoadStamp) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "link" : "copy");
    FaultEnv env(Env::Default());
    if (!links) env.RefuseLinks(syserr::kNotSupported);
    WriteWholeFile(data_, links ? "linked journal" : "copied journal");
    FileStamp stamp;
    ASSERT_TRUE(StampFile(env, data_, &stamp).ok());
    std::string version;
    ASSERT_TRUE(KeepVersion(env, data_, &version).ok());
    FileInfo info;
    ASSERT_TRUE(env.Identify(version, &info).ok());
    EXPECT_EQ(info.file_index == stamp.file_index, links);
    EXPECT_EQ(info.modified, stamp.modified);
    EXPECT_EQ(ReadWholeFile(version), ReadWholeFile(data_));
    // The data file is then replaced, as a save does.
    WriteWholeFile(data_ + ".new", "saved by another copy");
    std::rename((data_ + ".new").c_str(), data_.c_str());
    std::string found;
    ASSERT_TRUE(FindVersion(env, data_, stamp, &found).ok());
    EXPECT_EQ(found, version);
    std::remove(version.c_str());
    EXPECT_EQ(FindVersion(env, data_, stamp, &found).code(), syserr::kFileNotFound);
  }
}

// Newest 20, and the newest of each of the last 30 days: whichever keeps more.
TEST_F(HistoryTest, PruningKeepsTheNewestAndOnePerDay) {
  struct Case {
    const char* name;
    int today_versions;  // saved today, one a minute
    int past_days;       // then one a day on each earlier day
    int kept;
  };
  const Case cases[] = {
      {"25 today", 25, 0, 20},
      {"3 today, 40 earlier days", 3, 40, 3 + 29},
      {"one a day for 50 days", 1, 49, 30},
      {"fewer than the bounds", 5, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(data_, "journal");
    char stamp[48];
    for (int k = 0; k < c.today_versions; ++k) {
      std::snprintf(stamp, sizeof stamp, "20240331-10%02d00", k);
      Keep(stamp);
    }
    for (int d = 1; d <= c.past_days; ++d) {
      // Days before 2024-03-31 (leap year), one version at noon each.
      const int64_t day = DayOfTimeStamp("20240331-000000") - d;
      int y = 2024, m = 3, dd = 31 - d;
      while (dd < 1) {
        --m;
        if (m < 1) {
          m = 12;
          --y;
        }
        static constexpr int kLength[] = {31, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        dd += kLength[m];
      }
      std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-120000", y, m, dd);
      ASSERT_EQ(DayOfTimeStamp(stamp), day) << stamp;
      Keep(stamp);
    }
    WriteWholeFile(JoinPath(HistoryDir(data_), "BASE.DAT.notes"), "not a version");
    env_.SetTimeStamp("20240331-235900");
    PruneHistory(env_, data_);
    std::vector<HistoryVersion> left;
    ASSERT_TRUE(ListHistory(env_, data_, &left).ok());
    EXPECT_EQ(static_cast<int>(left.size()), c.kept);
    // The newest of all is always there, and so is today's newest.
    if (c.today_versions > 0) {
      ASSERT_FALSE(left.empty());
      EXPECT_EQ(left[0].time, "2024-03-31 10:" +
                                  std::string(c.today_versions - 1 < 10 ? "0" : "") +
                                  std::to_string(c.today_versions - 1) + ":00");
    }
    // Nothing older than the newest 20 and the last 30 days.
    for (size_t k = 20; k < left.size(); ++k) {
      EXPECT_GT(left[k].day, DayOfTimeStamp("20240331-000000") - 30) << left[k].time;
    }
    EXPECT_TRUE(testing::FileExists(JoinPath(HistoryDir(data_), "BASE.DAT.notes")));
    std::filesystem::remove_all(HistoryDir(data_));
  }
}

// Pruning never removes what a delta it keeps is made from, also where the
// bounds drop that version and only merges need the delta; the compaction
// then makes the delta again from a version the bounds keep, and the next
// pruning removes the old base.
TEST_F(HistoryTest, PruningKeepsWhatAKeptDeltaIsMadeFrom) {
  std::vector<std::string> journals;  // their versions' texts, oldest first
  for (int k = 0; k < kKeepNewest + 2; ++k) {
    journals.push_back(KeepJournalOf(k));
    // Not after the last: its save's pruning comes first, as the exit save's
    // does, and finds the oldest made from a version the bounds now drop.
    if (k < kKeepNewest + 1) {
      ASSERT_EQ(CompactHistory(env_, data_, nullptr).outcome, Compaction::Outcome::kDone);
    }
  }
  // The version each holds, read through, newest first.
  const auto read_all = [&] {
    std::vector<std::string> out;
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(env_, data_, &versions).ok());
    for (const HistoryVersion& v : versions) {
      VersionId id;
      out.push_back(VersionOfFile(env_, v.path, &id).ok() ? VersionText(id) : "unreadable");
    }
    return out;
  };
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(env_, data_, &versions).ok());
  ASSERT_EQ(versions.size(), journals.size());
  for (size_t k = 2; k < versions.size(); ++k) EXPECT_TRUE(versions[k].delta) << k;
  const std::string oldest = versions.back().path;
  const std::vector<std::string> newest_first(journals.rbegin(), journals.rend());
  env_.SetTimeStamp("20240331-120000");
  // Needed by a merge: kept, and so is the version its delta is made from.
  PruneHistory(env_, data_, {oldest});
  EXPECT_EQ(read_all(), newest_first);
  ASSERT_EQ(CompactHistory(env_, data_, nullptr).outcome, Compaction::Outcome::kDone);
  PruneHistory(env_, data_, {oldest});
  std::vector<std::string> left(newest_first.begin(), newest_first.begin() + kKeepNewest);
  left.push_back(journals.front());
  EXPECT_EQ(read_all(), left);
  PruneHistory(env_, data_);
  left.pop_back();
  EXPECT_EQ(read_all(), left);
}

// Two copies compacting one history and a third pruning it, all at once
// (real processes, started a little apart each try): every version the
// bounds or a merge keep reads back as the journal it was, listed once.
TEST_F(HistoryTest, CompactionsAndPruningAtOnceKeepEveryVersionWhole) {
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    std::filesystem::remove_all(testing::NativePath(HistoryDir(data_)));
    std::vector<std::string> journals;  // version texts, oldest first
    for (int k = 0; k < kKeepNewest + 2; ++k) {
      journals.push_back(KeepJournalOf(k));
      // The oldest as a delta already, made from the one the bounds drop now.
      if (k == 1) {
        ASSERT_EQ(CompactHistory(env_, data_, nullptr).outcome, Compaction::Outcome::kDone);
      }
    }
    std::vector<HistoryVersion> before;
    ASSERT_TRUE(ListHistory(env_, data_, &before).ok());
    const std::string oldest = before.back().path;
    ASSERT_TRUE(before.back().delta);
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::usleep(static_cast<useconds_t>(((t + c) % 4) * 700));
        FaultEnv env(Env::Default());
        env.SetTimeStamp("20240331-120000");
        if (c < 2) {
          const Compaction done = CompactHistory(env, data_, nullptr);
          ::_exit(done.outcome == Compaction::Outcome::kCancelled ? 4 : 0);
        }
        SaveLock lock;  // pruning runs under it
        if (!lock.Take(env, data_).ok()) ::_exit(5);
        PruneHistory(env, data_, {oldest});
        ::_exit(0);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<HistoryVersion> after;
    ASSERT_TRUE(ListHistory(env_, data_, &after).ok());
    std::vector<std::string> read;
    for (const HistoryVersion& v : after) {
      VersionId id;
      read.push_back(VersionOfFile(env_, v.path, &id).ok() ? VersionText(id) : "unreadable");
    }
    // The newest 20 and the oldest, a merge's; the one between may have gone.
    std::vector<std::string> want(journals.rbegin(), journals.rbegin() + kKeepNewest);
    if (read.size() == journals.size()) want.push_back(journals[1]);
    want.push_back(journals.front());
    EXPECT_EQ(read, want);
  }
}

// A copy killed while keeping a version leaves its partial copy behind; the
// next pruning (under the save lock, so no save is copying then) removes it,
// and within one second a new version goes after the newest, not into a gap
// pruning left, where it would sort as the oldest and be pruned at once.
TEST_F(HistoryTest, PruningRemovesPartialCopiesAndNewVersionsGoAfterTheNewest) {
  WriteWholeFile(data_, "journal");
  env_.RefuseLinks(syserr::kNotSupported);
  const std::string partial = Keep("20240331-100000") + ".~copying";
  WriteWholeFile(partial, "jour");
  WriteWholeFile(JoinPath(HistoryDir(data_), "BASE.DAT.notes"), "not a version");
  for (int k = 0; k < 21; ++k) Keep("20240331-100000");
  env_.SetTimeStamp("20240331-100000");
  PruneHistory(env_, data_);
  EXPECT_FALSE(testing::FileExists(partial));
  EXPECT_TRUE(testing::FileExists(JoinPath(HistoryDir(data_), "BASE.DAT.notes")));
  const std::string newest = Keep("20240331-100000");
  EXPECT_EQ(BaseName(newest), "BASE.DAT.2024-03-31_10-00-00-23.TESTPC");
  PruneHistory(env_, data_);
  std::vector<HistoryVersion> left;
  ASSERT_TRUE(ListHistory(env_, data_, &left).ok());
  ASSERT_EQ(left.size(), static_cast<size_t>(kKeepNewest));
  EXPECT_EQ(left[0].path, newest);
}

// A name of the history holding a link, whether a version's name or a
// leftover copy's, is neither compressed nor removed; a plain file under it is.
TEST(HistoryKindTest, OnlyPlainFilesAreCompressedOrPruned) {
  for (const testing::Planted what : testing::kEveryPlanted) {
    SCOPED_TRACE(testing::PlantedName(what));
    TempDir dir;
    FaultEnv env(Env::Default());
    const std::string data = dir.File("BASE.DAT"), history = HistoryDir(data);
    const std::string journal = testing::RecordBytes({testing::MakeRecord("Монитор", "мигает")});
    WriteWholeFile(data, journal);
    std::string version;
    env.SetTimeStamp("20240101-100000");
    ASSERT_TRUE(KeepVersion(env, data, &version).ok());
    const std::string oldest = version;
    testing::Plants plants(dir.File("outside"));
    const std::string planted = HistoryVersionPath(data, "2024-01-02_10-00-00", 1, "TESTPC");
    const std::string copied = HistoryVersionPath(data, "2024-01-03_10-00-00", 1, "TESTPC");
    const std::string leftovers[] = {CopyingPath(copied, 1),
                                     CopyingPath(CompressedVersionPath(copied), 1)};
    plants.Plant(what, planted, journal);
    for (const std::string& leftover : leftovers) plants.Plant(what, leftover, journal);
    for (int day = 1; day <= kKeepNewest; ++day) {
      env.SetTimeStamp("202402" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-100000");
      ASSERT_TRUE(KeepVersion(env, data, &version).ok());
    }
    const bool plain = what == testing::Planted::kPlainFile;
    ASSERT_EQ(CompactHistory(env, data, nullptr).outcome, Compaction::Outcome::kDone);
    // Past the planted one: the oldest is compacted (this machine's: a delta).
    const auto compacted = [](const std::string& v) {
      return testing::FileExists(CompressedVersionPath(v)) ||
             testing::FileExists(DeltaVersionPath(v));
    };
    EXPECT_TRUE(compacted(oldest));
    EXPECT_EQ(compacted(planted), plain);
    EXPECT_EQ(plants.Stays(planted), !plain);
    EXPECT_EQ(plants.Stays(leftovers[1]), !plain);
    env.SetTimeStamp("20240301-100000");
    PruneHistory(env, data);
    EXPECT_FALSE(compacted(oldest));
    EXPECT_FALSE(compacted(planted));
    EXPECT_EQ(plants.Stays(planted), !plain);
    EXPECT_EQ(plants.Stays(leftovers[0]), !plain);
    EXPECT_EQ(plants.OutsideChanged(), "");
  }
}

// Compaction: versions as the saves leave them, three journals replaced one
// after another (the oldest with bytes after its last whole record), kept by
// this machine (env_'s); site_b_ is another site's program on the same
// history, which compresses them with gzip where env_ makes deltas.
class CompactTest : public HistoryTest {
 protected:
  void SetUp() override {
    site_b_.SetMachineName("SITEB");
    contents_ = {testing::RecordBytes({testing::MakeRecord("Монитор", "мигает", "Иванов", "x")}) +
                     "tail",
                 std::string(5000, 'b'), "newest"};
    const char* stamps[] = {"20240101-100000", "20240102-100000", "20240103-100000"};
    for (size_t k = 0; k < contents_.size(); ++k) {
      WriteWholeFile(data_ + ".new", contents_[k]);
      std::rename((data_ + ".new").c_str(), data_.c_str());
      FileStamp stamp;
      ASSERT_TRUE(StampFile(env_, data_, &stamp).ok());
      stamps_.push_back(stamp);
      Keep(stamps[k]);
    }
    WriteWholeFile(data_ + ".new", "current");
    std::rename((data_ + ".new").c_str(), data_.c_str());
  }
  // Each version's content through JournalReader, newest first.
  std::vector<std::string> Contents(Env& env) {
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(ListHistory(env, data_, &versions).ok());
    std::vector<std::string> out;
    for (const HistoryVersion& v : versions) {
      JournalReader reader;
      std::string bytes(1 << 16, '\0');
      size_t got = 0;
      if (!reader.Open(env, v.path).ok() ||
          !reader.ReadBytes(bytes.data(), bytes.size(), &got).ok() || !reader.Close().ok()) {
        out.push_back("unreadable " + v.path);
        continue;
      }
      bytes.resize(got);
      out.push_back(bytes);
    }
    return out;
  }
  std::vector<std::string> NewestFirst() const {
    return std::vector<std::string>(contents_.rbegin(), contents_.rend());
  }
  bool Compacted(Env& env) {
    const Compaction c = CompactHistory(env, data_, nullptr);
    if (c.outcome != Compaction::Outcome::kDone) ADD_FAILURE() << c.failure.ToString();
    return c.outcome == Compaction::Outcome::kDone;
  }
  std::vector<std::string> contents_;
  std::vector<FileStamp> stamps_;
  FaultEnv site_b_{Env::Default()};
};

// The compressed ones are named by the version their header keeps, the
// version of the records they hold (bytes after the last whole record are
// not part of it); the newest, a plain file, is still found by its stamp.
TEST_F(CompactTest, AllButTheNewestCompressedAndNamedByTheirVersions) {
  ASSERT_TRUE(Compacted(site_b_));
  EXPECT_EQ(Names(), (std::vector<std::string>{"BASE.DAT.2024-01-01_10-00-00.TESTPC.gz",
                                               "BASE.DAT.2024-01-02_10-00-00.TESTPC.gz",
                                               "BASE.DAT.2024-01-03_10-00-00.TESTPC"}));
  EXPECT_EQ(Contents(env_), NewestFirst());
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(ListHistory(env_, data_, &versions).ok());
  ASSERT_EQ(versions.size(), contents_.size());
  for (size_t k = 0; k < versions.size(); ++k) {
    SCOPED_TRACE(versions[k].path);
    EXPECT_EQ(versions[k].compressed, k > 0);
    const std::string& content = contents_[contents_.size() - 1 - k];
    VersionId named;
    EXPECT_EQ(CompressedVersionId(env_, versions[k].path, &named), k > 0);
    if (k == 0) continue;
    // The model: the whole records of the content, hashed one by one.
    VersionHasher records;
    for (size_t at = 0; at + kRecordSize <= content.size(); at += kRecordSize) {
      RepairRecord r;
      std::copy_n(content.begin() + static_cast<ptrdiff_t>(at), kRecordSize, r.bytes.begin());
      records.Add(r);
    }
    EXPECT_EQ(named, records.id());
  }
  std::string found;
  ASSERT_TRUE(FindVersion(env_, data_, stamps_.back(), &found).ok());
  EXPECT_EQ(found, versions[0].path);
  // A gzip tool gives the version back byte for byte, as the guide tells.
  const std::string out = dir_.File("unpacked");
  ASSERT_EQ(std::system(("gzip -dc '" + versions[2].path + "' > '" + out + "'").c_str()), 0);
  EXPECT_EQ(ReadWholeFile(out), contents_[0]);
  // Nothing more to do the second time, for either site.
  ASSERT_TRUE(Compacted(site_b_));
  ASSERT_TRUE(Compacted(env_));
  EXPECT_EQ(Names().size(), 3u);
}

// Every site compresses the versions other machines kept (a sync engine
// brought them): one version, a link at one site and a copy of another time
// at the other, compresses to the same bytes under the same name, so that the
// sync engine finds nothing to tell apart.
TEST_F(CompactTest, OneVersionCompressesAlikeAtEverySite) {
  const std::string journal =
      testing::RecordBytes({testing::MakeRecord("Ксерокс", "мнёт", "Фомин", "вал"),
                            testing::MakeRecord("Модем", "нет связи", "Фомин", "")}) +
      "tail";
  TempDir kept_here, brought_here;
  std::vector<std::string> packed;
  std::string name;  // of the version, as site B kept it
  for (TempDir* site : {&kept_here, &brought_here}) {
    SCOPED_TRACE(site == &kept_here ? "linked" : "copied");
    const std::string data = site->File("BASE.DAT");
    FaultEnv env(Env::Default());
    env.SetMachineName(site == &kept_here ? "B" : "A");
    if (site == &kept_here) {
      WriteWholeFile(data, journal);
      env.SetTimeStamp("20240105-100000");
      std::string version;
      ASSERT_TRUE(KeepVersion(env, data, &version).ok());
      name = BaseName(version);
    } else {
      std::filesystem::create_directories(testing::NativePath(HistoryDir(data)));
      const std::string copy = JoinPath(HistoryDir(data), name);
      WriteWholeFile(copy, journal);
      const auto now = std::filesystem::file_time_type::clock::now();
      std::filesystem::last_write_time(testing::NativePath(copy), now - std::chrono::hours(30));
    }
    // A newer version of its own (the data file replaced, as a save replaces
    // it): the one above is not the newest.
    WriteWholeFile(data + ".new", "newer");
    std::rename((data + ".new").c_str(), data.c_str());
    env.SetTimeStamp("20240105-110000");
    std::string newer;
    ASSERT_TRUE(KeepVersion(env, data, &newer).ok());
    // Compacted by a site that did not keep it (its keeper makes a delta).
    env.SetMachineName(site == &kept_here ? "C" : "A");
    ASSERT_TRUE(CompactHistory(env, data, nullptr).outcome == Compaction::Outcome::kDone);
    const std::string gz = JoinPath(HistoryDir(data), name + ".gz");
    ASSERT_TRUE(testing::FileExists(gz)) << gz;
    packed.push_back(ReadWholeFile(gz));
  }
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_TRUE(packed[0] == packed[1]);
}

// A compressed version that was damaged fails to read instead of giving
// other bytes; a stop request undoes the version begun and says so.
TEST_F(CompactTest, DamagedVersionFailsAndACancelledCompactionLeavesPlainFiles) {
  std::atomic<bool> cancel{true};
  for (Env* env : {static_cast<Env*>(&env_), static_cast<Env*>(&site_b_)}) {
    EXPECT_EQ(CompactHistory(*env, data_, &cancel).outcome, Compaction::Outcome::kCancelled);
    EXPECT_EQ(Names(), (std::vector<std::string>{"BASE.DAT.2024-01-01_10-00-00.TESTPC",
                                                 "BASE.DAT.2024-01-02_10-00-00.TESTPC",
                                                 "BASE.DAT.2024-01-03_10-00-00.TESTPC"}));
  }
  ASSERT_TRUE(Compacted(site_b_));
  const std::string packed =
      JoinPath(HistoryDir(data_), "BASE.DAT.2024-01-02_10-00-00.TESTPC.gz");
  std::string bytes = ReadWholeFile(packed);
  bytes[bytes.size() - 12] ^= 0x55;
  WriteWholeFile(packed, bytes);
  EXPECT_EQ(Contents(env_)[1], "unreadable " + packed);
}

// Killed, or failing, at any call of a compaction (into deltas here, into
// gzip files at another site): every version stays whole and listed once,
// and the next compaction finishes the work.
TEST_F(CompactTest, KilledOrFailingAtEveryCall) {
  const auto compacted_form = [](const std::string& n) {
    return PlainVersionPath(n) != n && n.find(".~") == std::string::npos;
  };
  for (const char* machine : {"TESTPC", "SITEB"})
    for (const bool kill : {true, false}) {
      bool finished = false;
      int cut_with_a_version_done = 0;
      for (int k = 1; !finished; ++k) {
        SCOPED_TRACE(::testing::Message()
                     << machine << (kill ? " killed" : " failing") << " at call " << k);
        // Back to plain versions for each run.
        for (const std::string& name : Names()) {
          const std::string path = JoinPath(HistoryDir(data_), name);
          if (compacted_form(name) || name.find(".~") != std::string::npos) {
            std::remove(path.c_str());
          }
        }
        for (size_t v = 0; v < contents_.size(); ++v) {
          const std::string path = JoinPath(
              HistoryDir(data_), "BASE.DAT.2024-01-0" + std::to_string(v + 1) + "_10-00-00.TESTPC");
          if (!testing::FileExists(path)) WriteWholeFile(path, contents_[v]);
        }
        FaultEnv env(Env::Default());
        env.SetMachineName(machine);
        if (kill)
          env.KillAt(k);
        else
          env.FailCall(k, syserr::kWriteFault);
        try {
          CompactHistory(env, data_, nullptr);
          finished = env.calls() < k;
        } catch (const testing::KillSignal&) {
        }
        EXPECT_EQ(Contents(env_), NewestFirst());
        const std::vector<std::string> names = Names();
        if (!finished && std::any_of(names.begin(), names.end(), compacted_form)) {
          ++cut_with_a_version_done;
        }
        FaultEnv again(Env::Default());
        again.SetMachineName(machine);
        ASSERT_TRUE(Compacted(again));
        EXPECT_EQ(Contents(env_), NewestFirst());
        EXPECT_EQ(Names().size(), 3u);
        ASSERT_LT(k, 500);
      }
      EXPECT_GT(cut_with_a_version_done, 0);
    }
}

}  // namespace
}  // namespace vardek
