#include "core/search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/record_scan.h"
#include "core/record_store.h"
#include "core/testing/search_literal.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

// Windows-1251 bytes of a UTF-8 text: ASCII, Cyrillic А-я, and the letters of
// the further pairs used below.
std::string Cp(std::u8string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = utf8[i];
    if (c < 0x80) {
      ++i;
    } else {
      c = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0x410 && c <= 0x44F) {
      out += static_cast<char>(c - 0x410 + 0xC0);
    } else {
      static const std::pair<char32_t, uint8_t> kOthers[] = {
          {0x401, 0xA8}, {0x451, 0xB8}, {0x40E, 0xA1}, {0x45E, 0xA2},
          {0x490, 0xA5}, {0x491, 0xB4}, {0x406, 0xB2}, {0x456, 0xB3}};
      bool found = false;
      for (const auto& [u, b] : kOthers) {
        if (u == c) {
          out += static_cast<char>(b);
          found = true;
        }
      }
      if (!found) ADD_FAILURE() << "no Windows-1251 byte for U+" << std::hex << uint32_t(c);
    }
  }
  return out;
}

RepairRecord Rec(const std::string& device, const std::string& symptom = "",
                 const std::string& technician = "", const std::string& diagnosis = "") {
  return testing::MakeRecord(device, symptom, technician, diagnosis);
}

// A blank record with `text` written at byte `offset`.
RepairRecord At(size_t offset, std::string_view text) {
  RepairRecord r = Rec("");
  std::copy(text.begin(), text.end(), r.bytes.begin() + offset);
  return r;
}

TEST(CaseTableTest, PairsEveryLetterAndNothingElse) {
  std::vector<std::pair<int, int>> pairs;  // small, capital
  for (int b = 'a'; b <= 'z'; ++b) pairs.push_back({b, b - 0x20});
  for (int b = 0xE0; b <= 0xFF; ++b) pairs.push_back({b, b - 0x20});
  const int further[][2] = {{0xB8, 0xA8}, {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C},
                            {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3},
                            {0xB4, 0xA5}, {0xBA, 0xAA}, {0xB3, 0xB2}, {0xBF, 0xAF}, {0xBE, 0xBD}};
  for (const auto& p : further) pairs.push_back({p[0], p[1]});
  std::set<int> small, capital;
  for (const auto& [s, c] : pairs) {
    SCOPED_TRACE(s);
    EXPECT_EQ(CaseTableUpper(s), c);
    EXPECT_EQ(CaseTableLower(c), s);
    EXPECT_EQ(CaseTableUpper(c), c);
    EXPECT_EQ(CaseTableLower(s), s);
    small.insert(s);
    capital.insert(c);
  }
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(CaseTableUpper(b) != b, small.count(b) == 1);
    EXPECT_EQ(CaseTableLower(b) != b, capital.count(b) == 1);
  }
}

