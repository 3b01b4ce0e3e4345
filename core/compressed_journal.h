// The compressed form of a journal, in which the history keeps its older
// versions (core/history.h): a gzip file (RFC 1952) whose header carries, in
// an extra field "Vi", the size of the journal it holds and its version
// (core/version_id.h: records, sum), each as 8 bytes, least significant first,
// then 8 zero bytes. Nothing in it depends on the site or the file's times,
// so a version compresses to the same bytes at every site and a sync engine
// carrying the history never finds two different files under one name. Older
// versions carry "Vk": size, last-write time, volume and file index; they are
// still read. A gzip tool unpacks either to the journal byte for byte.
//
// Written by the history's compaction; read only through JournalReader
// (core/journal_reader.h), which tells this form from a plain journal by its
// first bytes.
#ifndef VARDEK_CORE_COMPRESSED_JOURNAL_H_
#define VARDEK_CORE_COMPRESSED_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/env.h"
#include "core/journal_reader.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

inline constexpr size_t kCompressedHeaderBytes = 10 + 2 + 4 + 32;

// Whether `head`, the first bytes of a file, begin as a compressed journal's
// header does (the gzip magic, an extra field of this form's length and
// name): no plain journal starts so, its first record being text.
bool LooksCompressed(std::span<const uint8_t> head);

// The header of a compressed journal of `size` bytes whose records are the
// version `version`, kCompressedHeaderBytes of them into `header`.
void CompressedHeader(uint64_t size, const VersionId& version, uint8_t* header);

// Opens the compressed journal `file`, named `path`, read from its start.
// What can be checked without inflating is checked here, so that a damaged
// file is mostly refused before a long read: the header, and the size it
// claims against the most the deflated bytes can give. *original is the
// journal it holds as the header keeps it (size; for "Vk" also its
// last-write time and identity, else FileStamp::kUnknownTime and 0);
// *version the version the header names ("Vi" only); *whole_end whether the
// trailer at the file's end keeps the length the header claims (false for a
// file cut short or with bytes after its end: only a read tells which). The
// rest (the deflated stream, its CRC and length) is checked as *source is
// read. A file that is not such a journal, whole, fails with Op::kDamaged
// naming `path`, whenever that is found.
Status OpenCompressed(std::unique_ptr<File> file, const std::string& path, FileInfo* original,
                      std::optional<VersionId>* version, bool* whole_end,
                      std::unique_ptr<ByteSource>* source);

}  // namespace vardek

#endif  // VARDEK_CORE_COMPRESSED_JOURNAL_H_
