// The repair record and the data file layout.
//
// A journal entry is one fixed block of kRecordSize bytes made of four
// blank-filled Windows-1251 text fields, with nothing before, between or after
// them. The data file is nothing but these blocks one after another: no header,
// no count, no trailer. Record n (1-based) starts at byte (n - 1) * kRecordSize.
#ifndef VARDEK_CORE_RECORD_H_
#define VARDEK_CORE_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardek {

enum class Field : int { kDevice = 0, kSymptom = 1, kTechnician = 2, kDiagnosis = 3 };
inline constexpr int kFieldCount = 4;
// The four fields, in layout order (the order of the spreadsheet's columns).
inline constexpr Field kFields[kFieldCount] = {Field::kDevice, Field::kSymptom, Field::kTechnician,
                                               Field::kDiagnosis};

struct FieldLayout {
  size_t offset;
  size_t width;
};

// Offsets and widths, in field order. The only place the layout is stated.
inline constexpr FieldLayout kFieldLayout[kFieldCount] = {
    {0, 32},      // Device
    {32, 64},     // Symptom
    {96, 32},     // Technician
    {128, 1256},  // Diagnosis
};

inline constexpr size_t kRecordSize = 1384;
// Records are ordered by their first kKeySize bytes: Device followed by Symptom.
inline constexpr size_t kKeySize = 96;
inline constexpr uint8_t kBlank = 32;

static_assert(kFieldLayout[3].offset + kFieldLayout[3].width == kRecordSize);
static_assert(kFieldLayout[2].offset == kKeySize);

constexpr const FieldLayout& LayoutOf(Field f) { return kFieldLayout[static_cast<int>(f)]; }

// One record. Value-initialised it is the zero-filled record that a new slot
// holds before anything is stored into it.
struct RepairRecord {
  std::array<uint8_t, kRecordSize> bytes{};

  const uint8_t* data() const { return bytes.data(); }
  uint8_t* data() { return bytes.data(); }
  bool operator==(const RepairRecord&) const = default;
};
static_assert(sizeof(RepairRecord) == kRecordSize);

// Stores `text` into field `f`: cut to the field width by bytes (the cut may
// fall inside a CR LF pair), or filled up with blanks to the width.
void StoreFieldText(RepairRecord& record, Field f, std::string_view text);

// The field text: all bytes of the field with trailing blanks (byte 32 only)
// removed. Zero bytes, tabs and line breaks at the end stay; nothing is removed
// from the front. An all-zero field gives a text of width zero bytes.
std::string FieldText(const RepairRecord& record, Field f);

// FieldText as a view into the record, without the copy.
std::string_view FieldTextView(const RepairRecord& record, Field f);

// Byte view of a field, without trimming.
std::string_view FieldBytes(const RepairRecord& record, Field f);

// Whether field `f` holds one text in both records, and not an empty one: a
// field left empty tells nothing of whether two records are one (a table made
// by hand often leaves fields empty).
bool SameFieldText(const RepairRecord& a, const RepairRecord& b, Field f);
// How many fields hold one text in both (SameFieldText).
int SameFields(const RepairRecord& a, const RepairRecord& b);
// Records have no identity: a record whose texts are, in at least half of the
// fields (two of the four), those of another is taken as that record edited.
constexpr bool IsEditByFields(int same_fields) { return 2 * same_fields >= kFieldCount; }
// Whether byte i of the field text `bytes` of field f is a character a
// journal should not hold: a zero byte or another control character, except
// the CR LF pairs that separate the diagnosis' lines and a CR that the storing
// rule left as the diagnosis' very last byte. One rule for all: vardek-tool
// check lists such bytes, import stores a blank for each, and a file whose
// records hold them is not merged as a journal (core/merge_guard.h).
bool IsStrayControl(std::string_view bytes, size_t i, Field f);

// Whether no field of `record` holds a byte IsStrayControl calls stray: what
// check calls a sound record.
bool IsSoundRecord(const RepairRecord& record);

// A hash of all kRecordSize bytes, near memory speed in 32-bit code. Only a
// bucket: records of equal hash are compared byte for byte before use.
uint64_t RecordHash(const RepairRecord& record);

// Whole records in a file of `length` bytes; trailing partial bytes do not count.
constexpr uint64_t RecordsInLength(uint64_t length) { return length / kRecordSize; }

// Byte offset of record n (1-based) in the data file.
constexpr uint64_t RecordOffset(uint64_t n) { return (n - 1) * kRecordSize; }

}  // namespace vardek

#endif  // VARDEK_CORE_RECORD_H_
