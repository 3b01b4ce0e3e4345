#include "tool/csv.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

// Length of the line end at text[i] (CR LF, LF or CR), 0 if none starts there.
size_t LineEndAt(std::string_view text, size_t i) {
  if (text[i] == '\n') return 1;
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  return 0;
}

}  // namespace

int RowOf(std::string_view text, size_t pos) {
  // Every quote toggles: a doubled one inside a quoted field toggles twice.
  int row = 1;
  bool in_quotes = false;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && LineEndAt(text, i) != 0) {
      i += LineEndAt(text, i) - 1;
      ++row;
    }
  }
  return row;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Whether some byte of w is c.
constexpr bool HasByte(uint64_t w, char c) {
  const uint64_t v = w ^ (kOnes * static_cast<uint8_t>(c));
  return ((v - kOnes) & ~v & kHighBits) != 0;
}

}  // namespace

CsvFieldWriter::CsvFieldWriter(char separator) : separator_(separator) {
  std::memcpy(forms_, Utf8Forms(), sizeof forms_);
  for (const char c : {separator, '"', '\r', '\n'}) {
    forms_[static_cast<uint8_t>(c)].length |= kNeedsQuotes;
  }
}

char* CsvFieldWriter::Write(char* out, std::string_view field) const {
  // One pass that assumes no quotes are needed, and starts over quoted at
  // the first byte that needs them: most fields need none. Eight bytes that
  // are all letters а-я / А-Я, or all plain ASCII, go at once.
  char* p = out;
  const char* s = field.data();
  const char* const end = s + field.size();
  while (s < end) {
    if (end - s >= 8) {
      uint64_t w;
      std::memcpy(&w, s, sizeof w);
      if ((w & 0xC0C0C0C0C0C0C0C0ull) == 0xC0C0C0C0C0C0C0C0ull) {
        // U+0410 + (b - C0): D0 90..D0 BF for C0-EF, D1 80..D1 8F for F0-FF.
        for (int k = 0; k < 8; ++k) {
          const auto b = static_cast<uint8_t>(s[k]);
          const bool high = b >= 0xF0;
          p[2 * k] = static_cast<char>(high ? 0xD1 : 0xD0);
          p[2 * k + 1] = static_cast<char>(high ? b - 0x70 : b - 0x30);
        }
        p += 16;
        s += 8;
        continue;
      }
      if ((w & kHighBits) == 0 && !HasByte(w, separator_) && !HasByte(w, '"') &&
          !HasByte(w, '\r') && !HasByte(w, '\n')) {
        std::memcpy(p, &w, sizeof w);
        p += 8;
        s += 8;
        continue;
      }
    }
    // Byte by byte up to the next group of eight.
    const char* const stop = end - s > 8 ? s + 8 : end;
    for (; s < stop; ++s) {
      const Utf8Form& f = forms_[static_cast<uint8_t>(*s)];
      if (f.length & kNeedsQuotes) return WriteQuoted(out, field);
      std::memcpy(p, &f, sizeof f);  // room: the bound holds a word past the last form
      p += f.length;
    }
  }
  return p;
}

char* CsvFieldWriter::WriteQuoted(char* p, std::string_view field) const {
  *p++ = '"';
  for (const char c : field) {
    if (c == '"') *p++ = '"';
    const Utf8Form& f = forms_[static_cast<uint8_t>(c)];
    std::memcpy(p, &f, sizeof f);
    p += f.length & ~kNeedsQuotes;
  }
  *p++ = '"';
  return p;
}

char DetectSeparator(std::string_view text, size_t fields) {
  std::array<size_t, std::size(kSeparators)> counts{};
  bool in_quotes = false;
  size_t i = 0;
  // Skip empty lines before the first record.
  while (i < text.size() && LineEndAt(text, i) != 0) i += LineEndAt(text, i);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_quotes = !in_quotes;  // a doubled quote toggles twice
    } else if (!in_quotes) {
      if (LineEndAt(text, i) != 0) break;
      for (size_t k = 0; k < counts.size(); ++k) counts[k] += c == kSeparators[k];
    }
  }
  for (size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] + 1 == fields) return kSeparators[k];
  }
  const size_t best = static_cast<size_t>(std::max_element(counts.begin(), counts.end()) -
                                          counts.begin());
  return counts[best] > 0 ? kSeparators[best] : kDefaultSeparator;
}

CsvStep CsvTokenizer::Next(std::vector<std::string>* fields) {
  const size_t n = text_.size();
  if (pos_ >= n) return CsvStep::kEnd;
  ++row_;
  size_t count = 0;
  for (;;) {  // one field per pass
    if (count == fields->size()) fields->emplace_back();
    const CsvStep step = Field(&(*fields)[count++]);
    if (step != CsvStep::kRecord) return step;
    if (pos_ < n && text_[pos_] == separator_) {
      ++pos_;
      continue;
    }
    break;  // a line end or the end of the text
  }
  if (pos_ < n) pos_ += LineEndAt(text_, pos_);
  fields->resize(count);
  return CsvStep::kRecord;
}

CsvStep CsvTokenizer::Field(std::string* field) {
  field->clear();
  return pos_ < text_.size() && text_[pos_] == '"' ? QuotedField(field) : PlainField(field);
}

CsvStep CsvTokenizer::QuotedField(std::string* field) {
  ++pos_;
  for (;;) {
    const size_t q = text_.find('"', pos_);
    if (q == std::string_view::npos) return CsvStep::kOpenQuote;
    field->append(text_.substr(pos_, q - pos_));
    pos_ = q + 1;
    if (pos_ >= text_.size() || text_[pos_] != '"') break;
    *field += '"';  // a doubled quote
    ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] != separator_ && LineEndAt(text_, pos_) == 0) {
    return CsvStep::kTextAfterQuote;
  }
  return CsvStep::kRecord;
}

CsvTokenizer::CsvTokenizer(std::string_view text, char separator)
    : text_(text), separator_(separator) {
  for (const char c : {separator, '"', '\r', '\n'}) ends_field_[static_cast<uint8_t>(c)] = true;
}

CsvStep CsvTokenizer::PlainField(std::string* field) {
  const size_t start = pos_;
  while (pos_ < text_.size() && !ends_field_[static_cast<uint8_t>(text_[pos_])]) ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '"') return CsvStep::kQuoteInField;
  field->assign(text_.substr(start, pos_ - start));
  return CsvStep::kRecord;
}

std::string CsvFaultText(CsvStep fault) {
  switch (fault) {
    case CsvStep::kOpenQuote:
      return "кавычка, открытая в этой строке, не закрыта до конца файла";
    case CsvStep::kTextAfterQuote:
      return "после закрывающей кавычки поля должен идти разделитель или конец строки";
    case CsvStep::kQuoteInField:
      return "кавычка внутри поля, которое не взято в кавычки";
    case CsvStep::kRecord:
    case CsvStep::kEnd:
      break;
  }
  return "";
}

bool ReadCsv(std::string_view text, char separator, const CsvRowHandler& row, CsvError* error) {
  CsvTokenizer tokenizer(text, separator);
  std::vector<std::string> fields;
  for (;;) {
    const CsvStep step = tokenizer.Next(&fields);
    if (step == CsvStep::kEnd) return true;
    std::string message = step == CsvStep::kRecord
                              ? row(tokenizer.row(), fields, tokenizer.position())
                              : CsvFaultText(step);
    if (!message.empty()) {
      error->row = tokenizer.row();
      error->message = std::move(message);
      return false;
    }
  }
}

}  // namespace vardek::tool
