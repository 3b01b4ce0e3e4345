// Where the tool's text goes: standard output and standard error, UTF-8.
//
// The POSIX console writes the bytes as they are; the Windows console writes
// through the W API (console_win.cc). Tests capture the text.
#ifndef VARDEK_TOOL_CONSOLE_H_
#define VARDEK_TOOL_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vardek::tool {

class Console {
 public:
  virtual ~Console() = default;
  // UTF-8 text; lines end in "\n".
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Standard error is a terminal (a person watches): the progress line shows.
  virtual bool ErrIsTerminal() = 0;
};

// Journals of at least this many records show a progress line.
inline constexpr uint64_t kProgressFromRecords = 50000;

// "<label>: NN%" on standard error, rewritten in place as the work goes on,
// only when standard error is a terminal and the work is large; removed again
// when the object goes away.
class ProgressLine {
 public:
  ProgressLine(Console& console, std::string label, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(uint64_t done);
  // "<label>…" for work that cannot tell how far it is.
  void Busy();

 private:
  void Show(const std::string& line);
  Console& console_;
  std::string label_;
  uint64_t total_;
  bool shown_;
  int percent_ = -1;
  size_t width_ = 0;
};

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_CONSOLE_H_
