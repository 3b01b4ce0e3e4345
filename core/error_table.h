// The error numbers and texts shown when the data file cannot be opened.
#ifndef VARDEK_CORE_ERROR_TABLE_H_
#define VARDEK_CORE_ERROR_TABLE_H_

namespace vardek {

// Error number shown for a system error code of a refused open.
int SystemErrorNumber(int system_code);
// Text of an error number; "" for a number without one.
const char* ErrorText(int error_number);

}  // namespace vardek

#endif  // VARDEK_CORE_ERROR_TABLE_H_
