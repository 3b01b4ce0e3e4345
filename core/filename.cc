/*
 * Builds the names of the files kept around a journal and reads such names back; this is string
 * work, and only MachineTag and FilesOfType ask Env for anything. ParseFileName tries a conflict
 * copy first, then the kinds beside the data file, then those of the history folder. The first
 * kind that fits wins, and the folder itself is never looked at. Makers and parsers share the tag
 * constants, so a change of layout must be made on both sides. Machine tags hold neither '-' nor
 * '.', which lets the parsers cut names at those characters.
 */
#include "core/filename.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/env.h"

namespace vardek {
namespace {

// Files already on disk carry these strings: once one is changed, names made before no longer
// parse as their kind.
constexpr char kSavingTag[] = ".~saving-";
constexpr char kRescuedTag[] = ".rescued-";
constexpr char kRecoveredTag[] = ".recovered-";
constexpr char kChangesSuffix[] = ".changes";
constexpr char kSessionSuffix[] = ".session";
constexpr char kLockTag[] = ".~lock";
constexpr char kMergingTag[] = ".~merging";
constexpr char kSessionTag[] = ".~session-";
constexpr char kHistoryTag[] = ".history";
constexpr char kCompressedTag[] = ".gz";
constexpr char kDeltaTag[] = ".delta";
constexpr char kCopyingTag[] = ".~copying";
constexpr char kLineageTag[] = ".lineage-";
constexpr char kSaveTag[] = ".save-";
constexpr char kNewReportTag[] = ".~new-";
constexpr char kGoneTag[] = ".~gone-";
constexpr char kTempMark[] = ".~";
constexpr char kSyncConflictTag[] = ".sync-conflict-";
constexpr char kConflictedCopy[] = "conflicted copy";
constexpr char kSeafileConflict[] = "SFConflict ";
constexpr size_t kConflictTimeDigits = 14;  // YYYYMMDDHHMMSS
constexpr size_t kStampLength = 15;         // YYYYMMDD-HHMMSS
constexpr size_t kVersionTimeLength = 19;   // YYYY-MM-DD_HH-MM-SS
// Six digits give at most 999999, which fits an int, so std::stoi in ParseNumber cannot throw for
// a number out of range.
constexpr size_t kMaxNumberDigits = 6;

// False when the range runs past the end of `s`, so callers may ask before they have checked the
// length.
bool Digits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t k = from; k < from + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  return true;
}

// The casts matter: std::tolower on a negative char, such as a byte of a UTF-8 letter, is
// undefined.
bool SameLetters(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// An empty tail matches, which ParseConflictCopy needs for a data file without an extension.
bool EndsWith(const std::string& s, const std::string& tail) {
  if (tail.size() > s.size()) return false;
  return std::equal(tail.begin(), tail.end(), s.end() - static_cast<ptrdiff_t>(tail.size()),
                    SameLetters);
}

bool Contains(const std::string& s, const std::string& part) {
  return std::search(s.begin(), s.end(), part.begin(), part.end(), SameLetters) != s.end();
}

// With the sizes equal, a prefix match is a match of the whole name.
bool SameName(const std::string& name, const std::string& other) {
  return name.size() == other.size() && NameStartsWith(name, other);
}

bool IsTemporary(const std::string& name) { return name.find(kTempMark) != std::string::npos; }

// A whole decimal number of up to kMaxNumberDigits digits, at least `least`.
bool ParseNumber(const std::string& s, int least, int* n) {
  if (s.empty() || s.size() > kMaxNumberDigits || !Digits(s, 0, s.size())) return false;
  *n = std::stoi(s);
  // *n is written even when the number is below `least`; a caller must go by the result.
  return *n >= least;
}

// What MachineTag can produce. '-' and '.' stay out because they end the machine in
// "<machine>-<n>" and "<machine>.<version>".
bool IsTagChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsTag(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTagChar); }

// "<stamp>[-<n>]" of a rescued or recovered file.
bool ParseStampAndNumber(const std::string& rest, ParsedName* out) {
  // Stands when the name carries no number. A written "-1" is refused below, since 1 is left out
  // of these names.
  out->number = 1;
  if (rest.size() < kStampLength || rest[8] != '-' || !Digits(rest, 0, 8) || !Digits(rest, 9, 6)) {
    return false;
  }
  out->time = rest.substr(0, kStampLength);
  if (rest.size() == kStampLength) return true;
  return rest[kStampLength] == '-' && ParseNumber(rest.substr(kStampLength + 1), 2, &out->number);
}

// The time "YYYY-MM-DD" and what digits follow it (separated by ' ' or '-',
// up to HHMMSS) carry, the first such date in `text`; "" when none.
std::string DateIn(const std::string& text) {
  // Adding to `at` rather than subtracting from the size keeps a text shorter than ten bytes from
  // wrapping round. The check also covers the fixed positions indexed below.
  for (size_t at = 0; at + 10 <= text.size(); ++at) {
    if (!Digits(text, at, 4) || text[at + 4] != '-' || !Digits(text, at + 5, 2) ||
        text[at + 7] != '-' || !Digits(text, at + 8, 2)) {
      continue;
    }
    std::string time = text.substr(at, 4) + text.substr(at + 5, 2) + text.substr(at + 8, 2);
    // "2026-12-22-10-15-00" gives "20261222", then the digits 10, 15 and 00 with the dashes
    // skipped: "20261222101500". Any other character, such as ')', ends the time, and so does the
    // fourteenth digit.
    for (size_t k = at + 10; k < text.size() && time.size() < kConflictTimeDigits; ++k) {
      if (text[k] >= '0' && text[k] <= '9') {
        time += text[k];
      } else if (text[k] != ' ' && text[k] != '-') {
        break;
      }
    }
    return time;
  }
  return "";
}

// The conflict copies that sync engines make of BASE.DAT: its time, in
// YYYYMMDDHHMMSS, zeros where the name carries less.
bool ParseConflictCopy(const std::string& data_name, const std::string& name, std::string* time) {
  // Seafile's documentation also shows its tag after the whole name.
  if (NameStartsWith(name, data_name + " (") && name.back() == ')' &&
      NameStartsWith(name.substr(data_name.size() + 2), kSeafileConflict)) {
    *time = DateIn(name.substr(data_name.size()));
    // A date alone, "20261222", becomes "20261222000000"; a name without a date gives fourteen
    // zeros and is still a conflict copy.
    time->resize(kConflictTimeDigits, '0');
    return true;
  }
  // The engines put their mark before the extension, so "BASE.DAT" is split into "BASE" and ".DAT"
  // and the mark is looked for between them. Without a dot the whole name is the stem.
  const size_t dot = data_name.rfind('.');
  const std::string stem = dot == std::string::npos ? data_name : data_name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : data_name.substr(dot);
  // The size check refuses the data file's own name, and also keeps the subtraction below from
  // wrapping where stem and extension would overlap in a short name. It leaves `middle` with at
  // least one character, as middle.back() requires.
  if (!NameStartsWith(name, stem) || !EndsWith(name, ext) ||
      name.size() <= stem.size() + ext.size()) {
    return false;
  }
  const std::string middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  std::string t;
  if (NameStartsWith(middle, kSyncConflictTag)) {
    // .sync-conflict-YYYYMMDD-HHMMSS, then -<device> in newer versions.
    const size_t at = std::string(kSyncConflictTag).size();
    // The length is checked before middle[at + 8] is read. The date takes 8 characters, the dash 1
    // and the time 6, hence the 15.
    if (!Digits(middle, at, 8) || middle.size() < at + 15 || middle[at + 8] != '-' ||
        !Digits(middle, at + 9, 6)) {
      return false;
    }
    const size_t rest = at + 15;
    if (rest < middle.size()) {
      // After the time comes either nothing or a dash and a device of at least one letter or
      // digit; "-" alone is refused.
      if (middle[rest] != '-' || rest + 1 == middle.size()) return false;
      for (size_t k = rest + 1; k < middle.size(); ++k) {
        if (!std::isalnum(static_cast<unsigned char>(middle[k]))) return false;
      }
    }
    t = middle.substr(at, 8) + middle.substr(at + 9, 6);
  } else if (NameStartsWith(middle, " (") && middle.back() == ')') {
    // Drops the two characters " (" in front and the ")" behind, three in all.
    const std::string inner = middle.substr(2, middle.size() - 3);
    // "conflicted copy" may stand anywhere in the brackets, as a user's name can come before it;
    // the Seafile tag must come first. Other bracketed names are ordinary files.
    if (!Contains(inner, kConflictedCopy) && !NameStartsWith(inner, kSeafileConflict)) {
      return false;
    }
    t = DateIn(inner);
  } else {
    return false;
  }
  t.resize(kConflictTimeDigits, '0');
  *time = t;
  return true;
}

// "<YYYY-MM-DD_HH-MM-SS>[-<n>][.<machine>]" of a kept version.
bool ParseVersionRest(const std::string& rest, ParsedName* out) {
  // Where each digit group of "YYYY-MM-DD_HH-MM-SS" starts. The last group ends at 19, so once all
  // have passed, the separators at 4 to 16 can be read without a length check.
  static constexpr size_t kDigitsAt[] = {0, 5, 8, 11, 14, 17};
  for (size_t at : kDigitsAt) {
    if (!Digits(rest, at, at == 0 ? 4 : 2)) return false;
  }
  if (rest[4] != '-' || rest[7] != '-' || rest[10] != '_' || rest[13] != '-' || rest[16] != '-') {
    return false;
  }
  out->time = rest.substr(0, kVersionTimeLength);
  out->number = 1;
  // In "2026-12-22_10-15-00-2.SITEA" this starts at 19, on the dash; the number 2 is read, `at`
  // moves to 21, and the machine follows the dot there.
  size_t at = kVersionTimeLength;
  if (at < rest.size() && rest[at] == '-') {
    size_t end = at + 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (!ParseNumber(rest.substr(at + 1, end - at - 1), 1, &out->number)) return false;
    at = end;
  }
  // The machine that kept it, in the names of versions kept since sites
  // share one history: two sites never name two versions alike.
  if (at == rest.size()) return true;
  if (rest[at] != '.') return false;
  out->machine = rest.substr(at + 1);
  return IsTag(out->machine);
}

// `rest` after "<base>." of a name in the history folder.
ParsedName ParseHistoryName(const std::string& name, const std::string& rest) {
  ParsedName p;
  // Asked first because the tag is added to a whole name of another kind, which may itself hold
  // ".~copying".
  if (name.find(kGoneTag) != std::string::npos) {
    p.type = FileType::kGone;
    return p;
  }
  const size_t copying = name.find(kCopyingTag);
  if (copying != std::string::npos) {
    const std::string tail = name.substr(copying + std::string(kCopyingTag).size());
    // With no number after the tag p.number stays 0, unlike the kinds that report 1.
    if (tail.empty() || (tail[0] == '-' && ParseNumber(tail.substr(1), 2, &p.number))) {
      p.type = FileType::kCopying;
      // The form is read from the name before the tag: "<version>.gz.~copying" is a compressed
      // version being written. RemoveCompactionLeftovers in core/history.cc deletes only names
      // with one of these flags set.
      p.compressed = EndsWith(name.substr(0, copying), kCompressedTag);
      p.delta = EndsWith(name.substr(0, copying), kDeltaTag);
    }
    return p;
  }
  if (IsTemporary(name)) return p;
  std::string plain = rest;
  // The ending has to go before the version is parsed: in "2026-12-22_10-15-00.gz", "gz" would
  // otherwise be taken for the machine.
  p.compressed = EndsWith(plain, kCompressedTag);
  p.delta = EndsWith(plain, kDeltaTag);
  if (p.compressed) plain.resize(plain.size() - std::string(kCompressedTag).size());
  if (p.delta) plain.resize(plain.size() - std::string(kDeltaTag).size());
  if (ParseVersionRest(plain, &p)) {
    p.type = FileType::kHistoryVersion;
    return p;
  }
  // A failed ParseVersionRest may have left a time, number or machine, and the flags above may be
  // set; the kinds below start clean.
  p = ParsedName();
  // The tags begin with the dot that ParseFileName cut off.
  const std::string dotted = "." + rest;
  if (NameStartsWith(dotted, kLineageTag)) {
    p.machine = dotted.substr(std::string(kLineageTag).size());
    if (IsTag(p.machine)) p.type = FileType::kLineage;
  } else if (NameStartsWith(dotted, kSaveTag)) {
    const std::string tail = dotted.substr(std::string(kSaveTag).size());
    // The first dot ends the machine, since a tag has none; all after it must read as a version
    // id.
    const size_t dot = tail.find('.');
    if (dot != std::string::npos && ParseVersionId(tail.substr(dot + 1), &p.version)) {
      p.machine = tail.substr(0, dot);
      if (IsTag(p.machine)) p.type = FileType::kSaveFile;
    }
  }
  if (p.type == FileType::kUnknown) p = ParsedName();
  return p;
}

// `dotted` is the name after <base>, starting with '.'.
ParsedName ParseBesideName(const std::string& dotted) {
  ParsedName p;
  const auto after = [&](const char* tag) { return dotted.substr(std::string(tag).size()); };
  // The lock and the merge claim carry nothing after their tag, so the whole rest of the name must
  // match: ".~lockx" is neither.
  if (SameName(dotted, kLockTag)) {
    p.type = FileType::kSaveLock;
  } else if (SameName(dotted, kMergingTag)) {
    p.type = FileType::kMergeClaim;
  } else if (NameStartsWith(dotted, kSavingTag)) {
    if (ParseNumber(after(kSavingTag), 1, &p.number)) p.type = FileType::kSaving;
  } else if (NameStartsWith(dotted, kNewReportTag)) {
    if (ParseNumber(after(kNewReportTag), 1, &p.number)) p.type = FileType::kNewReport;
  } else if (NameStartsWith(dotted, kSessionTag)) {
    const std::string rest = after(kSessionTag);
    // The last dash separates the number: "PC_D0_9F7-2" is machine "PC_D0_9F7", log 2. A removed
    // log's name, "SITEA-2.~gone-12-34", also ends in a number, but what is left before it is no
    // tag, so it goes on to be read as kGone.
    const size_t dash = rest.rfind('-');
    if (dash != std::string::npos && dash > 0 &&
        ParseNumber(rest.substr(dash + 1), 1, &p.number)) {
      p.machine = rest.substr(0, dash);
      if (IsTag(p.machine)) p.type = FileType::kSessionLog;
    }
  } else if (NameStartsWith(dotted, kRecoveredTag)) {
    if (ParseStampAndNumber(after(kRecoveredTag), &p)) p.type = FileType::kRecovered;
  } else if (NameStartsWith(dotted, kRescuedTag)) {
    std::string rest = after(kRescuedTag);
    FileType type = FileType::kRescued;
    for (const auto& [suffix, kind] : {std::pair{kChangesSuffix, FileType::kRescuedChanges},
                                       std::pair{kSessionSuffix, FileType::kRescuedSessionLog}}) {
      // The ending is taken off first, because it follows the number: "20261222-101500-2.changes"
      // leaves "20261222-101500-2". The type is set only if that parses.
      if (EndsWith(rest, suffix)) {
        rest.resize(rest.size() - std::string(suffix).size());
        type = kind;
        break;
      }
    }
    if (ParseStampAndNumber(rest, &p)) p.type = type;
  }
  // Drops the number, machine or time of a kind that failed halfway, and sends ParseFileName on to
  // the history names.
  if (p.type == FileType::kUnknown) p = ParsedName();
  return p;
}

}  // namespace

