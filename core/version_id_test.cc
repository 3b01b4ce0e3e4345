/*
 * Checks that a version's text form parses back to the same id, that the id depends on a set of
 * records and not on their order, and that hashing a file agrees with hashing a loaded store. The
 * ids are built from named records through VersionHasher, which serves as the reference for the
 * file and store paths. The tests share no state; the one that needs a file writes it into its own
 * temporary folder.
 */
#include "core/version_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record_store.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::NamedRecord;
using testing::NamedRecords;
using testing::RecordBytes;

TEST(VersionIdTest, TextRoundTripsAndOnlyItsOwnFormParses) {
  // The last count is nineteen nines, the largest that the parser's limit of 19 digits before the
  // dash lets through.
  const VersionId ids[] = {{0, 0},
                           {1, 0x0f3a000000000001ull},
                           {12, 0xffffffffffffffffull},
                           {9999999999999999999ull, 0x8000000000000000ull}};
  for (const VersionId& id : ids) {
    const std::string text = VersionText(id);
    SCOPED_TRACE(text);
    // Starts at a value that none of the ids has, so a parse that returned true without storing
    // its result would show.
    VersionId back{7, 7};
    ASSERT_TRUE(ParseVersionId(text, &back));
    EXPECT_EQ(back, id);
  }
  EXPECT_EQ(VersionText({12, 0x0f3a}), "12-0000000000000f3a");
  // The leading zero passes the digit checks and fails only when the parsed id is written out
  // again: "012-…" comes back as "12-…". The 20-digit count would still fit in 64 bits, but is
  // refused by its length before a digit is read.
  const char* wrong[] = {
      "",
      "-0000000000000f3a",
      "12",
      "12-",
      "12-0000000000000F3A",   // upper case
      "12-000000000000f3a",    // 15 digits
      "12-00000000000000f3a",  // 17 digits
      "012-0000000000000f3a",  // a leading zero
      "1 2-0000000000000f3a",
      "+12-0000000000000f3a",
      "12-0000000000000f3a ",
      "12_0000000000000f3a",
      "12-0000000000000g3a",
      "12-00000000-0000f3a",
      "10000000000000000000-0000000000000000",  // more than 19 digits
  };
  for (const char* text : wrong) {
    // The parser works on a local id and copies it out on success, so a refused text must leave 5,
    // 5 behind.
    VersionId id{5, 5};
    EXPECT_FALSE(ParseVersionId(text, &id)) << text;
    EXPECT_EQ(id, (VersionId{5, 5})) << text;
  }
}

// A version is its records as a multiset: any order, the same version; a
// record more, less, repeated or changed, another.
TEST(VersionIdTest, NamesTheMultisetOfRecords) {
  const auto id = [](const std::vector<std::string>& names) {
    VersionHasher h;
    for (const std::string& n : names) h.Add(NamedRecord(n));
    return h.id();
  };
  const VersionId abc = id({"a", "b", "c"});
  EXPECT_EQ(abc.records, 3u);
  EXPECT_EQ(id({"c", "a", "b"}), abc);
  EXPECT_EQ(id({"b", "c", "a"}), abc);
  const std::vector<std::vector<std::string>> others = {{"a", "b"},
                                                        {"a", "b", "c", "d"},
                                                        {"a", "b", "c", "c"},
                                                        {"a", "a", "b", "c"},
                                                        {"a", "b", "c1"},
                                                        {"a", "a", "b"},
                                                        {},
                                                        {"a", "b", "d"}};
  // Grows with each case, so the others are also compared with one another. {"a", "a", "b"} has
  // three records like abc, so there the sum alone must tell them apart.
  std::vector<VersionId> seen = {abc};
  for (const auto& names : others) {
    const VersionId v = id(names);
    EXPECT_EQ(v.records, names.size());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), v), 0) << VersionText(v);
    seen.push_back(v);
  }
  // A record's bytes, not its texts as shown: trailing blanks count too.
  RepairRecord padded = NamedRecord("a");
  padded.bytes[kRecordSize - 1] = ' ';
  RepairRecord plain = NamedRecord("a");
  plain.bytes[kRecordSize - 1] = '\0';
  VersionHasher p1, p2;
  p1.Add(padded);
  p2.Add(plain);
  EXPECT_NE(p1.id(), p2.id());
}

// A file's version is that of its whole records, as a store loading it
// tells (bytes after the last whole record are not part of it).
TEST(VersionIdTest, FileAndStoreAgree) {
  testing::TempDir dir;
  Env& env = *Env::Default();
  const std::vector<RepairRecord> records = NamedRecords({"x", "y", "z", "y"});
  // No tail, a short one, and the longest that still falls one byte short of a whole record.
  for (const std::string& tail :
       {std::string(), std::string("tail"), std::string(kRecordSize - 1, 'q')}) {
    SCOPED_TRACE(tail.size());
    const std::string path = dir.File("J.DAT");
    testing::WriteWholeFile(path, RecordBytes(records) + tail);
    VersionId from_file;
    ASSERT_TRUE(VersionOfFile(env, path, &from_file).ok());
    RecordStore store;
    ASSERT_TRUE(store.LoadFile(env, path).ok());
    EXPECT_EQ(VersionOf(store), from_file);
    // Loading one file leaves a single entry, the version of that file.
    ASSERT_EQ(store.MadeFrom().size(), 1u);
    EXPECT_EQ(store.MadeFrom()[0], from_file);
    VersionHasher h;
    h.Add(records);
    EXPECT_EQ(from_file, h.id());
  }
  VersionId none{1, 1};
  // The failed open returns before any record is hashed.
  EXPECT_FALSE(VersionOfFile(env, dir.File("missing.dat"), &none).ok());
}

}  // namespace
}  // namespace vardek
