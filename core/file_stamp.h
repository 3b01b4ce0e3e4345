// What a file looked like at one moment, to tell later whether it is still the
// same file unchanged: the exit save refuses to overwrite a data file that
// another copy of the program saved since this one loaded it, and finds the
// loaded version again in the history by its stamp.
//
// Another copy saves by renaming a new file over the data file, so the file's
// identity (volume and file index) changes; an edit in place changes its size
// or last-write time. No content is read for a stamp.
#ifndef VARDEK_CORE_FILE_STAMP_H_
#define VARDEK_CORE_FILE_STAMP_H_

#include <cstdint>
#include <string>

#include "core/status.h"

namespace vardek {

class Env;
struct FileInfo;

// `path` is the name the file was stamped under; a stamp of nothing (a store
// that loaded no file) has existed false.
struct FileStamp {
  std::string path;
  bool existed = false;
  uint64_t size = 0;
  // Last-write time; kUnknownTime when it could not be read, and then it is
  // not compared.
  static constexpr int64_t kUnknownTime = INT64_MIN;
  int64_t modified = kUnknownTime;
  // Env::Identify's volume and file index; 0 and 0 when unknown (not compared).
  uint64_t volume = 0;
  uint64_t file_index = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names (links followed), from one Env::Identify.
Status StampFile(Env& env, const std::string& path, FileStamp* stamp);
// The stamp of a file named `path` that `info` (from Env::Identify) shows.
FileStamp StampOf(const std::string& path, const FileInfo& info);

// Whether `info` (from Env::Identify) shows the stamped file, unchanged: same
// size, and same last-write time and identity where both sides know them.
bool SameFile(const FileStamp& stamp, const FileInfo& info);
// Whether two stamps show one file unchanged, by the rule above.
bool SameStamp(const FileStamp& a, const FileStamp& b);

}  // namespace vardek

#endif  // VARDEK_CORE_FILE_STAMP_H_