std::string MachineTag(Env& env) {
  // One tag for one name, so that two machines never share a file: letters
  // and digits of ASCII as they are, every other byte (Cyrillic letters in
  // UTF-8 among them) as '_' and two hex digits.
  const std::string name = env.MachineName();
  // No other name gives a lone "_", as in an escaped byte two hex digits follow it.
  if (name.empty()) return "_";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string tag;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      tag += ch;
    } else {
      // '_' itself is escaped too ("A_B" becomes "A_5FB"), or a name could imitate another's
      // escape.
      tag += '_';
      tag += kHex[c >> 4];
      tag += kHex[c & 15];
    }
  }
  return tag;
}

ParsedName ParseFileName(const std::string& base, const std::string& name) {
  ParsedName p;
  // Comes first because most of these names, such as "BASE (conflicted copy).DAT", do not start
  // with "BASE.DAT." and would be turned away below.
  if (ParseConflictCopy(base, name, &p.time)) {
    p.type = FileType::kConflictCopy;
    return p;
  }
  p.time.clear();
  // The length is checked before the dot is, and at least one character must follow it. The dot
  // keeps "BASE.DATX.~lock" from passing for a file of "BASE.DAT".
  if (!NameStartsWith(name, base) || name.size() <= base.size() + 1 || name[base.size()] != '.') {
    return p;
  }
  const std::string dotted = name.substr(base.size());
  p = ParseBesideName(dotted);
  if (p.type != FileType::kUnknown) return p;
  return ParseHistoryName(name, dotted.substr(1));
}

