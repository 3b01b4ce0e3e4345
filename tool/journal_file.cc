#include "tool/journal_file.h"

#include <cstdint>

#include "core/user_text.h"
#include "tool/failure_text.h"
#include "tool/text_codec.h"

namespace vardek::tool {
Status LoadJournal(Env& env, const std::string& path, bool missing_is_empty, RecordStore* store) {
  Status s = store->LoadFile(env, path);
  if (s.ok() || !missing_is_empty || !s.NotFound()) return s;
  // A new journal, saved into a folder that must be there already.
  const std::string absolute = store->DataFileName();
  const std::string dir = DirName(absolute);
  FileInfo info;
  if (!dir.empty() && (!env.Stat(dir, &info).ok() || !info.directory)) {
    return Status::Error(Status::Op::kOpen, syserr::kPathNotFound, absolute);
  }
  store->SetLoadedStamp(FileStamp{});
  return Status::OK();
}

void ConsoleSaveUi::ReportRescued(const std::string&, const std::string& rescue_path,
                                  const Status& why) {
  rescue_path_ = rescue_path;
  why_ = why;
}

void ConsoleSaveUi::ReportMerged(const std::string& data_path, const std::string& base_version,
                                 const MergeCounts& counts) {
  notes_ += MergeSummaryText(data_path, base_version, counts, "\n", Utf8From1251) + "\n";
}

void ConsoleSaveUi::ReportHistoryNotKept(const std::string& data_path,
                                         const std::string& history_dir, const Status& why) {
  notes_ += HistoryNotKeptText(data_path, history_dir) + ": " + FailureText(why) + "\n";
}

}  // namespace vardek::tool
