// Failures of core calls as text for the user of the tool (Russian, UTF-8).
#ifndef VARDEK_TOOL_FAILURE_TEXT_H_
#define VARDEK_TOOL_FAILURE_TEXT_H_

#include <string>

#include "core/status.h"

namespace vardek::tool {

// "не удалось открыть файл PATH: файл не найден (код 2)": what failed, the
// file the status names, the reason for its system code.
std::string FailureText(const Status& failure);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_FAILURE_TEXT_H_