// "20261222-101500" becomes "2026-12-22_10-15-00". Only the shape is checked, not the calendar;
// KeepVersion and DayOfTimeStamp in core/history.cc test for the empty result.
std::string VersionTimeOf(const std::string& stamp) {
  if (stamp.size() != kStampLength || stamp[8] != '-' || !Digits(stamp, 0, 8) ||
      !Digits(stamp, 9, 6)) {
    return {};
  }
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "_" +
         stamp.substr(9, 2) + "-" + stamp.substr(11, 2) + "-" + stamp.substr(13, 2);
}

bool IsRescuedChangesName(const std::string& name) {
  // The journal's name is unknown, so it is taken to be all before the last tag. The last one
  // counts because a journal may itself be a rescue file, with the tag already in its name.
  const size_t at = name.rfind(kRescuedTag);
  return at != std::string::npos && at > 0 &&
         ParseFileName(name.substr(0, at), name).type == FileType::kRescuedChanges;
}

std::string HistoryDir(const std::string& data) { return data + kHistoryTag; }

std::string SavingPath(const std::string& data, int n) {
  // The number is written even at 1, as ParseBesideName demands one here.
  return data + kSavingTag + std::to_string(n);
}

std::string SaveLockPath(const std::string& data) { return data + kLockTag; }

