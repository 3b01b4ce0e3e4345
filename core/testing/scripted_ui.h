// A ProgramUi whose user answers from a script and whose messages are kept.
#ifndef VARDEK_CORE_TESTING_SCRIPTED_UI_H_
#define VARDEK_CORE_TESTING_SCRIPTED_UI_H_

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/program.h"

namespace vardek::testing {

class ScriptedUi : public ProgramUi {
 public:
  // The fault Envs of the tests count calls from one thread.
  bool CompactHistoryMeanwhile() const override { return false; }
  struct Rescued {
    std::string data;
    std::string rescue;
    Status why;
  };

  // Answers, taken from the front; an empty script answers false (Cancel).
  std::deque<bool> retry_answers;
  std::deque<bool> retry_after_rescue_failed_answers;
  std::deque<bool> mass_removal_answers;
  // What the user does in the main window; the session's log is `session_log`
  // meanwhile.
  std::function<void(RecordStore&)> main_window;
  SessionLog* session_log = nullptr;

  std::vector<Status> open_failures;
  std::vector<std::string> open_failure_names;
  int out_of_memory_reports = 0;
  std::vector<std::pair<std::string, std::string>> recovered;
  int main_window_runs = 0;
  std::vector<Status> retry_asked;
  std::vector<Rescued> rescued;
  std::vector<std::pair<Status, Status>> rescue_failed;
  struct Merged {
    std::string data;
    std::string base_version;
    MergeCounts counts;
  };
  std::vector<Merged> merged;
  std::vector<Status> history_not_kept;
  std::vector<SessionRecovery> sessions_recovered;
  std::vector<std::vector<ConflictMerge>> conflict_merges;
  struct MassRemoval {
    std::string data;
    std::string file;
    int64_t removed;
    int64_t records;
  };
  std::vector<MassRemoval> mass_removal_asked;

  void ReportOpenFailure(const Status& failure, const std::string& name) override {
    open_failures.push_back(failure);
    open_failure_names.push_back(name);
  }
  void ReportOutOfMemory(const std::string&) override { ++out_of_memory_reports; }
  void ReportRecoveredFiles(
      const std::vector<std::pair<std::string, std::string>>& moved) override {
    recovered.insert(recovered.end(), moved.begin(), moved.end());
  }
  void ReportSessionsRecovered(const std::vector<SessionRecovery>& r) override {
    sessions_recovered.insert(sessions_recovered.end(), r.begin(), r.end());
  }
  void ReportConflictCopiesMerged(const std::string&,
                                  const std::vector<ConflictMerge>& merges) override {
    conflict_merges.push_back(merges);
  }
  void RunMainWindow(RecordStore& store, SessionLog& log) override {
    ++main_window_runs;
    session_log = &log;
    if (main_window) main_window(store);
    session_log = nullptr;
  }
  bool AskRetrySave(const Status& failure) override {
    retry_asked.push_back(failure);
    return Pop(retry_answers);
  }
  void ReportRescued(const std::string& data, const std::string& rescue,
                     const Status& why) override {
    rescued.push_back({data, rescue, why});
  }
  bool AskRetryAfterRescueFailed(const Status& save, const Status& rescue) override {
    rescue_failed.emplace_back(save, rescue);
    return Pop(retry_after_rescue_failed_answers);
  }
  void ReportMerged(const std::string& data, const std::string& base_version,
                    const MergeCounts& counts) override {
    merged.push_back({data, base_version, counts});
  }
  void ReportHistoryNotKept(const std::string&, const std::string&, const Status& why) override {
    history_not_kept.push_back(why);
  }
  bool AskMassRemoval(const std::string& data, const std::string& file, int64_t removed,
                      int64_t records) override {
    mass_removal_asked.push_back({data, file, removed, records});
    return Pop(mass_removal_answers);
  }

 private:
  static bool Pop(std::deque<bool>& q) {
    if (q.empty()) return false;
    const bool b = q.front();
    q.pop_front();
    return b;
  }
};

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_SCRIPTED_UI_H_
