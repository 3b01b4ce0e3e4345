// Realistic repair journals for benchmarks: Windows-1251 Cyrillic device names
// and symptoms, technicians' surnames, diagnoses of several CR LF lines.
// The same seed gives the same journal.
#ifndef VARDEK_BENCH_JOURNAL_GEN_H_
#define VARDEK_BENCH_JOURNAL_GEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace vardek::bench {

std::vector<RepairRecord> MakeJournal(int n, uint32_t seed);

// Writes `records` one after another (a data file), then `tail` extra bytes.
// Returns false when the file cannot be written.
bool WriteJournalFile(const std::string& path, const std::vector<RepairRecord>& records,
                      size_t tail = 0);

// UTF-8 text with Russian letters to Windows-1251 bytes (letters, Ё ё, №, ASCII).
std::string To1251(std::string_view utf8);

}  // namespace vardek::bench

#endif  // VARDEK_BENCH_JOURNAL_GEN_H_