std::string MergeClaimPath(const std::string& data) { return data + kMergingTag; }

std::string SessionLogPath(const std::string& data, const std::string& machine, int n) {
  return data + kSessionTag + machine + "-" + std::to_string(n);
}

std::string RescuedName(const std::string& base, const std::string& stamp, int n) {
  return NumberedName(base + kRescuedTag + stamp, n);
}

std::string RescuedChangesName(const std::string& base, const std::string& stamp, int n) {
  // The ending goes after the number, the order ParseBesideName undoes.
  return RescuedName(base, stamp, n) + kChangesSuffix;
}

std::string RescuedSessionLogName(const std::string& base, const std::string& stamp, int n) {
  return RescuedName(base, stamp, n) + kSessionSuffix;
}

std::string RecoveredName(const std::string& base, const std::string& stamp, int n) {
  return NumberedName(base + kRecoveredTag + stamp, n);
}

std::string HistoryVersionPath(const std::string& data, const std::string& time, int n,
                               const std::string& machine) {
  // `machine` must be a tag and not empty: a name that ends in the bare dot is refused by
  // ParseVersionRest.
  return JoinPath(HistoryDir(data), NumberedName(BaseName(data) + "." + time, n) + "." + machine);
}

std::string LineagePath(const std::string& data, const std::string& machine) {
  return JoinPath(HistoryDir(data), BaseName(data) + kLineageTag + machine);
}

