/*
 * Checks that the makers and ParseFileName agree, and that the parser turns away what only
 * resembles its names. The first test sends made names back through the parser and compares the
 * fields; the others feed it literal names, both good and bad. All of it is string work: the paths
 * under /w need not exist and no Env is used. A new kind of file belongs in the first table, and
 * its near misses in the second.
 */
#include "core/filename.h"

#include <gtest/gtest.h>

#include "core/env.h"

namespace vardek {
namespace {

// Each maker's name parses back as its kind with what it was made of; the
// names of the data file's neighbours never parse as another kind.
TEST(FileNameTest, EveryMadeNameParsesAsItsKind) {
  VersionId v{12, 0x0f3a000000000001};
  const std::string data = "/w/BASE.DAT", history = "/w/BASE.DAT.history";
  // What the parser should report, with 0 or "" where the kind carries no such field. A copying
  // name made with number 1 expects 0, since the number is left out and the parser does not fill
  // it in. The version without a machine is spelled out by hand because HistoryVersionPath always
  // writes one. The two kGone rows show that the added tag hides the lock and the saving file
  // beneath it.
  const struct {
    std::string path;
    FileType type;
    int number;
    std::string machine;
    std::string time;
  } cases[] = {
      {SavingPath(data, 3), FileType::kSaving, 3, "", ""},
      {SaveLockPath(data), FileType::kSaveLock, 0, "", ""},
      {MergeClaimPath(data), FileType::kMergeClaim, 0, "", ""},
      {SessionLogPath(data, "PC_D0_9F7", 2), FileType::kSessionLog, 2, "PC_D0_9F7", ""},
      {"/w/" + RescuedName("BASE.DAT", "20261222-101500", 1), FileType::kRescued, 1, "",
       "20261222-101500"},
      {"/w/" + RescuedName("BASE.DAT", "20261222-101500", 4), FileType::kRescued, 4, "",
       "20261222-101500"},
      {"/w/" + RescuedChangesName("BASE.DAT", "20261222-101500", 2), FileType::kRescuedChanges, 2,
       "", "20261222-101500"},
      {"/w/" + RescuedSessionLogName("BASE.DAT", "20261222-101500", 1),
       FileType::kRescuedSessionLog, 1, "", "20261222-101500"},
      {"/w/" + RecoveredName("BASE.DAT", "20261222-101500", 1), FileType::kRecovered, 1, "",
       "20261222-101500"},
      {HistoryVersionPath(data, "2026-12-22_10-15-00", 1, "SITEA"), FileType::kHistoryVersion, 1,
       "SITEA", "2026-12-22_10-15-00"},
      {HistoryVersionPath(data, "2026-12-22_10-15-00", 12, "SITEA"), FileType::kHistoryVersion,
       12, "SITEA", "2026-12-22_10-15-00"},
      {history + "/BASE.DAT.2024-01-02_03-04-05-2", FileType::kHistoryVersion, 2, "",
       "2024-01-02_03-04-05"},
      {LineagePath(data, "SITEA"), FileType::kLineage, 0, "SITEA", ""},
      {SaveFilePath(data, "SITEA", v), FileType::kSaveFile, 0, "SITEA", ""},
      {CopyingPath(HistoryVersionPath(data, "2026-12-22_10-15-00", 1, "A"), 1), FileType::kCopying,
       0, "", ""},
      {CopyingPath(SaveFilePath(data, "SITEA", v), 3), FileType::kCopying, 3, "", ""},
      {NewReportPath("/w/BASE.DAT", 5), FileType::kNewReport, 5, "", ""},
      {GonePath(SaveLockPath(data), 12, 34), FileType::kGone, 0, "", ""},
      {GonePath(SavingPath(data, 2), 12, 34), FileType::kGone, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // ParseFileName takes names without a folder, hence BaseName.
    const ParsedName p = ParseFileName("BASE.DAT", BaseName(c.path));
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.number, c.number);
    EXPECT_EQ(p.machine, c.machine);
    EXPECT_EQ(p.time, c.time);
  }
  // The table has no column for the version id, so its way through VersionText and ParseVersionId
  // is checked here.
  EXPECT_EQ(ParseFileName("BASE.DAT", BaseName(SaveFilePath(data, "SITEA", v))).version, v);
  EXPECT_EQ(DirName(LineagePath(data, "A")), history);
  const std::string version = HistoryVersionPath(data, "2026-12-22_10-15-00", 1, "A");
  // The ending follows the machine "A" here, so the parser must take it off before it reads the
  // machine.
  EXPECT_TRUE(ParseFileName("BASE.DAT", BaseName(CompressedVersionPath(version))).compressed);
  EXPECT_EQ(PlainVersionPath(CompressedVersionPath(version)), version);
  EXPECT_EQ(PlainVersionPath(version), version);
  // The flag has to survive the copying tag, as the cleanup of an interrupted compaction goes by
  // it.
  EXPECT_TRUE(
      ParseFileName("BASE.DAT", BaseName(CopyingPath(CompressedVersionPath(version), 1))).compressed);
}

TEST(FileNameTest, RefusesNamesThatOnlyLookAlike) {
  // Each name breaks one rule: a number missing or not a number, text after the lock's tag, an
  // empty machine ("~session--1"), a date of seven digits, a written "-1" where 1 is left out, an
  // ending that recovered files do not have, a '-' inside a machine, or another base.
  for (const char* name : {
           "BASE.DAT",
           "BASE.DAT.~saving-",
           "BASE.DAT.~saving-x",
           "BASE.DAT.~lockx",
           "BASE.DAT.~session-PC",
           "BASE.DAT.~session--1",
           "BASE.DAT.rescued-2026122-101500",
           "BASE.DAT.rescued-20261222-101500-1",
           "BASE.DAT.recovered-20261222-101500.changes",
           "BASE.DAT.2026-12-22_10-15-0",
           "BASE.DAT.2026-12-22_10-15-00.",
           "BASE.DAT.2026-12-22_10-15-00.SITE-A",
           "BASE.DAT.lineage-",
           "BASE.DAT.lineage-A.~tmp",
           "BASE.DAT.save-SITEA",
           "BASE.DAT.save-SITEA.12-zz",
           "OTHER.DAT.~lock",
           "BASE.DATX.~lock",
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ParseFileName("BASE.DAT", name).type, FileType::kUnknown);
  }
  // As on Windows, letters match in either case.
  EXPECT_EQ(ParseFileName("BASE.DAT", "base.dat.~LOCK").type, FileType::kSaveLock);
}

TEST(FileNameTest, TellsARescueFileOfChangesOfAnyJournal) {
  // The function is not told the journal's name, and a base in Cyrillic letters must do as well as
  // "BASE.DAT".
  EXPECT_TRUE(IsRescuedChangesName("Журнал.dat.rescued-20261222-101500-2.changes"));
  // A rescue file of records, without the ending, is not one of changes.
  EXPECT_FALSE(IsRescuedChangesName("BASE.DAT.rescued-20261222-101500"));
  // Nothing stands before the tag, so there is no journal name.
  EXPECT_FALSE(IsRescuedChangesName(".rescued-20261222-101500.changes"));
}

TEST(FileNameTest, RecognisesTheSyncEnginesConflictCopies) {
  // `time` is compared only where `copy` is true. A name with a date alone expects zeros for the
  // hours, minutes and seconds. Among the refused are brackets without either engine's phrase, a
  // dash with no device after it, and names that do not end in ".DAT".
  const struct {
    const char* name;
    bool copy;
    const char* time;
  } cases[] = {
      {"BASE.sync-conflict-20261222-101500-ABCDEF7.DAT", true, "20261222101500"},
      {"base.sync-conflict-20261222-101500.dat", true, "20261222101500"},
      {"BASE (conflicted copy 2026-12-22 101500).DAT", true, "20261222101500"},
      {"BASE (conflicted copy ivan 2026-12-22 101500).DAT", true, "20261222101500"},
      {"BASE (Ivan's conflicted copy 2026-12-22).DAT", true, "20261222000000"},
      {"BASE (SFConflict ivan@example.com 2026-12-22-10-15-00).DAT", true, "20261222101500"},
      {"BASE.DAT (SFConflict ivan@example.com 2026-12-22-10-15-00)", true, "20261222101500"},
      {"BASE.DAT", false, ""},
      {"BASE.DAT (копия)", false, ""},
      {"BASE.sync-conflict-2026122-101500-ABC.DAT", false, ""},
      {"BASE.sync-conflict-20261222-101500-.DAT", false, ""},
      {"BASE.sync-conflict-20261222-101500-ABC.DAT.~saving-1", false, ""},
      {"OTHER.sync-conflict-20261222-101500-ABC.DAT", false, ""},
      {"BASE (копия).DAT", false, ""},
      {"BASE.DAT.rescued-20261222-101500", false, ""},
      {"BASE.DAT.sync-conflict-20261222-101500-ABC.2026-12-22_10-00-00", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedName p = ParseFileName("BASE.DAT", c.name);
    // Only whether it is a conflict copy is asked: a refused name may well be another kind, as the
    // rescued one is, with a time of its own.
    EXPECT_EQ(p.type == FileType::kConflictCopy, c.copy);
    if (c.copy) {
      EXPECT_EQ(p.time, c.time);
    }
  }
}

}  // namespace
}  // namespace vardek
