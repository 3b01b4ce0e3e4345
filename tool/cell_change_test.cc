#include "tool/cell_change.h"

#include <gtest/gtest.h>

namespace vardek::tool {
namespace {

// What a spreadsheet opened by double-click wrote back for the cells of an
// export (measured), and edits by hand that look alike but are not that.
TEST(CellChangeTest, TellsASpreadsheetsConversionsFromEdits) {
  const struct {
    const char* before;
    const char* after;
    CellChange kind;
  } cases[] = {
      {"0123", "123", CellChange::kLeadingZeros},
      {"000", "0", CellChange::kLeadingZeros},
      {"0123", "124", CellChange::kOther},
      {"1 000", "1000", CellChange::kNumber},
      {"-2,5e-3", "-0.0025", CellChange::kNumber},
      {"1/2", "01/02/26", CellChange::kDate},
      {"01.02.2023", "2023-02-01", CellChange::kDate},
      {"2023-03-04", "04.03.2023 00:00", CellChange::kDate},
      {"12:30", "12:30:00 PM", CellChange::kTime},
      {"9:05", "09:05:00", CellChange::kTime},
      {"123456789012345678", "1.23456789012346E+017", CellChange::kNumber},
      {"1e5", "1.00E+05", CellChange::kNumber},
      {"50%", "50.00%", CellChange::kNumber},
      {"3,50", "3.5", CellChange::kNumber},
      {"=СУММ(1;2)", "#NAME?", CellChange::kFormula},
      {"Сидоров", "Смирнов", CellChange::kOther},
      {"12", "", CellChange::kOther},
      {"дата 1/2", "дата 2/1", CellChange::kOther},
      {"12:30", "обед", CellChange::kOther},
      {"1.2.3.4", "1.2.3.5", CellChange::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfCellChange(c.before, c.after), c.kind) << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace vardek::tool
