// vardek-tool: the journal outside the window. Spreadsheet export and import,
// find, the selection report and a soundness check, over core/.
//
// RunTool is the whole program but for the platform's entry point, which
// turns the arguments into UTF-8 and supplies the Env and the Console.
#ifndef VARDEK_TOOL_TOOL_H_
#define VARDEK_TOOL_TOOL_H_

#include <string>
#include <vector>

#include "core/env.h"
#include "tool/console.h"

namespace vardek::tool {

// Exit codes, for scripts.
inline constexpr int kExitOk = 0;
// The command did its job and has something to say: find found nothing,
// check found faults.
inline constexpr int kExitFindings = 1;
// Wrong arguments, or a file that cannot be read or written.
inline constexpr int kExitError = 2;

// `args` are the arguments after the program name, UTF-8.
int RunTool(const std::vector<std::string>& args, Env& env, Console& console);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_TOOL_H_
