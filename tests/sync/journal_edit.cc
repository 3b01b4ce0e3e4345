// One run of the program at a site of the sync tests, without its window: the
// whole sequence of RunProgram on BASE.DAT of the current directory (recovery,
// session logs, the merge of conflict copies at start, the load, the
// session's log, the exit save, the merge of copies that arrived meanwhile),
// with the changes below committed as the window commits them.
//
//   journal_edit OP...
//     add:D<TAB>S<TAB>T<TAB>G          a new record: device, symptom, surname
//                                      (the technician), diagnosis
//     edit:DEVICE=D<TAB>S<TAB>T<TAB>G  the record whose device is DEVICE gets
//                                      these four texts
//     delete:DEVICE                    the record whose device is DEVICE goes
// Texts are bytes as the journal stores them (Windows-1251). With no OP the
// program only starts and ends: what it merges at start is all it saves.
// Every merge, recovery and rescue the program tells its user is printed.
// Exit code 0 when the session ran and its changes were saved; 2 on a bad
// argument, a record not found (nothing is changed then), or a journal that
// does not load; 3 when a save went to a rescue file.
#include <cstdio>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/program.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/session_log.h"
#include "core/user_text.h"

namespace vardek {
namespace {

constexpr char kFieldSeparator = '\t';

struct Op {
  Change kind;
  std::string device;              // the record changed (edit, delete)
  std::vector<std::string> texts;  // device, symptom, surname, diagnosis (add, edit)
};

bool ParseTexts(const std::string& s, std::vector<std::string>* texts) {
  texts->clear();
  size_t from = 0;
  for (;;) {
    const size_t tab = s.find(kFieldSeparator, from);
    texts->push_back(s.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  return texts->size() == kFieldCount;
}

bool ParseOp(const std::string& arg, Op* op) {
  const size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  const std::string verb = arg.substr(0, colon);
  const std::string rest = arg.substr(colon + 1);
  if (verb == "add") {
    op->kind = Change::kAdded;
    return ParseTexts(rest, &op->texts);
  }
  if (verb == "edit") {
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) return false;
    op->kind = Change::kChanged;
    op->device = rest.substr(0, eq);
    return ParseTexts(rest.substr(eq + 1), &op->texts);
  }
  if (verb == "delete") {
    op->kind = Change::kDeleted;
    op->device = rest;
    return true;
  }
  return false;
}

// Why a merge removed nothing, where it kept both sides: the records the
// test's model then finds beyond it are the ones it brought back.
void PrintKeptBoth(const MergeCounts& counts) {
  if (counts.kept_both != KeptBoth::kNo) {
    std::printf("  kept both: %s\n", KeptBothText(counts).c_str());
  }
}

int32_t Find(const RecordStore& store, const std::string& device) {
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    if (FieldText(store.Record(i), Field::kDevice) == device) return i;
  }
  return 0;
}

class SiteProgram : public ProgramUi {
 public:
  explicit SiteProgram(std::vector<Op> ops) : ops_(std::move(ops)) {}
  int exit_code() const { return exit_code_; }

