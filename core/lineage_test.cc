#include "core/lineage.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::FaultEnv;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Versions of the tests, told apart by a letter.
VersionId V(char name) {
  return VersionId{static_cast<uint64_t>(name), 0x9e3779b97f4a7c15ull * name};
}

// A lineage line as the format in core/lineage.h states it: the fields, a
// space, the CRC-32 of the fields in 8 lower-case hex digits, a line end.
std::string Line(const std::string& fields) {
  const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(fields.data()),
                          static_cast<uInt>(fields.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return fields + " " + hex + "\n";
}
// A save of `version` made from `parents` ("" for none), at `time`.
std::string SaveLine(char version, const std::string& parents, const std::string& time,
                     const char* kind = "save") {
  std::string list;
  for (const char p : parents) list += (list.empty() ? "" : ",") + VersionText(V(p));
  return Line(VersionText(V(version)) + " " + kind + " " + time + " - " +
              (list.empty() ? "-" : list));
}

class LineageReadTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(HistoryDir(data_)); }
  std::string LineageOf(const std::string& machine) const {
    return JoinPath(HistoryDir(data_), "BASE.DAT.lineage-" + machine);
  }
  // Which of `versions` the lineage read now knows as saved.
  std::string Known(const std::string& versions) {
    const Lineage lineage = Lineage::Read(env_, data_);
    std::string known;
    for (const char v : versions) {
      if (lineage.Knows(V(v))) known += v;
    }
    return known;
  }

  TempDir dir_;
  const std::string data_ = dir_.File("BASE.DAT");
  Env& env_ = *Env::Default();
};

// What a kill, a damaged sector or a hand edit leaves in a lineage file: each
// line that is not a whole, sound entry is passed over, and the lines around
// it are still read.
TEST_F(LineageReadTest, PassesOverTornAndDamagedLines) {
  const std::string a = SaveLine('a', "", "20261222-100000");
  const std::string b = SaveLine('b', "a", "20261222-100100");
  const std::string c = SaveLine('c', "b", "20261222-100200");
  std::string b_damaged = b;
  b_damaged[0] = b_damaged[0] == '9' ? '8' : '9';  // its version, not its CRC
  std::string b_crc = b;
  b_crc[b_crc.size() - 2] = b_crc[b_crc.size() - 2] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string content;
    const char* known;
  } cases[] = {
      {"whole", a + b + c, "abc"},
      {"torn last line", a + b + c.substr(0, c.size() / 2), "ab"},
      {"only the line end missing", a + b + c.substr(0, c.size() - 1), "abc"},
      {"an entry after a torn line", a + b.substr(0, 20) + "\n" + c, "ac"},
      {"damaged field", a + b_damaged + c, "ac"},
      {"damaged CRC", a + b_crc + c, "ac"},
      {"unknown kind", a + Line(VersionText(V('b')) + " sav 20261222-100100 - -") + c, "ac"},
      {"a field missing", a + Line(VersionText(V('b')) + " save 20261222-100100 -") + c, "ac"},
      {"a damaged parent", a + Line(VersionText(V('b')) + " save t - 1-zz") + c, "ac"},
      {"blank lines", "\n\n" + a + "\n \n" + c, "ac"},
      {"empty", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteWholeFile(LineageOf("M1"), k.content);
    EXPECT_EQ(Known("abc"), k.known);
  }
}

// An entry appended after a torn line (a kill while the last one was written)
// starts on a line of its own and is read.
TEST_F(LineageReadTest, AnEntryAppendedAfterATornLineIsRead) {
  FaultEnv env(Env::Default());
  env.SetMachineName("M1");
  const std::string a = SaveLine('a', "", "20261222-100000");
  const std::string torn = SaveLine('b', "a", "20261222-100100").substr(0, 30);
  WriteWholeFile(LineageOf("M1"), a + torn);
  ASSERT_TRUE(
      AppendLineage(env, data_, {V('c'), SaveKind::kMerge, {V('a'), V('x')}, "t", {}, {}}).ok());
  EXPECT_EQ(Known("abc"), "ac");
  const Lineage lineage = Lineage::Read(env, data_);
  EXPECT_EQ(lineage.Ancestors({V('c')}), (std::set<VersionId>{V('a'), V('c'), V('x')}));
  const std::string content = ReadWholeFile(LineageOf("M1"));
  EXPECT_EQ(content.substr(0, a.size() + torn.size() + 1), a + torn + "\n");
  EXPECT_EQ(content.back(), '\n');
}

