#include "core/user_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/testing/temp_dir.h"

namespace vardek {
namespace {

using testing::MakeRecord;

// The box the program shows after its exit save merged: the counts, each
// record edited two ways in both copies by its texts, and the version it
// started from on the last line, where the user finds it.
TEST(UserTextTest, MergeSummaryNamesTheRecordsChangedTwoWays) {
  MergeCounts counts(1, 2, 3, 1);
  counts.conflicts.push_back({MakeRecord("ТВ", "нет звука", "Иванов", "динамик"),
                              MakeRecord("ТВ", "нет звука", "Петров", "усилитель\r\nпайка"),
                              MakeRecord("ТВ", "", "Иванов", "шлейф")});
  // The record's bytes as they are: the tests' records hold UTF-8 already.
  const Utf8Of1251 as_is = [](std::string_view bytes) { return std::string(bytes); };
  EXPECT_EQ(MergeSummaryText("C:\\Vardek\\BASE.DAT", "C:\\Vardek\\BASE.DAT.history\\v", counts,
                             "\r\n", as_is),
            "Файл C:\\Vardek\\BASE.DAT был изменён другой копией программы после загрузки.\r\n"
            "\r\n"
            "Ваши изменения объединены с изменениями другой копии и сохранены в файл "
            "C:\\Vardek\\BASE.DAT:\r\n"
            "добавлено записей: 1\r\n"
            "удалено записей: 2\r\n"
            "изменено или удалено в обеих копиях: 3 (новые тексты обеих копий сохранены)\r\n"
            "из них изменено в разных полях, обе правки теперь в одной записи: 1\r\n"
            "из них одно поле изменено в копиях по-разному, в журнале обе записи (оставьте "
            "верную): 1\r\n"
            "  было: Устройство «ТВ», Признак «нет звука», Фамилия «Иванов», Диагноз "
            "«динамик»\r\n"
            "  в одной копии: Фамилия «Петров», Диагноз «усилитель⏎пайка»\r\n"
            "  в другой копии: Признак «», Диагноз «шлейф»\r\n"
            "\r\n"
            "Объединение сделано от версии журнала, загруженной этой копией:\r\n"
            "C:\\Vardek\\BASE.DAT.history\\v");
  // Without such records the counts are the three lines they were.
  EXPECT_EQ(MergeCountsText(MergeCounts(1, 0, 0), "\n", as_is),
            "добавлено записей: 1\nудалено записей: 0\n"
            "изменено или удалено в обеих копиях: 0 (новые тексты обеих копий сохранены)");
}

// After many copies the box says how many were merged and tells at most a
// few of the others, so that it fits the screen; every copy is told when
// there are few.
TEST(UserTextTest, ManyConflictCopiesAreSummed) {
  const auto copies = [](int merged, int left) {
    std::vector<ConflictMerge> merges;
    for (int k = 0; k < merged + left; ++k) {
      ConflictMerge m;
      m.merge.file = "/w/BASE.sync-conflict-20261222-1015" + std::to_string(10 + k) + "-X.DAT";
      m.merge.outcome = k < merged ? FileMerge::Outcome::kHeld : FileMerge::Outcome::kFailed;
      m.removed = k < merged;
      m.status = k < merged ? Status::OK() : Status::Error(Status::Op::kRead, syserr::kReadFault);
      merges.push_back(m);
    }
    return ConflictMergesText(
        "/w/BASE.DAT", merges, "\n", [](const Status&) { return std::string("сбой чтения"); },
        [](std::string_view b) { return std::string(b); }, 5);
  };
  const std::string few = copies(3, 2);
  EXPECT_EQ(few.find("Объединено с журналом"), std::string::npos) << few;
  EXPECT_NE(few.find("-101510-X.DAT"), std::string::npos) << few;
  EXPECT_NE(few.find("-101514-X.DAT"), std::string::npos) << few;

  const std::string many = copies(47, 3);
  EXPECT_NE(many.find("Объединено с журналом (копии удалены): 47 из 50."), std::string::npos)
      << many;
  EXPECT_EQ(many.find("-101510-X.DAT"), std::string::npos) << many;
  for (int k = 57; k < 60; ++k) {
    EXPECT_NE(many.find("-1015" + std::to_string(k) + "-X.DAT"), std::string::npos) << many;
  }
  EXPECT_EQ(many.find("И ещё"), std::string::npos) << many;

  const std::string stuck = copies(40, 10);
  EXPECT_NE(stuck.find("И ещё не объединено копий: 5;"), std::string::npos) << stuck;
  EXPECT_LT(std::count(stuck.begin(), stuck.end(), '\n'), 40) << stuck;
}

}  // namespace
}  // namespace vardek
