// The tool's commands, one row each in the table of tool.cc. A command gets
// its arguments already checked against its row (options known, the number
// of operands within bounds).
#ifndef VARDEK_TOOL_COMMANDS_H_
#define VARDEK_TOOL_COMMANDS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/file_stamp.h"
#include "core/merge.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/user_text.h"
#include "tool/console.h"

namespace vardek::tool {

struct Invocation {
  std::vector<std::string> operands;
  // Options given, by name ("--separator"); a flag maps to "".
  std::map<std::string, std::string> options;
  bool Has(const std::string& name) const { return options.count(name) != 0; }
};

struct Context {
  Env& env;
  Console& console;
};

int RunExport(Context& ctx, const Invocation& inv);
int RunImport(Context& ctx, const Invocation& inv);
int RunFind(Context& ctx, const Invocation& inv);
int RunReport(Context& ctx, const Invocation& inv);
int RunCheck(Context& ctx, const Invocation& inv);
int RunHistory(Context& ctx, const Invocation& inv);
int RunRestore(Context& ctx, const Invocation& inv);
int RunMerge(Context& ctx, const Invocation& inv);

// Column names of the spreadsheet, UTF-8: the record number, then the four
// fields as the main window labels them.
inline constexpr int kColumnCount = 1 + kFieldCount;
inline constexpr const char* kColumnNames[kColumnCount] = {"Номер", kFieldNames[0], kFieldNames[1],
                                                           kFieldNames[2], kFieldNames[3]};

// The option of merge and import that lets them remove more of the journal
// than core/merge_guard.h kMassRemoval allows unasked.
inline constexpr char kAllowRemoval[] = "--allow-removal";

// The last line of every command that leaves the journal as it was: a
// failure, a dry run, nothing to change.
inline constexpr char kJournalUnchanged[] = "Журнал не изменён.";

// Writes "vardek-tool: <text>\n" to standard error.
void Warn(Context& ctx, std::string_view text);
// Warn, then kExitError.
int Fail(Context& ctx, std::string_view text);

// A path given on the command line, absolute.
std::string AbsolutePath(Env& env, const std::string& path);

// The three-way merge (core/merge.h MergeJournals) of `mine` against the
// version `base` into the journal as it is now, with its progress line; on
// success `mine` holds the merge.
Status MergeIntoJournal(Context& ctx, const std::string& base, RecordStore& mine,
                        const std::string& journal, MergeResult* merged);

// Saves the records of a merge as the journal, as the exit save saves a
// merge: from `journal_stamp`, the journal as the merge read it, so that
// should it change again meanwhile, the save merges once more. kExitOk with
// the records saved in *saved and what the save did besides (a merge,
// history not kept) in *notes; else kExitError after its message, the
// journal as it was. `journal_version`, when given, is the version of the
// file `journal_stamp` describes, known to the caller from its own read;
// `merged_version` that of `merged` (SaveRecords' `made`).
int SaveMergedJournal(Context& ctx, const std::string& journal, RecordStore& merged,
                      const FileStamp& journal_stamp, int32_t* saved, std::string* notes,
                      const VersionId* journal_version = nullptr,
                      const VersionId* merged_version = nullptr);

// A command-line text as Windows-1251 bytes, as the program's text boxes
// store what is typed: characters the code page cannot hold become '?'.
std::string ArgumentTo1251(const std::string& utf8);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_COMMANDS_H_