// Killed at any call of an append: the entry is whole or passed over, and the
// next append (the next save) is read either way.
TEST_F(LineageReadTest, KilledWhileAppending) {
  bool finished = false;
  int torn = 0;
  for (int k = 1; !finished; ++k) {
    SCOPED_TRACE(k);
    const std::string a = SaveLine('a', "", "20261222-100000");
    WriteWholeFile(LineageOf("M1"), a);
    FaultEnv env(Env::Default());
    env.SetMachineName("M1");
    env.KillAt(k);
    try {
      AppendLineage(env, data_, {V('b'), SaveKind::kSave, {V('a')}, "t1", {}, {}});
      finished = true;
    } catch (const testing::KillSignal&) {
    }
    const std::string after_kill = ReadWholeFile(LineageOf("M1"));
    if (after_kill.back() != '\n') ++torn;
    const std::string known = Known("ab");
    EXPECT_TRUE(known == "a" || known == "ab") << known;
    FaultEnv next(Env::Default());
    next.SetMachineName("M1");
    ASSERT_TRUE(AppendLineage(next, data_, {V('c'), SaveKind::kSave, {V('a')}, "t2", {}, {}}).ok());
    EXPECT_EQ(Known("abc"), known + "c");
    ASSERT_LT(k, 100);
  }
  EXPECT_GT(torn, 0);
}

// Every machine's file is read, each entry as that machine's; other files of
// the history are not lineage files.
TEST_F(LineageReadTest, EveryMachinesFileAndNothingElse) {
  WriteWholeFile(LineageOf("M1"), SaveLine('a', "", "20261222-100000") +
                                      SaveLine('b', "a", "20261222-100500") +
                                      SaveLine('d', "b", "20261222-100400"));
  WriteWholeFile(LineageOf("M2"), SaveLine('c', "a", "20261222-100100"));
  const std::string other = SaveLine('x', "", "20261222-100000");
  for (const char* name : {"BASE.DAT.lineage-", "BASE.DAT.lineage-M3.~copying",
                           "OTHER.DAT.lineage-M3", "BASE.DAT.2026-12-22_10-00-00"}) {
    WriteWholeFile(JoinPath(HistoryDir(data_), name), other);
  }
  EXPECT_EQ(Known("abcdx"), "abcd");
  const Lineage lineage = Lineage::Read(env_, data_);
  // Each machine's newest save by its time (d was written after b but is older).
  EXPECT_EQ(lineage.NewestSaves(),
            (std::map<std::string, VersionId>{{"M1", V('b')}, {"M2", V('c')}}));
  // A kept entry names a file and adds no save.
  WriteWholeFile(LineageOf("M3"), Line(VersionText(V('k')) +
                                       " kept 20261222-110000 BASE.DAT.2026-12-22_11-00-00 -"));
  const Lineage with_kept = Lineage::Read(env_, data_);
  EXPECT_FALSE(with_kept.Knows(V('k')));
  EXPECT_EQ(with_kept.KeptFiles(V('k')), std::vector<std::string>{"BASE.DAT.2026-12-22_11-00-00"});
  EXPECT_EQ(with_kept.NewestSaves().count("M3"), 0u);
}

