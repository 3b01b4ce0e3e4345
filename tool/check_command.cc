// vardek-tool check: is the file a sound journal? Reads only.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tool/commands.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/text_codec.h"
#include "tool/tool.h"

namespace vardek::tool {
namespace {

constexpr size_t kRecordsPerBlock = 1024;
// Findings of one kind listed one by one; beyond this they are counted.
constexpr size_t kListedPerKind = 100;

// Findings of one kind, listed up to kListedPerKind and counted beyond.
class FindingList {
 public:
  explicit FindingList(std::string more) : more_(std::move(more)) {}
  void Add(std::string line) {
    if (lines_.size() < kListedPerKind) {
      lines_.push_back(std::move(line));
    } else {
      ++unlisted_;
    }
  }
  size_t count() const { return lines_.size() + unlisted_; }
  void AppendTo(std::string& out) const {
    for (const std::string& l : lines_) out += l + "\n";
    if (unlisted_ > 0) out += "… и ещё " + std::to_string(unlisted_) + " " + more_ + "\n";
  }

 private:
  std::string more_;
  std::vector<std::string> lines_;
  uint64_t unlisted_ = 0;
};

// What is wrong inside field f of record n: zero bytes, then other control
// characters (IsStrayControl).
void CheckField(const RepairRecord& r, uint64_t n, Field f, FindingList* zeros,
                FindingList* controls) {
  const std::string_view b = FieldBytes(r, f);
  bool zero = false;
  std::string seen;  // codes of control characters found, once each
  for (size_t i = 0; i < b.size(); ++i) {
    if (!IsStrayControl(b, i, f)) continue;
    const char c = b[i];
    if (c == 0) {
      zero = true;
    } else if (seen.find(c) == std::string::npos) {
      seen += c;
    }
  }
  const std::string where = "запись " + std::to_string(n) + ", поле «" + FieldName(f) + "»: ";
  if (zero) zeros->Add(where + "нулевые байты");
  if (!seen.empty()) {
    controls->Add(where + "управляющие символы " + ByteCodes(seen));
  }
}

struct HashedRecord {
  uint64_t hash;
  uint64_t number;
  bool operator<(const HashedRecord& o) const {
    return hash != o.hash ? hash < o.hash : number < o.number;
  }
};

// What check finds, by kind, and the hash of each record for the duplicates.
struct Findings {
  FindingList zeros{"полей с нулевыми байтами"};
  FindingList controls{"полей с управляющими символами"};
  FindingList order{"нарушений порядка"};
  FindingList duplicates{"групп одинаковых записей"};
  std::vector<HashedRecord> hashed;
};

// The findings of record n, `previous` the one before it.
void CheckRecord(const RepairRecord& r, const RepairRecord& previous, uint64_t n, Findings* found) {
  for (const Field f : kFields) CheckField(r, n, f, &found->zeros, &found->controls);
  if (n > 1 && std::memcmp(previous.data(), r.data(), kKeySize) > 0) {
    found->order.Add("записи " + std::to_string(n - 1) + " и " + std::to_string(n) +
                     " не в порядке сохранения (устройство и признак записи " + std::to_string(n) +
                     " должны идти раньше)");
  }
  found->hashed.push_back({RecordHash(r), n});
}

// Every record of `journal` checked, front to back.
Status ScanRecords(Context& ctx, JournalReader& journal, Findings* found) {
  found->hashed.reserve(static_cast<size_t>(journal.RecordCount()));
  ProgressLine progress(ctx.console, "Проверка", journal.RecordCount());
  std::vector<RepairRecord> block;
  RepairRecord previous;
  for (uint64_t n = 0;;) {
    Status s = journal.Next(kRecordsPerBlock, &block);
    if (!s.ok() || block.empty()) return s;
    for (const RepairRecord& r : block) {
      CheckRecord(r, previous, ++n, found);
      previous = r;
    }
    progress.Update(n);
  }
}

// Records whose hash another record shares, as their numbers ascending, each
// with the index of its group of equal hashes.
std::vector<std::pair<uint64_t, size_t>> SharedHashes(std::vector<HashedRecord> hashed,
                                                      size_t* group_count) {
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::pair<uint64_t, size_t>> shared;
  *group_count = 0;
  for (size_t i = 0; i < hashed.size();) {
    size_t j = i + 1;
    while (j < hashed.size() && hashed[j].hash == hashed[i].hash) ++j;
    if (j - i > 1) {
      for (size_t k = i; k < j; ++k) shared.push_back({hashed[k].number, *group_count});
      ++*group_count;
    }
    i = j;
  }
  std::sort(shared.begin(), shared.end());
  return shared;
}

// Groups of identical records of the journal `path`, each as its ascending
// record numbers, the groups by their first record. Equal hashes are told
// apart by the bytes, read again front to back (a compressed journal has no
// other way); the journal must still be the file `first` shows.
Status Duplicates(Env& env, const std::string& path, const FileInfo& first,
                  std::vector<HashedRecord> hashed, std::vector<std::vector<uint64_t>>* groups) {
  size_t group_count = 0;
  const auto shared = SharedHashes(std::move(hashed), &group_count);
  if (shared.empty()) return Status::OK();
  JournalReader journal;
  Status s = journal.Open(env, path);
  if (!s.ok()) return s;
  const FileInfo& now = journal.Original();
  if (now.size != first.size || now.modified != first.modified || now.volume != first.volume ||
      now.file_index != first.file_index) {
    return Status::Error(Status::Op::kChanged, 0, path);
  }
  // For each group, its records that differ, each with the numbers holding it.
  struct Distinct {
    RepairRecord record;
    std::vector<uint64_t> numbers;
  };
  std::vector<std::vector<Distinct>> distinct(group_count);
  RepairRecord r;
  for (const auto& [number, group] : shared) {
    s = journal.ReadRecord(number, &r);
    if (!s.ok()) return s;
    std::vector<Distinct>& seen = distinct[group];
    auto same =
        std::find_if(seen.begin(), seen.end(), [&r](const Distinct& d) { return d.record == r; });
    if (same == seen.end()) same = seen.insert(seen.end(), Distinct{r, {}});
    same->numbers.push_back(number);
  }
  s = journal.Close();
  for (auto& group : distinct) {
    for (Distinct& d : group) {
      if (d.numbers.size() > 1) groups->push_back(std::move(d.numbers));
    }
  }
  std::sort(groups->begin(), groups->end());
  return s;
}

// The lines check prints for `journal`, named `path`; *count the findings.
std::string Report(const std::string& path, const JournalReader& journal, const Findings& found,
                   size_t* count) {
  std::string out;
  *count = 0;
  if (journal.TrailingBytes() > 0) {
    out += "после записи " + std::to_string(journal.RecordCount()) + " (последней целой) ещё " +
           std::to_string(journal.TrailingBytes()) + " байт: неполная запись\n";
    ++*count;
  }
  for (const FindingList* list : {&found.zeros, &found.controls, &found.order, &found.duplicates}) {
    list->AppendTo(out);
    *count += list->count();
  }
  out += path + ": записей " + std::to_string(journal.RecordCount()) + ", ";
  out += *count == 0 ? "журнал в порядке\n" : "замечаний " + std::to_string(*count) + "\n";
  return out;
}

}  // namespace

int RunCheck(Context& ctx, const Invocation& inv) {
  const std::string& path = inv.operands[0];
  const auto unread = [&](const Status& s) {
    return Fail(ctx, "журнал не прочитан: " + FailureText(s));
  };
  JournalReader journal;
  Status s = journal.Open(ctx.env, path);
  if (!s.ok()) return unread(s);
  Findings found;
  s = ScanRecords(ctx, journal, &found);
  const Status closed = journal.Close();
  if (s.ok()) s = closed;
  if (!s.ok()) return unread(s);
  std::vector<std::vector<uint64_t>> groups;
  s = Duplicates(ctx.env, path, journal.Original(), std::move(found.hashed), &groups);
  if (!s.ok()) return unread(s);
  for (const auto& g : groups) {
    std::string line = "одинаковые записи:";
    for (size_t k = 0; k < g.size(); ++k) line += (k ? ", " : " ") + std::to_string(g[k]);
    found.duplicates.Add(line);
  }
  size_t count = 0;
  ctx.console.Out(Report(path, journal, found, &count));
  return count == 0 ? kExitOk : kExitFindings;
}

}  // namespace vardek::tool
