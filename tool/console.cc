#include "tool/console.h"

#include <algorithm>
#include <utility>

namespace vardek::tool {

ProgressLine::ProgressLine(Console& console, std::string label, uint64_t total)
    : console_(console),
      label_(std::move(label)),
      total_(total),
      shown_(total >= kProgressFromRecords && console.ErrIsTerminal()) {}

ProgressLine::~ProgressLine() {
  if (shown_ && width_ > 0) console_.Err("\r" + std::string(width_, ' ') + "\r");
}

void ProgressLine::Update(uint64_t done) {
  if (!shown_ || total_ == 0) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  Show(label_ + ": " + std::to_string(percent) + "%");
}

void ProgressLine::Busy() {
  if (shown_) Show(label_ + "…");
}

void ProgressLine::Show(const std::string& line) {
  // Width in characters, for wiping the line: UTF-8 continuation bytes do not count.
  size_t width = 0;
  for (const char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const std::string wipe = width < width_ ? std::string(width_ - width, ' ') : "";
  width_ = std::max(width, width_);
  console_.Err("\r" + line + wipe);
}

}  // namespace vardek::tool
