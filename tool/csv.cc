#include "tool/csv.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

int LineOf(std::string_view text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// Length of the line end at text[i] (CR LF or LF), 0 if none starts there.
size_t LineEndAt(std::string_view text, size_t i) {
  if (text[i] == '\n') return 1;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return 2;
  return 0;
}

}  // namespace

CsvFieldWriter::CsvFieldWriter(char separator) {
  std::memcpy(forms_, Utf8Forms(), sizeof forms_);
  for (const char c : {separator, '"', '\r', '\n'}) {
    forms_[static_cast<uint8_t>(c)].length |= kNeedsQuotes;
  }
}

char* CsvFieldWriter::Write(char* out, std::string_view field) const {
  // One pass that assumes no quotes are needed, and starts over quoted at
  // the first byte that needs them: most fields need none.
  char* p = out;
  for (const char c : field) {
    const Utf8Form& f = forms_[static_cast<uint8_t>(c)];
    if (f.length & kNeedsQuotes) {
      p = out;
      *p++ = '"';
      for (const char q : field) {
        if (q == '"') *p++ = '"';
        const Utf8Form& g = forms_[static_cast<uint8_t>(q)];
        std::memcpy(p, &g, sizeof g);
        p += g.length & ~kNeedsQuotes;
      }
      *p++ = '"';
      return p;
    }
    std::memcpy(p, &f, sizeof f);  // room: the bound holds a word past the last form
    p += f.length;
  }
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

std::string_view WithoutBom(std::string_view text) {
  const std::string_view bom(kUtf8Bom);
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return text;
}

bool ReadCsv(std::string_view text, char separator, const CsvRowHandler& row, CsvError* error) {
  const size_t valid = ValidUtf8Prefix(text);
  if (valid < text.size()) {
    error->line = LineOf(text, valid);
    error->message = "байты, которые не являются текстом UTF-8";
    return false;
  }
  std::vector<std::string> fields;
  int line = 1;  // line of text[i]
  size_t i = 0;
  const size_t n = text.size();
  auto fail = [&](int at, std::string message) {
    error->line = at;
    error->message = std::move(message);
    return false;
  };
  while (i < n) {
    if (const size_t e = LineEndAt(text, i); e != 0) {  // an empty line
      i += e;
      ++line;
      continue;
    }
    const int row_line = line;
    size_t count = 0;
    for (;;) {  // one field per pass
      if (count == fields.size()) fields.emplace_back();
      std::string& f = fields[count++];
      f.clear();
      if (i < n && text[i] == '"') {
        const int open_line = line;
        ++i;
        for (;;) {
          const size_t q = text.find('"', i);
          if (q == std::string_view::npos) {
            return fail(open_line, "кавычка, открытая в этой строке, не закрыта до конца файла");
          }
          line += static_cast<int>(std::count(text.begin() + i, text.begin() + q, '\n'));
          f.append(text.substr(i, q - i));
          i = q + 1;
          if (i < n && text[i] == '"') {
            f += '"';
            ++i;
            continue;
          }
          break;
        }
        if (i < n && text[i] != separator && LineEndAt(text, i) == 0) {
          return fail(line, "после закрывающей кавычки поля должен идти разделитель или конец строки");
        }
      } else {
        const size_t start = i;
        while (i < n && text[i] != separator && text[i] != '"' && LineEndAt(text, i) == 0) ++i;
        if (i < n && text[i] == '"') {
          return fail(line, "кавычка внутри поля, которое не взято в кавычки");
        }
        f.assign(text.substr(start, i - start));
      }
      if (i < n && text[i] == separator) {
        ++i;
        continue;
      }
      break;  // line end or end of text
    }
    if (i < n) {
      i += LineEndAt(text, i);
      ++line;
    }
    fields.resize(count);
    std::string message = row(row_line, fields);
    if (!message.empty()) return fail(row_line, std::move(message));
  }
  return true;
}

}  // namespace vardek::tool
