#include "core/record.h"

#include <gtest/gtest.h>

#include <string>

namespace vardek {
namespace {

struct StoreCase {
  Field field;
  std::string text;
  std::string stored_prefix;  // the field's bytes before the filling blanks
  std::string read_back;
};

const std::string k32(32, 'x');
const std::string k40 = std::string(32, 'y') + "zzzzzzzz";
const std::string kMonitor = "\xcc\xee\xed\xe8\xf2\xee\xf0";

const StoreCase kStoreCases[] = {
    {Field::kDevice, k32, k32, k32},        // exactly full, no blank after it
    {Field::kDevice, k32 + "!", k32, k32},  // the 33rd byte is cut
    {Field::kDevice, k40, k40.substr(0, 32), k40.substr(0, 32)},
    {Field::kTechnician, "", "", ""},                  // 32 blanks, read back empty
    {Field::kDevice, "  word  ", "  word", "  word"},  // leading blanks stay
    {Field::kDiagnosis, "a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n"},
    {Field::kSymptom, "tab\t", "tab\t", "tab\t"},     // only blanks are trimmed
    {Field::kSymptom, kMonitor, kMonitor, kMonitor},  // bytes kept as they are
};

TEST(FieldRuleTest, StoresAndReadsBack) {
  for (const StoreCase& c : kStoreCases) {
    SCOPED_TRACE(c.text);
    RepairRecord r;
    StoreFieldText(r, c.field, c.text);
    const std::string_view bytes = FieldBytes(r, c.field);
    const size_t width = LayoutOf(c.field).width;
    ASSERT_EQ(bytes.size(), width);
    EXPECT_EQ(bytes.substr(0, c.stored_prefix.size()), c.stored_prefix);
    EXPECT_EQ(bytes.substr(c.stored_prefix.size()),
              std::string(width - c.stored_prefix.size(), ' '));
    EXPECT_EQ(FieldText(r, c.field), c.read_back);
  }
}

TEST(FieldRuleTest, CutMayFallInsideLineBreak) {
  RepairRecord r;
  std::string text(1255, 'd');
  text += "\r\n";
  StoreFieldText(r, Field::kDiagnosis, text);
  const std::string back = FieldText(r, Field::kDiagnosis);
  ASSERT_EQ(back.size(), 1256u);
  EXPECT_EQ(back.back(), '\r');
}

TEST(FieldRuleTest, StoringTouchesOnlyItsField) {
  RepairRecord r;
  StoreFieldText(r, Field::kSymptom, "s");
  EXPECT_EQ(FieldBytes(r, Field::kDevice), std::string(32, '\0'));
  EXPECT_EQ(FieldBytes(r, Field::kTechnician), std::string(32, '\0'));
}

TEST(FieldRuleTest, ZeroFilledFieldReadsAsZeroBytesOfFullWidth) {
  RepairRecord r;
  EXPECT_EQ(FieldText(r, Field::kDevice), std::string(32, '\0'));
}

TEST(RecordLayoutTest, RecordsInLength) {
  EXPECT_EQ(RecordsInLength(0), 0u);
  EXPECT_EQ(RecordsInLength(1383), 0u);
  EXPECT_EQ(RecordsInLength(1384), 1u);
  EXPECT_EQ(RecordsInLength(3 * 1384 + 1), 3u);
  EXPECT_EQ(RecordOffset(1), 0u);
  EXPECT_EQ(RecordOffset(3), 2u * 1384);
}

}  // namespace
}  // namespace vardek