TEST(SearchPatternTest, FoldsByTheCaseTable) {
  const struct {
    std::string text, upper, lower;
  } kCases[] = {
      {Cp(u8"Монитор"), Cp(u8"МОНИТОР"), Cp(u8"монитор")},
      {Cp(u8"ёЁ ўЎ ґҐ іІ"), Cp(u8"ЁЁ ЎЎ ҐҐ ІІ"), Cp(u8"ёё ўў ґґ іі")},
      {"Sony 12-b", "SONY 12-B", "sony 12-b"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const SearchPattern p = MakeSearchPattern(c.text);
    EXPECT_EQ(p.exact, c.text);
    EXPECT_EQ(p.upper, c.upper);
    EXPECT_EQ(p.lower, c.lower);
  }
}

struct MatchCase {
  const char* what;
  RepairRecord record;
  std::string text;
  bool matches;
};

std::vector<MatchCase> MatchCases() {
  const std::string k895(895, ' ');
  RepairRecord zero_cut = Rec("ab", "SONY");
  zero_cut.bytes[1] = 0;  // the head ends after "a"
  std::vector<MatchCase> cases = {
      {"cyrillic small", Rec(Cp(u8"монитор")), Cp(u8"монитор"), true},
      {"cyrillic title", Rec(Cp(u8"Монитор")), Cp(u8"монитор"), true},
      {"cyrillic capitals", Rec(Cp(u8"МОНИТОР")), Cp(u8"монитор"), true},
      {"cyrillic mixed", Rec(Cp(u8"мОнИтОр")), Cp(u8"МоНиТоР"), true},
      {"capital pattern", Rec("", Cp(u8"не включается")), Cp(u8"НЕ ВКЛЮЧАЕТСЯ"), true},
      {"sony in sony", Rec("sony"), "sony", true},
      {"sony in SONY", Rec("SONY"), "sony", true},
      {"sony not in Sony", Rec("Sony"), "sony", false},
      {"SONY not in Sony", Rec("Sony"), "SONY", false},
      {"Sony in Sony", Rec("Sony"), "Sony", true},
      {"Sony in SONY", Rec("SONY"), "Sony", true},
      {"Sony in sony", Rec("sony"), "Sony", true},
      {"lg capitals", Rec(Cp(u8"Монитор LG")), Cp(u8"монитор lg"), true},
      {"lg mixed", Rec(Cp(u8"Монитор Lg")), Cp(u8"монитор lg"), false},
      {"lg mixed exact", Rec(Cp(u8"Монитор Lg")), Cp(u8"Монитор Lg"), true},
      {"yo small", Rec(Cp(u8"ёлка")), Cp(u8"ЁЛКА"), true},
      {"yo capital", Rec(Cp(u8"Ёлка")), Cp(u8"ёлка"), true},
      {"yo mixed not folded", Rec(Cp(u8"Ёё")), Cp(u8"ёё"), false},
      {"yo mixed exact", Rec(Cp(u8"Ёё")), Cp(u8"Ёё"), true},
      {"short u both", Rec(Cp(u8"ЎЎ")), Cp(u8"ўў"), true},
      {"ghe mixed", Rec(Cp(u8"Ґґ")), Cp(u8"ґҐ"), false},
      {"i capital", Rec(Cp(u8"І")), Cp(u8"і"), true},
      {"tail exact", Rec("", "", "", k895 + "xx Sony"), "Sony", true},
      {"tail other case", Rec("", "", "", k895 + "xx Sony"), "sony", false},
      {"tail capitals", Rec("", "", "", k895 + "xx SONY"), "sony", false},
      {"tail cyrillic", Rec("", "", "", k895 + Cp(u8"Плата")), Cp(u8"плата"), false},
      {"tail cyrillic exact", Rec("", "", "", k895 + Cp(u8"Плата")), Cp(u8"Плата"), true},
      {"head ends at 1023", At(1016, Cp(u8"Монитор")), Cp(u8"монитор"), true},
      {"straddles 1023", At(1017, Cp(u8"Монитор")), Cp(u8"монитор"), false},
      {"straddles 1023 exact", At(1017, Cp(u8"Монитор")), Cp(u8"Монитор"), true},
      {"record end exact", At(kRecordSize - 4, "Sony"), "Sony", true},
      {"zero cuts head", zero_cut, "sony", false},
      {"zero cut exact", zero_cut, "SONY", true},
      {"zero-filled", RepairRecord{}, "a", false},
      {"across fields", Rec(Cp(u8"принтер"), Cp(u8"не печатает")),
       Cp(u8"ПРИНТЕР") + std::string(25, ' ') + Cp(u8"НЕ"), true},
      {"across fields one blank", Rec(Cp(u8"принтер"), Cp(u8"не печатает")), Cp(u8"принтер не"),
       false},
      {"full field into next", Rec(std::string(31, 'x') + "A", "b"), "ab", false},
      {"full field into next exact", Rec(std::string(31, 'x') + "A", "b"), "Ab", true},
      {"empty pattern", Rec(""), "", true},
  };
  return cases;
}

TEST(RecordMatchesTest, FollowsTheMatchingRule) {
  for (const MatchCase& c : MatchCases()) {
    SCOPED_TRACE(c.what);
    const SearchPattern p = MakeSearchPattern(c.text);
    EXPECT_EQ(RecordMatches(c.record, p), c.matches);
    EXPECT_EQ(testing::LiteralRecordMatches(c.record, p), c.matches);
    for (auto path : {RecordScanner::Path::kPlain, RecordScanner::Path::kSse2}) {
      EXPECT_EQ(RecordScanner(p, path).Matches(c.record), c.matches);
    }
  }
}

TEST(CutSearchTextTest, CutsThenTrims) {
  const std::string block = Cp(u8"блок питания");
  const struct {
    const char* what;
    std::string typed, stored;
  } kCases[] = {
      {"blanks around", "  " + block + "  ", block},
      {"blanks only", "     ", ""},
      {"tabs stay", "\tx\t", "\tx\t"},
      {"2000 bytes", std::string(2000, 'a'), std::string(1023, 'a')},
      {"cut before trim", std::string(1020, 'a') + "   " + std::string(977, 'b'),
       std::string(1020, 'a')},
      {"leading blanks count", "     " + std::string(1995, 'z'), std::string(1018, 'z')},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CutSearchText(c.typed), c.stored);
  }
}

TEST(FindNextRecordTest, OrderAndWrap) {
  const struct {
    const char* what;
    int count;
    std::set<int> matching;
    int current;
    std::vector<int> hits;  // successive searches, each moving CurrentIndex
  } kCases[] = {
      {"3 and 7 from 5", 10, {3, 7}, 5, {7, 3, 7}},
      {"only the current", 10, {4}, 4, {4, 4}},
      {"current is last", 10, {2, 10}, 10, {2, 10, 2}},
      {"from none", 10, {6}, 0, {6}},
      {"one record", 1, {1}, 1, {1, 1}},
      {"no match", 5, {}, 2, {0}},
      {"empty store", 0, {}, 0, {0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<RepairRecord> records;
    for (int i = 1; i <= c.count; ++i)
      records.push_back(Rec(c.matching.count(i) ? "NEEDLE" : "hay"));
    RecordStore store;
    store.Assign(records);
    store.SetCurrentIndex(c.current);
    const SearchPattern p = MakeSearchPattern("needle");
    for (int want : c.hits) {
      const int32_t got = FindNextRecord(store, p);
      EXPECT_EQ(got, want);
      EXPECT_EQ(testing::LiteralFindNextRecord(store, p), want);
      if (got != 0) store.SetCurrentIndex(got);
    }
  }
}

}  // namespace
}  // namespace vardek
