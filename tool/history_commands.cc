// vardek-tool history, restore and merge: the journal's kept versions
// (core/history.h), making one of them the journal again, and the three-way
// merge of a file made outside the exit save (a rescue file, a copy edited by
// hand) into the journal.
#include <algorithm>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/lineage.h"
#include "core/merge.h"
#include "core/record_store.h"
#include "core/user_text.h"
#include "tool/commands.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/text_codec.h"
#include "tool/tool.h"

namespace vardek::tool {
namespace {

// Why a damaged version is neither listed with its records nor restored.
constexpr char kDamagedVersionText[] =
    "её сжатый файл испорчен (обрезан или изменён), записи из него не восстановить";

// Whether two names are one file: the same resolved path or the same identity.
bool NamesOneFile(Env& env, const std::string& a, const std::string& b) {
  if (ResolveDataFile(env, a) == ResolveDataFile(env, b)) return true;
  FileInfo x, y;
  return env.Identify(a, &x).ok() && env.Identify(b, &y).ok() && x.file_index != 0 &&
         x.volume == y.volume && x.file_index == y.file_index;
}

// The failure of a merge's save that went to a rescue file instead.
int FailRescued(Context& ctx, const std::string& journal, const ConsoleSaveUi& ui) {
  return Fail(ctx, "журнал " + journal + " не записан: " + FailureText(ui.why()) + "\n" +
                       kJournalUnchanged + " Объединённые записи сохранены в файл " +
                       ui.rescue_path());
}

// What a version holds: the size of its journal, or why it cannot be had.
struct VersionState {
  uint64_t size = 0;
  Status unread;  // Op::kDamaged for a damaged compressed version
};

// The version `path` opened: a compressed one whose end is not as its header
// claims (cut, or bytes after its end) is read through to tell.
VersionState StateOf(Env& env, const std::string& path) {
  VersionState state;
  JournalReader reader;
  state.unread = reader.Open(env, path);
  state.size = reader.Original().size;
  reader.Close();
  if (state.unread.ok() && !reader.EndLooksWhole()) state.unread = ReadToEnd(env, path);
  return state;
}

// The versions with the state of each; false (and a message) when the
// history cannot be read.
bool ListVersions(Context& ctx, const std::string& journal, std::vector<HistoryVersion>* versions,
                  std::vector<VersionState>* states) {
  const Status s = ListHistory(ctx.env, journal, versions);
  if (!s.ok()) {
    Fail(ctx, "история журнала не прочитана: " + FailureText(s));
    return false;
  }
  states->clear();
  for (const HistoryVersion& v : *versions) states->push_back(StateOf(ctx.env, v.path));
  return true;
}

// A version's line of `history` after its number and time: its records and
// bytes, or what keeps it from being restored.
std::string StateColumns(const VersionState& state) {
  if (state.unread.op() == Status::Op::kDamaged) return "повреждена\t";
  if (!state.unread.ok()) return "не прочитана: " + FailureText(state.unread) + "\t";
  return "записей " + std::to_string(RecordsInLength(state.size)) + "\tбайт " +
         std::to_string(state.size);
}

// The version `which` names: its number in the history list (1 the newest)
// or its file name, with or without the folder. nullptr when none.
const HistoryVersion* PickVersion(const std::vector<HistoryVersion>& versions,
                                  const std::string& which) {
  if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos &&
      which.size() < 6) {
    const size_t n = std::stoul(which);
    return n >= 1 && n <= versions.size() ? &versions[n - 1] : nullptr;
  }
  // A compacted version answers to its name with or without ".gz" or ".delta".
  const auto plain_name = [](const std::string& path) { return BaseName(PlainVersionPath(path)); };
  for (const HistoryVersion& v : versions) {
    if (plain_name(v.path) == plain_name(which)) return &v;
  }
  return nullptr;
}

}  // namespace

std::string AbsolutePath(Env& env, const std::string& path) {
  return InDirectory(env.CurrentDirectory(), path);
}

Status MergeIntoJournal(Context& ctx, const std::string& base, RecordStore& mine,
                        const std::string& journal, MergeResult* merged) {
  ProgressLine merging(ctx.console, "Объединение", static_cast<uint64_t>(mine.RecordCount()));
  merging.Busy();
  return MergeJournals(ctx.env, base, mine, journal, merged);
}

