// vardek-tool find and report: the program's search and selection report
// over a journal named on the command line.
#include <memory>
#include <string>

#include "core/record_store.h"
#include "core/report.h"
#include "core/search.h"
#include "tool/commands.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/text_codec.h"
#include "tool/tool.h"

namespace vardek::tool {
namespace {

// The program writes its report to Temp.txt of the current directory; this
// Env hands that name on as the file asked for and passes all else through.
class ReportFileEnv : public Env {
 public:
  ReportFileEnv(Env& base, std::string report_path)
      : base_(base), report_path_(std::move(report_path)) {}

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    return base_.Open(Mapped(path), mode, out);
  }
  Status Stat(const std::string& path, FileInfo* info) override {
    return base_.Stat(Mapped(path), info);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(Mapped(from), Mapped(to));
  }
  Status Delete(const std::string& path) override { return base_.Delete(Mapped(path)); }
  Status List(const std::string& dir, std::vector<std::string>* names) override {
    return base_.List(dir, names);
  }
  Status SyncDir(const std::string& dir) override { return base_.SyncDir(dir); }
  std::string CurrentDirectory() override { return base_.CurrentDirectory(); }
  std::vector<std::string> RescueDirectories() override { return base_.RescueDirectories(); }
  std::string TimeStamp() override { return base_.TimeStamp(); }
  void SleepMs(int ms) override { base_.SleepMs(ms); }

 private:
  const std::string& Mapped(const std::string& path) const {
    return path == kReportFileName ? report_path_ : path;
  }
  Env& base_;
  std::string report_path_;
};

// The search text as the program keeps it; false (and a message) when
// nothing is left of it.
bool TakeSearchText(Context& ctx, const std::string& typed) {
  SetLastSearchText(ArgumentTo1251(typed));
  if (!LastSearchText().empty()) return true;
  Fail(ctx, "текст поиска пуст");
  return false;
}

// A field for a line of find's output: tabs and line breaks, which would
// split the line or its columns, become blanks.
void AppendOneLine(std::string& out, std::string_view field) {
  const size_t from = out.size();
  AppendUtf8From1251(out, field);
  for (size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\t' || out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

bool Load(Context& ctx, const std::string& path, RecordStore* store) {
  const Status s = LoadJournal(ctx.env, path, false, store);
  if (!s.ok()) Fail(ctx, "журнал не прочитан: " + FailureText(s));
  return s.ok();
}

}  // namespace

int RunFind(Context& ctx, const Invocation& inv) {
  if (!TakeSearchText(ctx, inv.operands[0])) return kExitError;
  RecordStore store;
  if (!Load(ctx, inv.operands[1], &store)) return kExitError;
  const SearchPattern pattern = MakeSearchPattern(LastSearchText());
  std::string out;
  int32_t found = 0;
  {
    // The lines are printed after the scan, so they do not mix with the progress line.
    ProgressLine progress(ctx.console, "Поиск", static_cast<uint64_t>(store.RecordCount()));
    for (int32_t i = 1; i <= store.RecordCount(); ++i) {
      const RepairRecord& r = store.Record(i);
      if ((i & 0xFFF) == 0) progress.Update(static_cast<uint64_t>(i));
      if (!RecordMatches(r, pattern)) continue;
      ++found;
      out += std::to_string(i);
      out += '\t';
      AppendOneLine(out, ShownField(r, Field::kDevice));
      out += '\t';
      AppendOneLine(out, ShownField(r, Field::kSymptom));
      out += '\n';
    }
  }
  ctx.console.Out(out);
  return found > 0 ? kExitOk : kExitFindings;
}

int RunReport(Context& ctx, const Invocation& inv) {
  if (!TakeSearchText(ctx, inv.operands[0])) return kExitError;
  RecordStore store;
  if (!Load(ctx, inv.operands[1], &store)) return kExitError;
  const bool new_report = !inv.Has("--append");
  Status s;
  std::string shown_path;
  {
    ProgressLine writing(ctx.console, "Выборка", static_cast<uint64_t>(store.RecordCount()));
    writing.Busy();
    if (inv.operands.size() > 2) {
      shown_path = inv.operands[2];
      ReportFileEnv env(ctx.env, shown_path);
      s = WriteSelectionReport(env, store, new_report, nullptr);
    } else {
      s = WriteSelectionReport(ctx.env, store, new_report, nullptr);
      shown_path = JoinPath(ctx.env.CurrentDirectory(), kReportFileName);
    }
  }
  if (!s.ok()) {
    // The path in the status is Temp.txt's, whatever file was asked for.
    const Status named = Status::Error(s.op(), s.code(), shown_path);
    return Fail(ctx, "выборка не записана: " + FailureText(named));
  }
  ctx.console.Out("Выборка записана в " + shown_path + "\n");
  return kExitOk;
}

}  // namespace vardek::tool