// Lineage as a graph: which version a merge starts from.
TEST(LineageTest, MergeBaseIsTheLastVersionBothShare) {
  using Outcome = Lineage::Base::Outcome;
  const struct {
    const char* name;
    // The saves, by spaces: each its version, then those it was made from.
    const char* saves;
    const char* journal;  // the versions each side was made from
    const char* other;
    Outcome outcome;
    char base;  // with kFound and kHeld
  } cases[] = {
      {"the other an ancestor", "a ba cb", "c", "b", Outcome::kHeld, 'b'},
      {"the same version", "a ba", "b", "b", Outcome::kHeld, 'b'},
      {"the other a descendant", "a ba cb", "b", "c", Outcome::kFound, 'b'},
      {"a fork", "a ba ca", "b", "c", Outcome::kFound, 'a'},
      {"a fork, each side saved twice", "a ba eb ca dc", "e", "d", Outcome::kFound, 'a'},
      {"after a merge the other side went on", "a ba ca mbc dc", "m", "d", Outcome::kFound, 'c'},
      {"a store made from a merge, both held", "a ba ca mbc", "m", "bc", Outcome::kHeld, 'b'},
      {"a store made from a merge, one new", "a ba ca mbc xa", "m", "bx", Outcome::kFound, 'b'},
      {"criss-cross merges", "a ba ca mbc ncb", "m", "n", Outcome::kSeveral, 0},
      // Versions made from each other both ways: none is the last both share
      // (the merge keeps both sides then).
      {"a restore to an earlier version", "a ba cb ac db", "a", "d", Outcome::kSeveral, 0},
      {"an edit undone, both went on", "a ba ab ea da", "e", "d", Outcome::kSeveral, 0},
      {"nothing recorded", "", "x", "y", Outcome::kUnknown, 0},
      {"the other unknown", "a ba", "b", "y", Outcome::kUnknown, 0},
      {"two lines of their own", "a ba c dc", "b", "d", Outcome::kUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lineage lineage;
    std::istringstream saves(c.saves);
    for (std::string save; saves >> save;) {
      LineageEntry e;
      e.version = V(save[0]);
      for (size_t k = 1; k < save.size(); ++k) e.parents.push_back(V(save[k]));
      e.machine = "M1";
      lineage.Add(e);
    }
    // A kept entry is no edge.
    lineage.Add({V('a'), SaveKind::kKept, {V('z')}, "t", "BASE.DAT.2026-12-22_10-00-00", "M1"});
    std::vector<VersionId> journal, other;
    for (const char* v = c.journal; *v != 0; ++v) journal.push_back(V(*v));
    for (const char* v = c.other; *v != 0; ++v) other.push_back(V(*v));
    const Lineage::Base base = lineage.MergeBase(journal, other);
    EXPECT_EQ(base.outcome, c.outcome);
    if (c.outcome == Outcome::kFound || c.outcome == Outcome::kHeld) {
      EXPECT_EQ(base.version, V(c.base)) << VersionText(base.version);
    }
  }
}

// A save file is named by its machine and version; any other name in the
// history is none.
TEST_F(LineageReadTest, SaveFilesAreToldByTheirNames) {
  const std::string v = VersionText(V('a'));
  const struct {
    std::string name;
    const char* machine;  // nullptr: not a save file
  } cases[] = {
      {"BASE.DAT.save-M1." + v, "M1"},     {"BASE.DAT.save-PC_2." + v, "PC_2"},
      {"base.dat.save-M1." + v, "M1"},     {"BASE.DAT.save-M1." + v + ".~copying", nullptr},
      {"BASE.DAT.save-." + v, nullptr},    {"BASE.DAT.save-M1", nullptr},
      {"BASE.DAT.save-M1.1-zz", nullptr},  {"BASE.DAT.save-M1." + v + "x", nullptr},
      {"OTHER.DAT.save-M1." + v, nullptr}, {"BASE.DAT.2026-12-22_10-00-00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HistoryDir(data_));
    std::filesystem::create_directories(HistoryDir(data_));
    WriteWholeFile(JoinPath(HistoryDir(data_), c.name), "");
    const std::vector<SavedVersion> saves = ListSaves(env_, data_);
    if (c.machine == nullptr) {
      EXPECT_TRUE(saves.empty());
      continue;
    }
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].machine, c.machine);
    EXPECT_EQ(saves[0].version, V('a'));
    EXPECT_EQ(saves[0].path, JoinPath(HistoryDir(data_), c.name));
  }
}

// The journal's version is told by the save file that is still the data file
// under another name, without reading it; a copy is read.
TEST_F(LineageReadTest, JournalVersionByItsSaveFile) {
  const std::string records = testing::RecordBytes(testing::NamedRecords({"p", "q"}));
  WriteWholeFile(data_, records);
  VersionId read;
  ASSERT_TRUE(VersionOfFile(env_, data_, &read).ok());
  const std::string linked = JoinPath(HistoryDir(data_), "BASE.DAT.save-M1." + VersionText(V('a')));
  ASSERT_EQ(::link(data_.c_str(), linked.c_str()), 0);
  VersionId version;
  ASSERT_TRUE(JournalVersion(env_, data_, &version).ok());
  EXPECT_EQ(version, V('a'));  // the name's, not read
  std::filesystem::remove(linked);
  WriteWholeFile(linked, records);  // a copy of it, as a sync engine brings it
  ASSERT_TRUE(JournalVersion(env_, data_, &version).ok());
  EXPECT_EQ(version, read);
}

}  // namespace
}  // namespace vardek