int SaveMergedJournal(Context& ctx, const std::string& journal, RecordStore& result,
                      const FileStamp& journal_stamp, int32_t* saved, std::string* notes,
                      const VersionId* journal_version, const VersionId* merged_version) {
  result.SetDataFileName(journal);
  result.SetLoadedStamp(journal_stamp);
  // Made from the journal as the merge read it: its version, where the file
  // is still that one before and after it is hashed; else nothing known (a
  // merge with what was saved meanwhile then keeps both sides).
  const std::string target = ResolveDataFile(ctx.env, journal);
  const auto unchanged = [&] {
    FileInfo info;
    return journal_stamp.existed && ctx.env.Identify(target, &info).ok() &&
           vardek::SameFile(journal_stamp, info);
  };
  VersionId version;
  const auto read = [&] {
    if (journal_version == nullptr) return JournalVersion(ctx.env, target, &version).ok();
    version = *journal_version;
    return true;
  };
  const bool known = unchanged() && read() && unchanged();
  result.SetMadeFrom(known ? std::vector<VersionId>{version} : std::vector<VersionId>{});
  ConsoleSaveUi ui;
  Status s;
  {
    ProgressLine saving(ctx.console, "Запись журнала", static_cast<uint64_t>(result.RecordCount()));
    saving.Busy();
    s = SaveRecords(ctx.env, result, ui, {}, SaveKind::kImport, nullptr, merged_version);
  }
  if (!s.ok()) {
    return Fail(ctx, "журнал " + journal + " не записан: " + FailureText(s) + "\n" +
                         kJournalUnchanged);
  }
  if (ui.rescued()) return FailRescued(ctx, journal, ui);
  *saved = result.RecordCount();
  *notes = ui.notes();
  return kExitOk;
}

int RunHistory(Context& ctx, const Invocation& inv) {
  const std::string journal = AbsolutePath(ctx.env, inv.operands[0]);
  std::vector<HistoryVersion> versions;
  std::vector<VersionState> states;
  if (!ListVersions(ctx, journal, &versions, &states)) return kExitError;
  if (versions.empty()) {
    ctx.console.Out("В истории журнала " + journal + " нет сохранённых версий (папка " +
                    HistoryDir(ResolveDataFile(ctx.env, journal)) + ").\n");
    return kExitOk;
  }
  std::string out = "Версии журнала " + journal +
                    ", новые первыми (дата и время — когда версию\n"
                    "заменило сохранение; номер или имя — для restore):\n";
  bool damaged = false;
  for (size_t k = 0; k < versions.size(); ++k) {
    out += std::to_string(k + 1) + "\t" + versions[k].time + "\t" + StateColumns(states[k]) + "\t" +
           BaseName(versions[k].path) + "\n";
    damaged = damaged || states[k].unread.op() == Status::Op::kDamaged;
  }
  if (damaged) out += std::string("«повреждена»: ") + kDamagedVersionText + ".\n";
  ctx.console.Out(out);
  return kExitOk;
}

int RunRestore(Context& ctx, const Invocation& inv) {
  const std::string journal = AbsolutePath(ctx.env, inv.operands[0]);
  std::vector<HistoryVersion> versions;
  std::vector<VersionState> states;
  if (!ListVersions(ctx, journal, &versions, &states)) return kExitError;
  const HistoryVersion* v = PickVersion(versions, inv.operands[1]);
  if (v == nullptr) {
    return Fail(ctx, "в истории журнала " + journal + " нет версии «" + inv.operands[1] +
                         "»; список версий: vardek-tool history " + inv.operands[0]);
  }
  const std::string chosen = v->path;
  const VersionState& state = states[v - versions.data()];
  if (state.unread.op() == Status::Op::kDamaged) {
    return Fail(ctx, "версия " + chosen + " повреждена: " + kDamagedVersionText + ".\nЖурнал " +
                         journal + " остался прежним.");
  }
  Status kept;
  Status s;
  {
    ProgressLine restoring(ctx.console, "Восстановление", RecordsInLength(state.size));
    restoring.Busy();
    s = RestoreVersion(ctx.env, journal, chosen, &kept);
  }
  if (!s.ok()) {
    return Fail(ctx, "версия не восстановлена в журнал " + journal + ": " + FailureText(s) +
                         "\n" + kJournalUnchanged);
  }
  std::string out = "Журнал " + journal + " восстановлен из версии " + chosen + ".\n";
  if (kept.ok()) {
    out += "Журнал, каким он был до этого, сохранён в истории (vardek-tool history).\n";
  } else {
    out += "Журнал, каким он был до этого, не сохранён в истории: " + FailureText(kept) + "\n";
  }
  ctx.console.Out(out);
  return kExitOk;
}

