#include "core/record_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/record_store.h"
#include "core/testing/search_literal.h"

namespace vardek {
namespace {

using Path = RecordScanner::Path;

// Both paths where the processor has SSE2 (else the vector one is not there).
std::vector<Path> Paths() {
  if (RecordScanner::Sse2Available()) return {Path::kPlain, Path::kSse2};
  return {Path::kPlain};
}

const char* Name(Path path) { return path == Path::kSse2 ? "sse2" : "plain"; }

// The first of records[from, from + count) the literal rule matches, as an
// offset from `from`; count when none does.
size_t LiteralFirst(const std::vector<bool>& literal, size_t from, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (literal[from + k]) return k;
  }
  return count;
}

// Every run records[from, from + count) of `records`, on every path, against
// the literal rule record by record.
void ExpectRunsAsLiteral(const std::vector<RepairRecord>& records, const SearchPattern& pattern) {
  std::vector<bool> literal;
  for (const RepairRecord& r : records) literal.push_back(testing::LiteralRecordMatches(r, pattern));
  for (Path path : Paths()) {
    SCOPED_TRACE(Name(path));
    const RecordScanner scanner(pattern, path);
    EXPECT_EQ(scanner.path(), path);
    for (size_t from = 0; from <= records.size(); ++from) {
      for (size_t count = 0; from + count <= records.size(); ++count) {
        ASSERT_EQ(scanner.FirstMatch(records.data() + from, count),
                  LiteralFirst(literal, from, count))
            << "run of " << count << " from " << from;
      }
    }
  }
}

// A blank record with `text` written at byte `offset`.
RepairRecord At(size_t offset, std::string_view text) {
  RepairRecord r;
  r.bytes.fill(' ');
  std::copy(text.begin(), text.end(), r.bytes.begin() + offset);
  return r;
}

// Where the vector path has its edges: the first and the last record of a run,
// the last bytes of a run (past the last full step), patterns whose first and
// last bytes lie in two neighbouring records, the head's end.
TEST(RecordScannerTest, RunEdgesAsTheLiteralRule) {
  const struct {
    const char* what;
    std::vector<std::pair<size_t, std::string>> texts;  // (byte in the run, text)
    std::string pattern;
  } kCases[] = {
      {"first record's first bytes", {{0, "Sony"}}, "Sony"},
      {"last record's last bytes", {{6 * kRecordSize + kRecordSize - 4, "Sony"}}, "Sony"},
      {"last bytes, other case", {{6 * kRecordSize + kRecordSize - 4, "SONY"}}, "sony"},
      {"across two records only", {{3 * kRecordSize - 2, "Sony"}}, "Sony"},
      {"across two records and later whole",
       {{3 * kRecordSize - 2, "Sony"}, {5 * kRecordSize + 700, "Sony"}},
       "Sony"},
      {"folded up to the head's end", {{4 * kRecordSize + 1019, "SONY"}}, "sony"},
      {"folded past the head's end", {{4 * kRecordSize + 1020, "SONY"}}, "sony"},
      {"zero cuts the head", {{kRecordSize, std::string(1, '\0')}, {kRecordSize + 10, "SONY"}},
       "sony"},
      {"zero cut, exact", {{kRecordSize, std::string(1, '\0')}, {kRecordSize + 10, "SONY"}},
       "SONY"},
      {"zero after the match", {{kRecordSize + 14, std::string(1, '\0')}, {kRecordSize + 10, "SONY"}},
       "sony"},
      {"long pattern at the end", {{7 * kRecordSize - 300, std::string(300, 'x')}},
       std::string(300, 'x')},
      {"one byte in every record's last place",
       {{kRecordSize - 1, "#"}, {3 * kRecordSize - 1, "#"}, {7 * kRecordSize - 1, "#"}},
       "#"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<RepairRecord> records(7, At(0, ""));
    for (const auto& [at, text] : c.texts) {
      for (size_t k = 0; k < text.size(); ++k) {
        records[(at + k) / kRecordSize].bytes[(at + k) % kRecordSize] = text[k];
      }
    }
    ExpectRunsAsLiteral(records, MakeSearchPattern(c.pattern));
  }
}

// Random records over a small alphabet that is dense in letters of both cases,
// patterns cut from the records (some across two of them) with random case
// changes, checked against the literal rule on every path, record by record
// and in runs, and through FindNextRecord.
TEST(RecordScannerTest, SameAsLiteralRuleOnRandomRecords) {
  std::mt19937 rng(1234);
  // а А б Б я Я ё Ё ў Ў ґ Ґ і І, Latin, blanks, line breaks, zero.
  const std::string alphabet = std::string("\xE0\xC0\xE1\xC1\xFF\xDF\xB8\xA8\xA2\xA1\xB4\xA5\xB3\xB2") +
                               "sSoOnNyY  \r\n.1" + std::string(1, '\0') + "\xDF\xFF\xC0\xE0";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::vector<RepairRecord> records(300);
  for (RepairRecord& r : records) {
    const bool with_zero = pick(4) == 0;
    for (uint8_t& b : r.bytes) {
      b = alphabet[pick(alphabet.size())];
      if (!with_zero && b == 0) b = ' ';
    }
  }
  const std::string bytes(reinterpret_cast<const char*>(records.data()),
                          records.size() * kRecordSize);
  RecordStore store;
  store.Assign(records);
  for (int t = 0; t < 600; ++t) {
    const size_t len = pick(6) == 0 ? 6 + pick(60) : 1 + pick(5);
    // Mostly within one record; one in eight from the end of one into the next.
    size_t at = pick(records.size() - 1) * kRecordSize;
    at += len > 1 && pick(8) == 0 ? kRecordSize - 1 - pick(len - 1) : pick(kRecordSize - len + 1);
    std::string text = bytes.substr(at, len);
    for (char& ch : text) {
      const uint8_t b = ch;
      if (pick(3) == 0) ch = static_cast<char>(pick(2) ? CaseTableUpper(b) : CaseTableLower(b));
    }
    if (pick(10) == 0) text[0] = alphabet[pick(alphabet.size())];
    const SearchPattern p = MakeSearchPattern(text);
    std::vector<bool> literal;
    for (const RepairRecord& r : records) literal.push_back(testing::LiteralRecordMatches(r, p));
    for (size_t k = 0; k < records.size(); ++k) {
      if (RecordMatches(records[k], p) != literal[k]) {
        FAIL() << "differs from the literal rule on record " << k << " for pattern bytes "
               << ::testing::PrintToString(text);
      }
    }
    for (Path path : Paths()) {
      const RecordScanner scanner(p, path);
      for (size_t k = 0; k < records.size(); ++k) {
        if (scanner.Matches(records[k]) != literal[k]) {
          FAIL() << Name(path) << " differs from the literal rule on record " << k
                 << " for pattern bytes " << ::testing::PrintToString(text);
        }
      }
      const size_t from = pick(records.size());
      const size_t count = pick(records.size() - from + 1);
      EXPECT_EQ(scanner.FirstMatch(records.data() + from, count), LiteralFirst(literal, from, count))
          << Name(path) << " " << ::testing::PrintToString(text);
    }
    store.SetCurrentIndex(static_cast<int32_t>(pick(records.size() + 1)));
    EXPECT_EQ(FindNextRecord(store, p), testing::LiteralFindNextRecord(store, p));
  }
}

// A store of several blocks: matches in the first and last record of a block
// are found from every side, with the wrap, on every path.
TEST(RecordScannerTest, FindsMatchesAtBlockEdges) {
  constexpr int32_t kBlock = RecordBlocks::kBlockRecords;
  const int32_t n = 3 * kBlock + 2;
  const std::set<int32_t> needles = {1, kBlock, kBlock + 1, 2 * kBlock, 2 * kBlock + 1, n};
  std::vector<RepairRecord> records(n, At(0, "hay"));
  for (int32_t i : needles) records[i - 1] = At(kRecordSize - 6, "needle");  // at the very end
  RecordStore store;
  store.Assign(records);
  const SearchPattern p = MakeSearchPattern("needle");
  // The next needle after `current`, wrapping to record 1.
  auto next_after = [&](int32_t current) {
    auto it = needles.upper_bound(current);
    return it != needles.end() ? *it : *needles.begin();
  };
  const int32_t edges[] = {1,         2,         kBlock - 1, kBlock, kBlock + 1, 2 * kBlock,
                           2 * kBlock + 1, 3 * kBlock, n - 1,      n};
  for (int32_t current : edges) {
    store.SetCurrentIndex(current);
    EXPECT_EQ(FindNextRecord(store, p), next_after(current)) << "from " << current;
  }
  for (Path path : Paths()) {
    const RecordScanner scanner(p, path);
    for (int32_t from : edges) {
      for (int32_t to : edges) {
        const auto it = needles.lower_bound(from);
        EXPECT_EQ(scanner.FirstMatch(store, from, to), it != needles.end() && *it <= to ? *it : 0)
            << Name(path) << " " << from << ".." << to;
      }
    }
  }
}

}  // namespace
}  // namespace vardek
