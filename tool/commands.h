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
#include "core/record.h"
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

// The four fields, in the order of the spreadsheet's columns.
inline constexpr Field kFields[kFieldCount] = {Field::kDevice, Field::kSymptom, Field::kTechnician,
                                               Field::kDiagnosis};

// Column names of the spreadsheet, UTF-8: the record number, then the four
// fields as the main window labels them.
inline constexpr int kColumnCount = 1 + kFieldCount;
inline constexpr const char* kColumnNames[kColumnCount] = {"Номер", "Устройство", "Признак",
                                                           "Фамилия", "Диагноз"};
// The name of the column of field f.
inline const char* ColumnName(Field f) { return kColumnNames[1 + static_cast<int>(f)]; }

// Writes "vardek-tool: <text>\n" to standard error and returns kExitError.
int Fail(Context& ctx, std::string_view text);

// A command-line text as Windows-1251 bytes, as the program's text boxes
// store what is typed: characters the code page cannot hold become '?'.
std::string ArgumentTo1251(const std::string& utf8);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_COMMANDS_H_