namespace {

// Whole records of the file `path`, 0 when it cannot be told: the size of a
// progress line.
uint64_t RecordsOf(Env& env, const std::string& path) {
  FileInfo info;
  return env.Stat(path, &info).ok() ? RecordsInLength(info.size) : 0;
}

// What to do about a merge that would have removed much of the journal: the
// command again, with kAllowRemoval, its operands as they were given.
std::string AllowRemovalHint(const Invocation& inv) {
  std::string command = std::string("vardek-tool merge ") + kAllowRemoval;
  for (const std::string& operand : inv.operands) {
    command += operand.find(' ') == std::string::npos ? " " + operand : " \"" + operand + "\"";
  }
  return std::string(kJournalUnchanged) +
         " Если эти записи и правда удалены, объедините, удалив их: " + command + ".";
}

// `merge JOURNAL`: the conflict copies of a sync engine beside it.
int MergeConflictCopiesOf(Context& ctx, const Invocation& inv, const std::string& journal) {
  ConsoleSaveUi ui(inv.Has(kAllowRemoval));
  std::vector<ConflictMerge> merges;
  {
    ProgressLine merging(ctx.console, "Объединение копий", RecordsOf(ctx.env, journal));
    merging.Busy();
    merges = MergeConflictCopies(ctx.env, journal, ui);
  }
  if (merges.empty()) {
    ctx.console.Out("Рядом с журналом " + journal +
                    " нет копий, сохранённых программой синхронизации при одновременных "
                    "изменениях.\n" +
                    kJournalUnchanged + "\n");
    return kExitOk;
  }
  std::string text =
      ConflictMergesText(journal, merges, "\n", FailureText, Utf8From1251, SIZE_MAX) + ui.notes();
  const bool all =
      std::all_of(merges.begin(), merges.end(), [](const ConflictMerge& m) { return m.done(); });
  if (all) {
    ctx.console.Out(text);
    return kExitOk;
  }
  if (std::any_of(merges.begin(), merges.end(),
                  [](const ConflictMerge& m) {
                    return m.merge.outcome == FileMerge::Outcome::kRemovalRefused;
                  })) {
    text += AllowRemovalHint(inv) + "\n";
  }
  return Fail(ctx, text);
}

}  // namespace

namespace {

// What `vardek-tool merge JOURNAL FILE` says of a merge that did not fail.
int ReportFileMerge(Context& ctx, const Invocation& inv, const std::string& journal,
                    const std::string& other, const FileMerge& merge, const ConsoleSaveUi& ui) {
  using Outcome = FileMerge::Outcome;
  switch (merge.outcome) {
    case Outcome::kNotAJournal:
      return Fail(ctx, "файл " + other + " не объединён с журналом " + journal + ": это не " +
                           (merge.changes ? "файл изменений журнала" : "версия этого журнала") +
                           " — " + FileFaultText(merge.check) + ", файл оставлен как есть.\n" +
                           kJournalUnchanged);
    case Outcome::kRemovalRefused:
      return Fail(ctx, MassRemovalText("при объединении с файлом " + other, journal,
                                       merge.counts.removed, merge.journal_records) +
                           ".\n" + kMassRemovalWhy + "\n" + AllowRemovalHint(inv));
    case Outcome::kHeld:
    case Outcome::kNothingChanged:
      ctx.console.Out("В файле " + other + " нет изменений, которых не было бы в журнале " +
                      journal + (merge.base.empty() ? "" : " (от версии " + merge.base + ")") +
                      ".\n" + kJournalUnchanged + "\n");
      return kExitOk;
    case Outcome::kRescued:
      return FailRescued(ctx, journal, ui);
    case Outcome::kFailed:  // told by the merge's Status before
    case Outcome::kLink:    // of a conflict copy only (MergeConflictCopies)
    case Outcome::kNotPlainFile:
      return Fail(ctx, "не объединено с журналом " + journal + ".\n" + kJournalUnchanged);
    case Outcome::kMerged:
      break;
  }
  std::string out = "Изменения файла " + other + " объединены с журналом " + journal +
                    " и сохранены в нём:\n" + MergeCountsText(merge.counts, "\n", Utf8From1251) +
                    "\n";
  if (merge.changes) {
    out += ChangesMergedText(merge.counts) + ".\n";
  } else {
    out += merge.counts.kept_both != KeptBoth::kNo
               ? KeptBothText(merge.counts) + ".\n"
               : "Объединение сделано от версии журнала:\n" + merge.base + "\n";
  }
  ctx.console.Out(out + ui.notes());
  return kExitOk;
}

}  // namespace

int RunMerge(Context& ctx, const Invocation& inv) {
  const std::string journal = AbsolutePath(ctx.env, inv.operands[0]);
  if (inv.operands.size() == 1) return MergeConflictCopiesOf(ctx, inv, journal);
  const std::string other = AbsolutePath(ctx.env, inv.operands[1]);
  if (NamesOneFile(ctx.env, journal, other)) {
    return Fail(ctx, "журнал и файл для объединения — один и тот же файл " + journal);
  }
  const std::string given = inv.Has("--base") ? AbsolutePath(ctx.env, inv.options.at("--base")) : "";
  ConsoleSaveUi ui(inv.Has(kAllowRemoval));
  FileMerge merge;
  Status s;
  {
    ProgressLine merging(ctx.console, "Объединение", RecordsOf(ctx.env, other));
    merging.Busy();
    s = MergeFileIntoJournal(ctx.env, journal, other, given, ui, &merge);
  }
  if (!s.ok()) {
    return Fail(ctx, "не объединено с журналом " + journal + ": " + FailureText(s) + "\n" +
                         kJournalUnchanged);
  }
  return ReportFileMerge(ctx, inv, journal, other, merge, ui);
}

}  // namespace vardek::tool
