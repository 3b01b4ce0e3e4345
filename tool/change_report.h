// The list of changes an import makes, as a person reads it: a summary first
// (records changed per field, the kinds of cell change seen, tool/cell_change.h),
// then the first changes, as many as fit on a screen; the whole list goes to a
// file beside the table, named by ChangeListPath (core/filename.h).
#ifndef VARDEK_TOOL_CHANGE_REPORT_H_
#define VARDEK_TOOL_CHANGE_REPORT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/env.h"
#include "core/filename.h"
#include "core/record.h"
#include "core/status.h"
#include "tool/cell_change.h"

namespace vardek::tool {

class ChangeReport {
 public:
  // Lines of changes shown on the console at most (a change is shown whole).
  static constexpr int kScreenLines = 20;

  // The list goes to ChangeListPath(table_path), replacing an older one, as
  // it grows and at Finish; `title` is its first line. A list not finished is
  // removed.
  ChangeReport(Env& env, const std::string& table_path, std::string title);
  ~ChangeReport();
  ChangeReport(const ChangeReport&) = delete;
  ChangeReport& operator=(const ChangeReport&) = delete;

  // An edited record: `heading` its first line (without the line end), `old`
  // its texts in the journal, `now` those of the row, `notes` lines under it.
  void AddEdit(const std::string& heading, const RepairRecord& old, const RepairRecord& now,
               const std::string& notes);
  // Any other change (a new record, a deleted one): its lines.
  void Add(const std::string& lines);

  // Records edited per field and the kinds of cell change, a line each; ""
  // when no record was edited.
  std::string Summary() const;
  // Writes what is left of the list, the summary at its end; then the first
  // changes and the line that names the file (or why it was not written); ""
  // when no change was added.
  std::string Finish();

 private:
  // To the file: `text` once a buffer is full; Flush all that is pending,
  // creating the file first.
  void Write(const std::string& text);
  void Flush();

  Env& env_;
  std::string path_;
  std::string title_;
  std::unique_ptr<File> file_;
  Status failure_;
  std::string pending_;  // for the file, not written yet
  std::string screen_;
  int screen_lines_ = 0;
  bool screen_full_ = false;
  int64_t changes_ = 0;
  int64_t shown_ = 0;
  std::array<int64_t, kFieldCount> by_field_{};
  struct Kind {
    int64_t cells = 0;
    std::string example;  // the first one seen
  };
  std::array<Kind, kCellChangeKinds> kinds_{};
};

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_CHANGE_REPORT_H_
