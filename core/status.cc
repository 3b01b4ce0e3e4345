#include "core/status.h"

namespace vardek {

std::string Status::ToString() const {
  if (ok()) return "OK";
  static const char* const kNames[] = {"none",      "open",    "read",          "write", "flush",
                                       "close",     "rename",  "delete",        "stat",  "list",
                                       "read-only", "changed", "out of memory", "link",  "copy",
                                       "create folder", "damaged", "lock held"};
  std::string s = kNames[static_cast<int>(op_)];
  s += " failed, system error ";
  s += std::to_string(code_);
  if (!path_.empty()) s += ": " + path_;
  return s;
}

}  // namespace vardek
