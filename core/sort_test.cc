#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/record_store.h"
#include "core/sort.h"
#include "core/testing/adversarial.h"
#include "core/testing/literal_sort.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::LiteralSortRecords;
using testing::MakeRecord;
using testing::RecordBytes;

std::vector<RepairRecord> SortedByStore(std::vector<RepairRecord> in) {
  RecordStore store;
  store.Assign(in);
  store.SortRecords();
  std::vector<RepairRecord> out = testing::ArrayRecords(store);
  out.resize(store.RecordCount());
  return out;
}

std::vector<RepairRecord> SortedByExchange(const std::vector<RepairRecord>& in) {
  const int32_t n = static_cast<int32_t>(in.size());
  RecordBlocks blocks;
  EXPECT_TRUE(blocks.Grow(n));
  for (int32_t k = 0; k < n; ++k) blocks[k] = in[k];
  SortByExchange(blocks);
  std::vector<RepairRecord> out;
  for (int32_t k = 0; k < n; ++k) out.push_back(blocks[k]);
  return out;
}

// Production (index and exchange forms) against the literal procedure.
void ExpectSameOrderAsLiteral(const std::vector<RepairRecord>& input) {
  std::vector<RepairRecord> literal = input;
  LiteralSortRecords(literal);
  const std::string want = RecordBytes(literal);
  EXPECT_TRUE(RecordBytes(SortedByStore(input)) == want);
  EXPECT_TRUE(RecordBytes(SortedByExchange(input)) == want);
}

// Few distinct keys, so equal keys abound; Technician tells equal keys apart.
std::vector<RepairRecord> RandomJournal(std::mt19937& rng, int n, int distinct) {
  static const char* const kDevices[] = {
      "\xCF\xF0\xE8\xED\xF2\xE5\xF0", "\xEF\xF0\xE8\xED", "A", "AB", "\xA8", "\xB8", ""};
  static const char* const kSymptoms[] = {"", "x", "\xED\xE5\xF2", "\xCD\xC5\xD2"};
  std::vector<RepairRecord> records;
  for (int k = 0; k < n; ++k) {
    const int key = static_cast<int>(rng() % distinct);
    records.push_back(MakeRecord(kDevices[key % 7], kSymptoms[key / 7 % 4], std::to_string(k),
                                 std::string(rng() % 4, 'd')));
  }
  return records;
}

TEST(SortTest, RandomInputsMatchTheLiteralProcedure) {
  std::mt19937 rng(1251);
  std::vector<int> sizes;
  for (int n = 0; n <= 70; ++n) sizes.push_back(n);
  for (int n : {127, 128, 129, 500, 1000, 3001}) sizes.push_back(n);
  sizes.push_back(2 * RecordBlocks::kBlockRecords + 77);  // the records in three blocks
  for (int n : sizes) {
    for (int distinct : {1, 2, 3, 5, 28}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " distinct " << distinct);
      ExpectSameOrderAsLiteral(RandomJournal(rng, n, distinct));
    }
  }
}

TEST(SortTest, AdversarialInputsMatchTheLiteralProcedure) {
  const int n = 1500;
  auto numbered = [](int k, int tech) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", k);
    return MakeRecord(text, "", std::to_string(tech));
  };
  struct Case {
    const char* name;
    std::vector<RepairRecord> records;
  };
  std::vector<Case> cases(7);
  cases[0].name = "all equal";
  cases[1].name = "sorted";
  cases[2].name = "reversed";
  cases[3].name = "organ pipe";
  cases[4] = {"middle pivot worst case", testing::MiddlePivotWorstCase(n)};
  // Keys ranked (at most half distinct), and not quite (just over half).
  cases[5].name = "each key three times, scattered";
  cases[6].name = "just over half the keys distinct";
  for (int k = 0; k < n; ++k) {
    cases[0].records.push_back(numbered(0, k));
    cases[1].records.push_back(numbered(k, k));
    cases[2].records.push_back(numbered(n - k, k));
    cases[3].records.push_back(numbered(std::min(k, n - k), k));
    cases[5].records.push_back(numbered(k * 7 % n / 3, k));
    cases[6].records.push_back(numbered(k < n / 2 + 2 ? k : 0, k));
  }
  // Large enough for the ranking to give up early on distinct keys.
  Case many{"sorted, many", {}};
  for (int k = 0; k < 9000; ++k) many.records.push_back(numbered(k, k));
  cases.push_back(many);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameOrderAsLiteral(c.records);
  }
  std::vector<RepairRecord> worst = cases[4].records;
  EXPECT_EQ(LiteralSortRecords(worst), n - 1);  // one level per record
}

// The worst case sorts on a stack far too small for one level per record.
TEST(SortTest, DepthStaysSmallOnTheWorstCase) {
  struct Job {
    std::vector<RepairRecord> records = testing::MiddlePivotWorstCase(6000);
    bool sorted = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 64 * 1024));
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(
                   &thread, &attr,
                   [](void* arg) -> void* {
                     Job* j = static_cast<Job*>(arg);
                     j->records = SortedByExchange(j->records);
                     j->records = SortedByStore(std::move(j->records));
                     j->sorted = true;
                     return nullptr;
                   },
                   &job));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.sorted);
  EXPECT_TRUE(std::is_sorted(job.records.begin(), job.records.end(),
                             [](const RepairRecord& a, const RepairRecord& b) {
                               return std::memcmp(a.data(), b.data(), kKeySize) < 0;
                             }));
}

TEST(SortTest, KeyIsUnsignedBytesOfDeviceThenSymptom) {
  // Ascending, each as (Device, Symptom) in Windows-1251.
  const std::pair<const char*, const char*> order[] = {
      {"1", ""},
      {"A\t", ""},  // a tab sorts below the filling blank
      {"A", ""},
      {"A", "b"},
      {"A!", ""},  // shorter first when the longer goes on above
                   // blank
      {"AB", ""},
      {"Z", ""},
      {"z", ""},
      {"\xA8", ""},  // Io capital
      {"\xB8", ""},  // io small
      {"\xC0", ""},  // А
      {"\xC0\xC1", ""},
      {"\xDF", ""},  // Я
      {"\xE0", ""},  // а
      {"\xFF", ""},  // я
  };
  std::vector<RepairRecord> want;
  for (const auto& [device, symptom] : order) want.push_back(MakeRecord(device, symptom));
  std::vector<RepairRecord> input = want;
  std::reverse(input.begin(), input.end());
  std::swap(input[3], input[9]);
  EXPECT_TRUE(SortedByStore(input) == want);
}

TEST(SortTest, TechnicianAndDiagnosisTakeNoPart) {
  // Equal keys: the procedure's own order, which for two records exchanges them.
  const std::vector<RepairRecord> in = {MakeRecord("A", "x", "Petrov", "2"),
                                        MakeRecord("A", "x", "Ivanov", "1")};
  std::vector<RepairRecord> literal = in;
  LiteralSortRecords(literal);
  EXPECT_TRUE(SortedByStore(in) == literal);
}

}  // namespace
}  // namespace vardek
