#include "core/journal_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/compressed_journal.h"
#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/record_store.h"
#include "core/testing/temp_dir.h"
#include "core/version_id.h"

namespace vardek {
namespace {

using testing::ArrayRecords;
using testing::NamedRecords;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::TempDir;
using testing::WriteWholeFile;

// The journal {a, b, c} as the history's compaction stores it.
std::string CompressedBytes(const TempDir& dir, const std::vector<RepairRecord>& records) {
  const std::string data = dir.File("BASE.DAT");
  const std::string history = HistoryDir(data);
  EXPECT_EQ(::mkdir(history.c_str(), 0755), 0);
  const std::string older = JoinPath(history, "BASE.DAT.2024-01-01_10-00-00");
  WriteWholeFile(older, RecordBytes(records));
  WriteWholeFile(JoinPath(history, "BASE.DAT.2024-01-02_10-00-00"), "newest, stays plain");
  EXPECT_TRUE(CompactHistory(*Env::Default(), data, nullptr).ok());
  return ReadWholeFile(CompressedVersionPath(older));
}

std::string Flip(std::string bytes, size_t at) {
  bytes[at] ^= 0x10;
  return bytes;
}

// Every form a journal file comes in, sound or not, through the one way in:
// JournalReader, and RecordStore::LoadFile on it. What the file is decides
// its form, a name ending in .gz that it must be compressed; a damaged
// compressed file is Op::kDamaged naming it, and the store is then empty
// whatever it held before.
TEST(JournalReaderTest, EachFormSoundOrDamaged) {
  TempDir dir;
  const std::vector<RepairRecord> records = NamedRecords({"a", "b", "c"});
  const std::string plain = RecordBytes(records);
  const std::string gz = CompressedBytes(dir, records);
  std::string huge = gz, longer = gz;
  huge[16 + 5] = 1;                                // 2^40 bytes more than there are
  longer[16 + 1] = static_cast<char>(gz[17] + 6);  // 1536 bytes more
  const VersionId version = [&] {
    VersionHasher h;
    for (const RepairRecord& r : records) h.Add(r);
    return h.id();
  }();
  const struct {
    const char* name;
    std::string bytes;
    const char* file;
    bool damaged;
    StoredForm form;
    uint64_t trailing;
  } cases[] = {
      {"plain", plain, "j.dat", false, StoredForm::kPlain, 0},
      {"plain with part of a record", plain + "xx", "j.dat", false, StoredForm::kPlain, 2},
      {"compressed", gz, "j.dat.gz", false, StoredForm::kCompressed, 0},
      {"compressed under a plain name", gz, "j.dat", false, StoredForm::kCompressed, 0},
      {"compressed with a byte after its end", gz + "x", "j.dat.gz", false, StoredForm::kCompressed,
       0},
      {"cut", gz.substr(0, gz.size() - 5), "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"cut in the header", gz.substr(0, 20), "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"a byte of the data changed", Flip(gz, kCompressedHeaderBytes + 4), "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"the CRC changed", Flip(gz, gz.size() - 7), "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"the header claims more than can be there", huge, "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"the header claims another size", longer, "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"not a journal, named compressed", "just text", "j.dat.gz", true, StoredForm::kCompressed, 0},
      {"not a journal, named plainly", "just text", "j.dat", false, StoredForm::kPlain, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.file);
    WriteWholeFile(path, c.bytes);
    const bool records_kept = !c.damaged && c.bytes != "just text";

    // The reader, front to back.
    JournalReader reader;
    Status s = reader.Open(*Env::Default(), path);
    std::vector<RepairRecord> read, block;
    while (s.ok() && (s = reader.Next(2, &block)).ok() && !block.empty()) {
      read.insert(read.end(), block.begin(), block.end());
    }
    reader.Close();
    EXPECT_EQ(ReadToEnd(*Env::Default(), path).op(), s.op());
    if (c.damaged) {
      EXPECT_EQ(s.op(), Status::Op::kDamaged);
      EXPECT_EQ(s.path(), path);
    } else {
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(reader.form(), c.form);
      EXPECT_EQ(reader.TrailingBytes(), c.trailing);
      EXPECT_TRUE(read == (records_kept ? records : std::vector<RepairRecord>{}));
      EXPECT_EQ(reader.NamedVersion().has_value(), c.form == StoredForm::kCompressed);
      if (reader.NamedVersion()) {
        EXPECT_EQ(*reader.NamedVersion(), version);
      }
    }

    // The load: one rule for what the store holds.
    RecordStore store;
    store.Assign(NamedRecords({"held before"}));
    s = store.LoadFile(*Env::Default(), path);
    EXPECT_EQ(s.op(), c.damaged ? Status::Op::kDamaged : Status::Op::kNone);
    EXPECT_EQ(store.DataFileName(), path);
    if (c.damaged) {
      EXPECT_EQ(store.RecordCount(), 0);
      EXPECT_TRUE(store.MadeFrom().empty());
      EXPECT_FALSE(store.LoadedStamp().existed);
    } else {
      EXPECT_TRUE(ArrayRecords(store) == (records_kept ? records : ArrayRecords(RecordStore())));
      EXPECT_EQ(store.MadeFrom(), std::vector<VersionId>{VersionOf(store)});
      EXPECT_TRUE(store.LoadedStamp().existed);
      EXPECT_EQ(store.LoadedStamp().size, records_kept ? plain.size() + c.trailing : 9u);
    }
  }
}

// A record looked up by number, forward from what was read, in either form:
// a plain file seeks, a compressed one reads up to it; never backwards.
TEST(JournalReaderTest, RecordByNumberForwardInEitherForm) {
  TempDir dir;
  const std::vector<RepairRecord> records = NamedRecords({"a", "b", "c", "d"});
  WriteWholeFile(dir.File("j.dat"), RecordBytes(records));
  WriteWholeFile(dir.File("j.dat.gz"), CompressedBytes(dir, records));
  for (const char* name : {"j.dat", "j.dat.gz"}) {
    SCOPED_TRACE(name);
    JournalReader reader;
    ASSERT_TRUE(reader.Open(*Env::Default(), dir.File(name)).ok());
    RepairRecord r;
    ASSERT_TRUE(reader.ReadRecord(2, &r).ok());
    EXPECT_TRUE(r == records[1]);
    ASSERT_TRUE(reader.ReadRecord(4, &r).ok());
    EXPECT_TRUE(r == records[3]);
    EXPECT_EQ(reader.ReadRecord(1, &r).code(), syserr::kNotSupported);
    reader.Close();
  }
}

}  // namespace
}  // namespace vardek
