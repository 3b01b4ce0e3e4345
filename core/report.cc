#include "core/report.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/env.h"
#include "core/record.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// Entries are collected and written in chunks of about this size: the file
// ends up the same as with one write per entry, at a fraction of the calls.
constexpr size_t kChunkBytes = 1 << 20;

std::string_view TrimmedField(const RepairRecord& record, Field f) {
  // FieldText without the copy; the filling blanks are skipped a word at a time.
  std::string_view b = FieldBytes(record, f);
  size_t n = b.size();
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  auto word = [&b](size_t at) {
    uint64_t w;
    std::memcpy(&w, b.data() + at, sizeof w);
    return w ^ kBlanks;
  };
  while (n >= 32 && (word(n - 32) | word(n - 24) | word(n - 16) | word(n - 8)) == 0) n -= 32;
  while (n >= 8 && word(n - 8) == 0) n -= 8;
  while (n > 0 && static_cast<uint8_t>(b[n - 1]) == kBlank) --n;
  return b.substr(0, n);
}

Status WithPath(const Status& s, const std::string& path) {
  return Status::Error(s.op(), s.code(), path);
}

}  // namespace

SearchPattern MakeSelectionPattern(std::string_view text) {
  SearchPattern p = MakeSearchPattern(text);
  p.lower.assign(text);
  for (char& c : p.lower) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0xC0 && b <= 0xDF) c = static_cast<char>(b + 0x20);
  }
  return p;
}

void AppendReportEntry(std::string& out, int32_t number, std::string_view device,
                       std::string_view symptom, std::string_view diagnosis) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, r.ptr);
  out += ",\"";
  out += device;
  out += "\",\"";
  out += symptom;
  out += "\",\"";
  out += diagnosis;
  out += "\"\r\n";
}

namespace {

Status WriteReport(Env& env, const RecordStore& store, bool new_report,
                   const BeforeScan& before_scan, const std::string& full_path) {
  // A file that cannot be deleted is appended to, as far as it can be opened.
  if (new_report) env.Delete(kReportFileName);

  std::unique_ptr<File> file;
  Status s = env.Open(kReportFileName, OpenMode::kAppendCreate, &file);
  if (!s.ok()) return WithPath(s, full_path);
  uint64_t start_size = 0;
  const bool sized = file->Size(&start_size).ok();

  const SearchPattern pattern = MakeSelectionPattern(LastSearchText());
  if (before_scan) before_scan();

  std::string buffer;
  buffer.reserve(kChunkBytes + 2 * kRecordSize);
  const int32_t n = store.RecordCount();
  for (int32_t i = 1; i <= n && s.ok(); ++i) {
    const RepairRecord& r = store.Record(i);
    if (!RecordMatches(r, pattern)) continue;
    AppendReportEntry(buffer, i, TrimmedField(r, Field::kDevice), TrimmedField(r, Field::kSymptom),
                      TrimmedField(r, Field::kDiagnosis));
    if (buffer.size() >= kChunkBytes) {
      s = WriteAll(*file, buffer);
      buffer.clear();
    }
  }
  if (s.ok()) s = WriteAll(*file, buffer);
  if (!s.ok()) {
    // Leave no half report behind; best effort, the failure is reported anyway.
    if (sized && file->Seek(start_size).ok()) file->Truncate();
    file->Close();
    return WithPath(s, full_path);
  }
  s = file->Close();
  return s.ok() ? s : WithPath(s, full_path);
}

}  // namespace

Status WriteSelectionReport(Env& env, const RecordStore& store, bool new_report,
                            const BeforeScan& before_scan) {
  const std::string full_path = JoinPath(env.CurrentDirectory(), kReportFileName);
  try {
    return WriteReport(env, store, new_report, before_scan, full_path);
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, full_path);
  }
}

}  // namespace vardek
