// Realistic repair journals for benchmarks: Windows-1251 Cyrillic device names
// and symptoms, technicians' surnames, diagnoses of several CR LF lines.
// The same seed gives the same journal.
#ifndef VARDEK_BENCH_JOURNAL_GEN_H_
#define VARDEK_BENCH_JOURNAL_GEN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace vardek::bench {

std::vector<RepairRecord> MakeJournal(int n, uint32_t seed);

// Changes record `index` (0-based) of a journal before it is written.
using RecordEdit = std::function<void(int index, RepairRecord& record)>;

// Writes a data file of `n` generated records, made a few thousand at a time
// so that a journal of any size takes little memory to write: the same n and
// seed give the same file, and a smaller n gives its beginning. Returns false
// when the file cannot be written.
bool WriteJournalFile(const std::string& path, int n, uint32_t seed,
                      const RecordEdit& edit = nullptr);

// UTF-8 text with Russian letters to Windows-1251 bytes (letters, Ё ё, №, ASCII).
std::string To1251(std::string_view utf8);

}  // namespace vardek::bench

#endif  // VARDEK_BENCH_JOURNAL_GEN_H_
