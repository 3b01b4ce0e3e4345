// The system's own wording of an error code (FormatMessage).
#ifndef VARDEK_WIN_SYSTEM_MESSAGE_H_
#define VARDEK_WIN_SYSTEM_MESSAGE_H_

#include <string>

namespace vardek::win {

// The text for GetLastError-style `code` in the system's language, without
// the trailing line break, blanks and full stop; "" when the system has none.
std::wstring SystemMessage(int code);

}  // namespace vardek::win

#endif  // VARDEK_WIN_SYSTEM_MESSAGE_H_
