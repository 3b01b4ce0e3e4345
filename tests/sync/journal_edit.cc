// One session of changes to a journal, saved by the exit save as the program
// saves them (load with its stamp, change, SaveRecords): a site's work in
// the sync test, without a window.
//
//   journal_edit JOURNAL OP...
//     add:DEVICE        a new record
//     edit:OLD=NEW      the record whose device is OLD gets device NEW
//     delete:DEVICE     the record whose device is DEVICE is removed
// Exit code 0 when the journal holds the changes; 2 on a bad argument or a
// failed save; 3 when the save went to a rescue file.
#include <cstdio>
#include <string>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/record.h"
#include "core/record_store.h"

namespace vardek {
namespace {

class NoAnswers : public SaveUi {
 public:
  bool AskRetrySave(const Status&) override { return false; }
  void ReportRescued(const std::string&, const std::string& rescue, const Status&) override {
    std::fprintf(stderr, "rescued to %s\n", rescue.c_str());
    rescued = true;
  }
  bool AskRetryAfterRescueFailed(const Status&, const Status&) override { return false; }
  void ReportMerged(const std::string&, const std::string&, const MergeCounts&) override {}
  void ReportHistoryNotKept(const std::string&, const std::string&, const Status&) override {}
  bool rescued = false;
};

int32_t Find(const RecordStore& store, const std::string& device) {
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    if (FieldText(store.Record(i), Field::kDevice) == device) return i;
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: journal_edit JOURNAL OP...\n");
    return 2;
  }
  Env& env = *Env::Default();
  RecordStore store;
  FileInfo info;
  if (!env.Stat(argv[1], &info).ok()) {
    store.SetDataFileName(argv[1]);  // the first save creates it
  } else if (!store.LoadFile(env, argv[1]).ok()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  for (int k = 2; k < argc; ++k) {
    const std::string op = argv[k];
    const size_t colon = op.find(':');
    const std::string verb = op.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : op.substr(colon + 1);
    if (verb == "add") {
      if (!store.AppendRecord().ok()) return 2;
      store.UpdateRecord(store.RecordCount(), arg, "не включается", "Иванов", "");
    } else if (verb == "edit" && arg.find('=') != std::string::npos) {
      const int32_t i = Find(store, arg.substr(0, arg.find('=')));
      if (i == 0) return 2;
      const RepairRecord& r = store.Record(i);
      store.UpdateRecord(i, arg.substr(arg.find('=') + 1), FieldText(r, Field::kSymptom),
                         FieldText(r, Field::kTechnician), FieldText(r, Field::kDiagnosis));
    } else if (verb == "delete") {
      const int32_t i = Find(store, arg);
      if (i == 0) return 2;
      store.DeleteRecord(i);
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
  }
  NoAnswers ui;
  if (!SaveRecords(env, store, ui).ok()) return 2;
  return ui.rescued ? 3 : 0;
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) { return vardek::Run(argc, argv); }
