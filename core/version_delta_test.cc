#include "core/version_delta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"
#include "core/version_id.h"

namespace vardek {
namespace {

using testing::NamedRecords;
using testing::ReadWholeFile;
using testing::RecordBytes;
using testing::TempDir;
using testing::WriteWholeFile;

class DeltaTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }

  // The delta of the file `version` made from the file `base` (both in the
  // folder), as `version` + ".delta".
  std::string Delta(const std::string& version, const std::string& base) {
    Status failure;
    const std::string out = DeltaVersionPath(Path(version));
    EXPECT_EQ(WriteDelta(env_, Path(version), Path(base), base, out, nullptr, &failure),
              DeltaWrite::kWritten)
        << failure.ToString();
    return out;
  }

  // The journal `path` holds, read through JournalReader; "unreadable" when a
  // read fails.
  std::string Read(const std::string& path) {
    JournalReader reader;
    Status s = reader.Open(env_, path);
    std::string bytes(s.ok() ? reader.Original().size + 1 : 0, '\0');
    size_t got = 0;
    if (s.ok()) s = reader.ReadBytes(bytes.data(), bytes.size(), &got);
    if (s.ok()) s = reader.Close();
    if (!s.ok()) return "unreadable";
    bytes.resize(got);
    return bytes;
  }

  TempDir dir_;
  testing::FaultEnv env_{Env::Default()};
};

std::string Journal(const std::vector<std::string>& names, const std::string& tail = "") {
  return RecordBytes(NamedRecords(names)) + tail;
}

// A delta gives back its version byte for byte, in the version's order, and
// its header names the version, whatever changed from the base.
TEST_F(DeltaTest, EachKindOfChangeRoundTrips) {
  struct Case {
    const char* name;
    std::string base, version;
  };
  const Case cases[] = {
      {"the same", Journal({"a", "b", "c"}), Journal({"a", "b", "c"})},
      {"one added in the middle", Journal({"a", "c", "d"}), Journal({"a", "b", "c", "d"})},
      {"one removed", Journal({"a", "b", "c", "d"}), Journal({"a", "c", "d"})},
      {"one changed", Journal({"a", "b", "c"}), Journal({"a", "b1", "c"})},
      {"first and last removed", Journal({"a", "b", "c"}), Journal({"b"})},
      {"all new", Journal({"a", "b"}), Journal({"x", "y", "z"})},
      {"moved to the front", Journal({"a", "b", "c"}), Journal({"c", "a", "b"})},
      {"an order of its own", Journal({"a", "b", "c", "d", "e"}),
       Journal({"b", "d", "a", "e", "c"})},
      {"records twice", Journal({"a", "a", "b"}), Journal({"a", "b", "a", "a"})},
      {"empty version", Journal({"a", "b"}), ""},
      {"empty base", "", Journal({"a", "b"})},
      {"bytes after the last record", Journal({"a"}, "xy"), Journal({"a", "b"}, "tail")},
      {"only bytes", "", "abc"},
  };
  // One record moved from the front to the end of many: every other one is
  // taken from further on while the first stays read ahead.
  std::vector<std::string> many;
  for (int k = 0; k < 1500; ++k) many.push_back("m" + std::to_string(k));
  std::vector<std::string> moved(many.begin() + 1, many.end());
  moved.push_back(many.front());
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"the first of many moved to the end", Journal(many), Journal(moved)});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(Path("base"), c.base);
    WriteWholeFile(Path("version"), c.version);
    const std::string delta = Delta("version", "base");
    EXPECT_EQ(Read(delta), c.version);
    VersionId named, read;
    ASSERT_TRUE(CompressedVersionId(env_, delta, &named));
    ASSERT_TRUE(VersionOfFile(env_, Path("version"), &read).ok());
    EXPECT_EQ(named, read);
  }
}

