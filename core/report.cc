#include "core/report.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <new>

#include "core/env.h"
#include "core/filename.h"
#include "core/record.h"
#include "core/record_scan.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// Entries are collected and written in chunks of about this size: the file
// ends up the same as with one write per entry, at a fraction of the calls.
constexpr size_t kChunkBytes = 1 << 20;

Status WithPath(const Status& s, const std::string& path) {
  return Status::Error(s.op(), s.code(), path);
}

}  // namespace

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

// A new report is written under the first free name Temp.txt.~new-1,
// Temp.txt.~new-2, ... (NewReportPath) and renamed over Temp.txt when complete.
constexpr int kMaxNewReportNames = 100;

// Windows refuses to open a read-only file for writing, and to rename onto
// one; Wine run as root does both, so the attribute is checked here as well.
// The refusal is the one Windows gives for the open.
Status CheckReportWritable(Env& env, const std::string& report) {
  FileInfo info;
  if (env.Stat(report, &info).ok() && (info.read_only || info.directory)) {
    return Status::Error(Status::Op::kOpen, syserr::kAccessDenied, report);
  }
  return Status::OK();
}

// Writes the entries of every matching record to `file`, after before_scan.
Status WriteEntries(File& file, const RecordStore& store, std::string_view text,
                    const BeforeScan& before_scan) {
  const SearchPattern pattern = MakeSelectionPattern(text);
  std::string buffer;
  buffer.reserve(kChunkBytes + 2 * kRecordSize);
  const RecordScanner scanner(pattern);
  if (before_scan) before_scan();

  Status s;
  const int32_t n = store.RecordCount();
  for (int32_t i = scanner.FirstMatch(store, 1, n); i != 0 && s.ok();
       i = scanner.FirstMatch(store, i + 1, n)) {
    const RepairRecord& r = store.Record(i);
    AppendReportEntry(buffer, i, FieldTextView(r, Field::kDevice),
                      FieldTextView(r, Field::kSymptom), FieldTextView(r, Field::kDiagnosis));
    if (buffer.size() >= kChunkBytes) {
      s = WriteAll(file, buffer);
      buffer.clear();
    }
  }
  if (s.ok()) s = WriteAll(file, buffer);
  return s;
}

Status AppendReport(Env& env, const std::string& report, const RecordStore& store,
                    std::string_view text, const BeforeScan& before_scan) {
  std::unique_ptr<File> file;
  Status s = env.Open(report, OpenMode::kAppendCreate, &file);
  if (!s.ok()) return s;
  uint64_t start_size = 0;
  const bool sized = file->Size(&start_size).ok();
  s = WriteEntries(*file, store, text, before_scan);
  if (!s.ok()) {
    // Leave no half report behind; best effort, the failure is reported anyway.
    if (sized && file->Seek(start_size).ok()) file->Truncate();
    file->Close();
    return s;
  }
  return file->Close();
}

// The file a new report is written to; removed again unless it was renamed
// over Temp.txt.
struct NewReportFile {
  NewReportFile(Env& e, const std::string& r) : env(e), report(r) {}
  NewReportFile(const NewReportFile&) = delete;
  NewReportFile& operator=(const NewReportFile&) = delete;
  ~NewReportFile() {
    file.reset();  // closed before it is removed
    if (!path.empty() && !renamed) env.Delete(path);
  }

  Status Create() {
    std::string name;
    const Status s = CreateUnderFreeName(
        env, [&](int k) { return NewReportPath(report, k); },
        kMaxNewReportNames, &file, &name);
    if (s.ok()) path = name;
    return s;
  }

  Env& env;
  const std::string& report;
  std::string path;
  std::unique_ptr<File> file;
  bool renamed = false;
};

// The old report stays as it was until the complete new one replaces it in
// one rename.
Status ReplaceReport(Env& env, const std::string& report, const RecordStore& store,
                     std::string_view text, const BeforeScan& before_scan) {
  // Held without sharing while the new report is written: another program's
  // open of Temp.txt is refused at once, as for an appended report, and
  // nobody opens it in between.
  std::unique_ptr<File> old;
  Status s = env.Open(report, OpenMode::kRead, &old);
  if (!s.ok() && !s.NotFound()) return s;

  NewReportFile next(env, report);
  s = next.Create();
  if (!s.ok()) return s;
  s = WriteEntries(*next.file, store, text, before_scan);
  // Flushed before the rename, so that no crash can leave a Temp.txt that is
  // neither the old report nor the new one.
  if (s.ok()) s = next.file->Sync();
  const Status closed = next.file->Close();
  if (s.ok()) s = closed;
  if (!s.ok()) return s;
  if (old) old->Close();  // Windows does not rename onto an open file
  s = env.Rename(next.path, report);
  if (!s.ok()) return s;
  next.renamed = true;
  // The report is complete either way; a failed flush of the folder only
  // makes the rename less durable.
  env.SyncDir(DirName(report));
  return s;
}

Status WriteReport(Env& env, const std::string& report, const RecordStore& store,
                   std::string_view text, bool new_report, const BeforeScan& before_scan) {
  Status s = CheckReportWritable(env, report);
  if (!s.ok()) return s;
  return new_report ? ReplaceReport(env, report, store, text, before_scan)
                    : AppendReport(env, report, store, text, before_scan);
}

}  // namespace

Status WriteSelectionReport(Env& env, const RecordStore& store, std::string_view text,
                            bool new_report, const BeforeScan& before_scan,
                            const std::string& report) {
  const std::string full_path = InDirectory(env.CurrentDirectory(), report);
  return CatchOutOfMemory(full_path, [&] {
    const Status s = WriteReport(env, report, store, text, new_report, before_scan);
    return s.ok() ? s : WithPath(s, full_path);
  });
}

}  // namespace vardek