  void ReportOpenFailure(const Status& failure, const std::string& data_file) override {
    std::printf("cannot open %s: %s\n", data_file.c_str(), failure.ToString().c_str());
    Fail(2);
  }
  void ReportOutOfMemory(const std::string& data_file) override {
    std::printf("%s does not fit in memory\n", data_file.c_str());
    Fail(2);
  }
  void ReportRecoveredFiles(const std::vector<std::pair<std::string, std::string>>& moved) override {
    for (const auto& [from, to] : moved) std::printf("recovered %s as %s\n", from.c_str(), to.c_str());
  }
  void ReportSessionsRecovered(const std::vector<SessionRecovery>& recovered) override {
    for (const SessionRecovery& r : recovered) {
      std::printf("session log %s: %lld changes back%s%s\n", r.log_path.c_str(),
                  static_cast<long long>(r.changes), r.rescue_path.empty() ? "" : ", rescued to ",
                  r.rescue_path.c_str());
      if (r.outcome != SessionOutcome::kApplied) Fail(3);
    }
  }
  void ReportConflictCopiesMerged(const std::string&,
                                  const std::vector<ConflictMerge>& merges) override {
    for (const ConflictMerge& m : merges) {
      std::printf("%s %s: %s, from %s, added %lld removed %lld both %lld%s\n",
                  m.saved ? "save file" : "conflict copy", m.merge.file.c_str(),
                  m.status.ok() ? "merged" : m.status.ToString().c_str(),
                  m.merge.outcome == FileMerge::Outcome::kHeld ? "(already held)"
                  : m.merge.base.empty() ? "no base"
                                         : m.merge.base.c_str(),
                  static_cast<long long>(m.merge.counts.added),
                  static_cast<long long>(m.merge.counts.removed),
                  static_cast<long long>(m.merge.counts.both),
                  m.removed ? ", removed" : ", left");
      PrintKeptBoth(m.merge.counts);
    }
  }
  void RunMainWindow(RecordStore& store, SessionLog& log) override {
    // A record not there is the test's finding: the session then changes nothing.
    for (const Op& op : ops_) {
      if (op.kind != Change::kAdded && Find(store, op.device) == 0) {
        std::printf("no record with device %s\n", op.device.c_str());
        Fail(2);
        return;
      }
    }
    for (const Op& op : ops_) {
      int32_t i = op.kind == Change::kAdded ? 0 : Find(store, op.device);
      if (op.kind == Change::kDeleted) {
        const RepairRecord deleted = store.Record(i);
        store.DeleteRecord(i);
        log.Append(Change::kDeleted, i, deleted);
        continue;
      }
      if (op.kind == Change::kAdded) {
        if (!store.AppendRecord().ok()) {
          Fail(2);
          return;
        }
        i = store.RecordCount();
      }
      store.UpdateRecord(i, op.texts[0], op.texts[1], op.texts[2], op.texts[3]);
      log.Append(op.kind, i, store.Record(i));
    }
  }

  bool AskRetrySave(const Status& failure) override {
    std::printf("save failed: %s\n", failure.ToString().c_str());
    return false;
  }
  void ReportRescued(const std::string&, const std::string& rescue, const Status& why) override {
    std::printf("rescued to %s: %s\n", rescue.c_str(), why.ToString().c_str());
    Fail(3);
  }
  bool AskRetryAfterRescueFailed(const Status&, const Status&) override {
    Fail(2);
    return false;
  }
  void ReportMerged(const std::string&, const std::string& base, const MergeCounts& c) override {
    std::printf("exit save merged from %s: added %lld removed %lld both %lld\n",
                base.empty() ? "no base" : base.c_str(), static_cast<long long>(c.added),
                static_cast<long long>(c.removed), static_cast<long long>(c.both));
    PrintKeptBoth(c);
  }
  void ReportHistoryNotKept(const std::string&, const std::string& dir, const Status& why) override {
    std::printf("history not kept in %s: %s\n", dir.c_str(), why.ToString().c_str());
  }

 private:
  void Fail(int code) {
    if (exit_code_ == 0) exit_code_ = code;
  }

  std::vector<Op> ops_;
  int exit_code_ = 0;
};

int Run(int argc, char** argv) {
  std::vector<Op> ops;
  for (int k = 1; k < argc; ++k) {
    Op op;
    if (!ParseOp(argv[k], &op)) {
      std::fprintf(stderr, "usage: journal_edit [add:D\\tS\\tT\\tG | edit:DEVICE=D\\tS\\tT\\tG | "
                           "delete:DEVICE]...\nbad operation: %s\n", argv[k]);
      return 2;
    }
    ops.push_back(std::move(op));
  }
  SiteProgram program(std::move(ops));
  RunProgram(*Env::Default(), program);
  std::fflush(stdout);
  return program.exit_code();
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) { return vardek::Run(argc, argv); }