// Each version of a chain reads back through the deltas newer than it, also
// once a base is itself stored as a delta under its own name's form.
TEST_F(DeltaTest, ChainOfDeltasGivesBackEachVersion) {
  const std::vector<std::string> journals = {
      Journal({"a", "b"}), Journal({"a", "b", "c"}), Journal({"a", "b1", "c"}),
      Journal({"a", "b1", "c", "d"}, "t"), Journal({"b1", "c", "d", "e"})};
  // v0 the oldest ... v4 the newest, which stays plain.
  for (size_t k = 0; k < journals.size(); ++k) {
    WriteWholeFile(Path("v" + std::to_string(k)), journals[k]);
  }
  for (size_t k = journals.size() - 1; k-- > 0;) {
    Delta("v" + std::to_string(k), "v" + std::to_string(k + 1));
    // Made from the plain v(k+1) while it still was: now only its delta is.
    if (k + 1 < journals.size() - 1) std::remove(Path("v" + std::to_string(k + 1)).c_str());
  }
  std::remove(Path("v0").c_str());
  for (size_t k = 0; k + 1 < journals.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(StoredVersionFile(env_, dir_.path(), "v" + std::to_string(k)),
              DeltaVersionPath(Path("v" + std::to_string(k))));
    EXPECT_EQ(Read(DeltaVersionPath(Path("v" + std::to_string(k)))), journals[k]);
  }
}

// A damaged delta, or one whose base is gone, changed or damaged, fails to
// read (Op::kRead) instead of giving other records.
TEST_F(DeltaTest, DamagedDeltaOrBaseFailsToRead) {
  const std::string base = Journal({"a", "b", "c", "d"});
  const std::string version = Journal({"a", "b1", "c", "d", "e"}, "tail");
  const auto flip = [](size_t at) {
    return [at](std::string f) {
      f.at(at) ^= 0x20;
      return f;
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> delta;  // what becomes of the delta
    std::function<void(const std::string&)> base;   // and of its base
  };
  const auto same = [](std::string f) { return f; };
  const auto keep = [](const std::string&) {};
  const Case cases[] = {
      {"a byte of the steps", flip(80), keep},
      {"the last byte",
       [](std::string f) {
         f.back() ^= 1;
         return f;
       },
       keep},
      {"cut short", [](std::string f) { return f.substr(0, f.size() - 5); }, keep},
      {"the size in the header", flip(16), keep},
      {"the CRC in the header", flip(24), keep},
      {"the version in the header", flip(40), keep},
      {"the base's version in the header", flip(64), keep},
      {"names itself as its base",
       [](std::string f) {
         const std::string name = DeltaVersionPath("version");
         f[72] = static_cast<char>(name.size());
         return f.substr(0, 74) + name + f.substr(74 + 4);
       },
       keep},
      {"base gone", same, [](const std::string& p) { std::remove(p.c_str()); }},
      {"base of other records, same size", same,
       [](const std::string& p) {
         WriteWholeFile(p, Journal({"a", "b", "c", "x"}));
       }},
      {"base one record shorter", same,
       [](const std::string& p) {
         WriteWholeFile(p, Journal({"a", "b", "c"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(Path("base"), base);
    WriteWholeFile(Path("version"), version);
    const std::string delta = Delta("version", "base");
    ASSERT_EQ(Read(delta), version);
    WriteWholeFile(delta, c.delta(ReadWholeFile(delta)));
    c.base(Path("base"));
    EXPECT_EQ(Read(delta), "unreadable");
    VersionId id;
    EXPECT_FALSE(VersionOfFile(env_, delta, &id).ok());
  }
}

// A delta takes its name only whole: a stop request, or a failure of any call,
// leaves no file of it, and the version as it was.
TEST_F(DeltaTest, CancelledOrFailingWritesNothing) {
  WriteWholeFile(Path("base"), Journal({"a", "b"}));
  WriteWholeFile(Path("version"), Journal({"a", "b", "c"}));
  const std::string out = DeltaVersionPath(Path("version"));
  std::atomic<bool> cancel{true};
  Status failure;
  EXPECT_EQ(WriteDelta(env_, Path("version"), Path("base"), "base", out, &cancel, &failure),
            DeltaWrite::kCancelled);
  EXPECT_EQ(testing::ListDir(dir_.path()), (std::vector<std::string>{"base", "version"}));
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    testing::FaultEnv env(Env::Default());
    env.FailCall(k, syserr::kWriteFault);
    const DeltaWrite w =
        WriteDelta(env, Path("version"), Path("base"), "base", out, nullptr, &failure);
    if (w == DeltaWrite::kWritten) {
      EXPECT_EQ(Read(out), Journal({"a", "b", "c"}));
      std::remove(out.c_str());
    } else {
      EXPECT_EQ(w, DeltaWrite::kFailed);
    }
    EXPECT_EQ(testing::ListDir(dir_.path()), (std::vector<std::string>{"base", "version"}));
    if (env.calls() < k) break;
    ASSERT_LT(k, 200);
  }
}

}  // namespace
}  // namespace vardek
