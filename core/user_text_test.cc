#include "core/user_text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vardek