std::string SaveFilePath(const std::string& data, const std::string& machine,
                         const VersionId& version) {
  return JoinPath(HistoryDir(data), BaseName(data) + kSaveTag + machine + "." + VersionText(version));
}

bool IsCompressedVersionPath(const std::string& path) { return EndsWith(path, kCompressedTag); }

std::string CompressedVersionPath(const std::string& path) { return path + kCompressedTag; }

bool IsDeltaVersionPath(const std::string& path) { return EndsWith(path, kDeltaTag); }

std::string DeltaVersionPath(const std::string& path) { return path + kDeltaTag; }

// Takes off one ending at most. ListHistory uses the result as the key under which the several
// forms of one version meet.
std::string PlainVersionPath(const std::string& path) {
  if (IsCompressedVersionPath(path)) {
    return path.substr(0, path.size() - std::string(kCompressedTag).size());
  }
  if (IsDeltaVersionPath(path)) return path.substr(0, path.size() - std::string(kDeltaTag).size());
  return path;
}

std::string CopyingPath(const std::string& path, int n) {
  return NumberedName(path + kCopyingTag, n);
}

std::string TemporaryBasePath(const std::string& data, int n) {
  // ".base" is neither compressed nor a delta, so a compaction's cleanup passes this file by,
  // while PruneHistory removes it with the other kCopying names.
  return CopyingPath(JoinPath(HistoryDir(data), BaseName(data) + ".base"), n);
}

std::string NewReportPath(const std::string& report, int n) {
  return report + kNewReportTag + std::to_string(n);
}

std::string ChangeListPath(const std::string& table_path) { return table_path + ".changes.txt"; }

std::string GonePath(const std::string& path, uint64_t process, uint64_t n) {
  // Added after the whole name, so the held file stops parsing as its old kind; ParseHistoryName
  // looks for the tag alone and reads neither number.
  return path + kGoneTag + std::to_string(process) + "-" + std::to_string(n);
}

std::vector<std::string> FilesOfType(Env& env, const std::string& dir, const std::string& base,
                                     FileType type) {
  std::vector<std::string> names, paths;
  // An empty `dir` means the current directory for the listing, but the paths returned are still
  // joined to `dir` as given.
  if (!env.List(dir.empty() ? env.CurrentDirectory() : dir, &names).ok()) return paths;
  // The order is by bytes, not by number: "-10" sorts before "-2". A caller that needs the highest
  // number must compare ParsedName::number, as KeepVersion does.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (ParseFileName(base, name).type == type) paths.push_back(JoinPath(dir, name));
  }
  return paths;
}

}  // namespace vardek
