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

// Groups of identical records, each as its ascending record numbers, the
// groups by their first record.
Status Duplicates(JournalReader& journal, std::vector<HashedRecord> hashed,
                  std::vector<std::vector<uint64_t>>* groups) {
  std::sort(hashed.begin(), hashed.end());
  RepairRecord a, b;
  for (size_t i = 0; i < hashed.size();) {
    size_t j = i + 1;
    while (j < hashed.size() && hashed[j].hash == hashed[i].hash) ++j;
    // Equal hashes: compare the bytes, each against the first still unmatched.
    std::vector<uint64_t> left;
    for (size_t k = i; k < j; ++k) left.push_back(hashed[k].number);
    while (left.size() > 1) {
      Status s = journal.ReadRecord(left[0], &a);
      if (!s.ok()) return s;
      std::vector<uint64_t> same{left[0]}, rest;
      for (size_t k = 1; k < left.size(); ++k) {
        s = journal.ReadRecord(left[k], &b);
        if (!s.ok()) return s;
        (a == b ? same : rest).push_back(left[k]);
      }
      if (same.size() > 1) groups->push_back(std::move(same));
      left = std::move(rest);
    }
    i = j;
  }
  std::sort(groups->begin(), groups->end());
  return Status::OK();
}

}  // namespace

int RunCheck(Context& ctx, const Invocation& inv) {
  const std::string& path = inv.operands[0];
  JournalReader journal;
  Status s = journal.Open(ctx.env, path);
  if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));

  FindingList zeros("полей с нулевыми байтами");
  FindingList controls("полей с управляющими символами");
  FindingList order("нарушений порядка");
  FindingList duplicates("групп одинаковых записей");
  std::vector<HashedRecord> hashed;
  hashed.reserve(static_cast<size_t>(journal.RecordCount()));
  {
    ProgressLine progress(ctx.console, "Проверка", journal.RecordCount());
    std::vector<RepairRecord> block;
    RepairRecord previous;
    uint64_t n = 0;
    for (;;) {
      s = journal.Next(kRecordsPerBlock, &block);
      if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
      if (block.empty()) break;
      for (const RepairRecord& r : block) {
        ++n;
        for (const Field f : kFields) CheckField(r, n, f, &zeros, &controls);
        if (n > 1 && std::memcmp(previous.data(), r.data(), kKeySize) > 0) {
          order.Add("записи " + std::to_string(n - 1) + " и " + std::to_string(n) +
                    " не в порядке сохранения (устройство и признак записи " +
                    std::to_string(n) + " должны идти раньше)");
        }
        previous = r;
        hashed.push_back({RecordHash(r), n});
      }
      progress.Update(n);
    }
  }
  std::vector<std::vector<uint64_t>> groups;
  s = Duplicates(journal, std::move(hashed), &groups);
  if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
  for (const auto& g : groups) {
    std::string line = "одинаковые записи:";
    for (size_t k = 0; k < g.size(); ++k) line += (k ? ", " : " ") + std::to_string(g[k]);
    duplicates.Add(line);
  }
  journal.Close();

  std::string out;
  size_t findings = 0;
  if (journal.TrailingBytes() > 0) {
    out += "после записи " + std::to_string(journal.RecordCount()) + " (последней целой) ещё " +
           std::to_string(journal.TrailingBytes()) + " байт: неполная запись\n";
    ++findings;
  }
  for (const FindingList* list : {&zeros, &controls, &order, &duplicates}) {
    list->AppendTo(out);
    findings += list->count();
  }
  out += path + ": записей " + std::to_string(journal.RecordCount()) + ", ";
  out += findings == 0 ? "журнал в порядке\n" : "замечаний " + std::to_string(findings) + "\n";
  ctx.console.Out(out);
  return findings == 0 ? kExitOk : kExitFindings;
}

}  // namespace vardek::tool
