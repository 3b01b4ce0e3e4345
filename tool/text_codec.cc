#include "tool/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/job_runner.h"

namespace vardek::tool {
namespace {

// Code points of bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F.
constexpr uint16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr uint32_t CodePoint(int b) {
  if (b < 0x80) return static_cast<uint32_t>(b);
  if (b < 0xC0) return kHigh[b - 0x80];
  return 0x0410 + static_cast<uint32_t>(b - 0xC0);
}

// The UTF-8 form of code point c at `out` (room for four bytes); its length.
constexpr size_t EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

constexpr std::array<Utf8Form, 256> MakeUtf8Forms() {
  std::array<Utf8Form, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char bytes[4] = {};
    const size_t length = EncodeUtf8(CodePoint(b), bytes);
    Utf8Form& f = t[b];
    for (size_t k = 0; k < length; ++k) f.bytes[k] = bytes[k];
    f.length = static_cast<uint8_t>(length);
  }
  return t;
}

constexpr std::array<Utf8Form, 256> kForms = MakeUtf8Forms();

// Code point -> byte for the non-ASCII bytes, sorted by code point.
struct ReverseEntry {
  uint32_t code_point;
  uint8_t byte;
};

constexpr std::array<ReverseEntry, 128> MakeReverse() {
  std::array<ReverseEntry, 128> r{};
  for (int b = 0x80; b < 0x100; ++b) r[b - 0x80] = {CodePoint(b), static_cast<uint8_t>(b)};
  // Insertion sort: constexpr and only 128 entries.
  for (size_t i = 1; i < r.size(); ++i) {
    for (size_t j = i; j > 0 && r[j - 1].code_point > r[j].code_point; --j) {
      const ReverseEntry t = r[j];
      r[j] = r[j - 1];
      r[j - 1] = t;
    }
  }
  return r;
}

constexpr std::array<ReverseEntry, 128> kReverse = MakeReverse();

// Length of the well-formed UTF-8 sequence at text[i], 0 if there is none.
size_t SequenceLength(std::string_view text, size_t i, uint32_t* code_point) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  }
  size_t n;
  uint32_t c, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code_point = c;
  return n;
}

void AppendUtf8(std::string& out, uint32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string_view MarkOf(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return kUtf8Bom;
    case TextEncoding::kUtf16Le:
      return kUtf16LeMark;
    case TextEncoding::kUtf16Be:
      return kUtf16BeMark;
    case TextEncoding::kWindows1251:
      break;
  }
  return {};
}

// UTF-16 in `bytes` (mark removed) as UTF-8 onto `out`; false at the first
// fault, with what came before it in `out`.
bool AppendUtf8FromUtf16(std::string& out, std::string_view bytes, bool big_endian) {
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    const auto a = static_cast<uint8_t>(bytes[2 * k]);
    const auto b = static_cast<uint8_t>(bytes[2 * k + 1]);
    return big_endian ? (uint32_t{a} << 8) | b : (uint32_t{b} << 8) | a;
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t c = unit(k);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const uint32_t low = k + 1 < units ? unit(k + 1) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, c);
  }
  return bytes.size() % 2 == 0;
}

}  // namespace

const Utf8Form* Utf8Forms() { return kForms.data(); }

char* WriteUtf8From1251(char* p, std::string_view bytes) {
  for (const char ch : bytes) {
    const Utf8Form& f = kForms[static_cast<uint8_t>(ch)];
    // Always copy three bytes; the length says how many count.
    p[0] = f.bytes[0];
    p[1] = f.bytes[1];
    p[2] = f.bytes[2];
    p += f.length;
  }
  return p;
}

void AppendUtf8From1251(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + bytes.size() * 3);
  char* end = WriteUtf8From1251(out.data() + start, bytes);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::string Utf8From1251(std::string_view bytes) {
  std::string out;
  AppendUtf8From1251(out, bytes);
  return out;
}

namespace {

using Word = size_t;
constexpr Word kHighBits = ~Word{0} / 0xFF * 0x80;

// Whether the sizeof(Word) bytes at p are all ASCII.
bool AsciiWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return (w & kHighBits) == 0;
}

// The offset from U+0400 of the letter А-я (U+0410-U+044F) whose UTF-8 form
// is b0 b1 (D0 90 .. D1 8F), else -1: most of a Russian text.
int RussianLetter(uint8_t b0, uint8_t b1) {
  if ((b0 & 0xFE) != 0xD0 || (b1 & 0xC0) != 0x80) return -1;
  const int v = ((b0 & 1) << 6) | (b1 & 0x3F);
  return v >= 0x10 && v < 0x50 ? v : -1;
}

}  // namespace

namespace {

size_t ValidPrefixOf(std::string_view text) {
  const char* const s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  uint32_t c;
  while (i < n) {
    // ASCII a word at a time, then А-я, then any other sequence.
    if (n - i >= sizeof(Word) && AsciiWord(s + i)) {
      i += sizeof(Word);
      continue;
    }
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 < n && RussianLetter(b0, static_cast<uint8_t>(s[i + 1])) >= 0) {
      i += 2;
      continue;
    }
    const size_t length = SequenceLength(text, i, &c);
    if (length == 0) return i;
    i += length;
  }
  return i;
}

// A large text is checked in parts on a few threads.
constexpr size_t kCheckedPart = size_t{1} << 20;
constexpr int kCheckingThreads = 3;

// The check of a large text in parts on a few threads; throws std::bad_alloc
// when memory runs out.
size_t ValidPrefixOnThreads(std::string_view text) {
  // Each part begins where a sequence may: not on one of the (at most three)
  // continuation bytes of one begun before.
  std::vector<size_t> starts = {0};
  for (size_t at = kCheckedPart; at < text.size(); at += kCheckedPart) {
    size_t b = at;
    while (b < text.size() && b < at + 3 && (static_cast<uint8_t>(text[b]) & 0xC0) == 0x80) ++b;
    starts.push_back(b);
  }
  starts.push_back(text.size());
  std::vector<size_t> valid(starts.size() - 1);
  {
    JobRunner checking(JobRunner::ThreadsFor(kCheckingThreads), kCheckingThreads);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      checking.Add(
          [&, k] { valid[k] = ValidPrefixOf(text.substr(starts[k], starts[k + 1] - starts[k])); });
    }
  }
  for (size_t k = 0; k < valid.size(); ++k) {
    if (starts[k] + valid[k] < starts[k + 1]) return starts[k] + valid[k];
  }
  return text.size();
}

}  // namespace

size_t ValidUtf8Prefix(std::string_view text) {
  if (text.size() <= 2 * kCheckedPart) return ValidPrefixOf(text);
  try {
    return ValidPrefixOnThreads(text);
  } catch (const std::bad_alloc&) {
    return ValidPrefixOf(text);  // without memory for the parts: at once
  }
}

void To1251FromUtf8(std::string_view text, std::string* out, std::vector<std::string>* unmappable) {
  // Every character takes at least one byte of UTF-8 and gives one byte.
  out->resize(text.size());
  char* p = out->data();
  const char* const s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII a word at a time, then А-я, most of the text, without decoding.
    if (n - i >= sizeof(Word) && AsciiWord(s + i)) {
      std::memcpy(p, s + i, sizeof(Word));
      p += sizeof(Word);
      i += sizeof(Word);
      continue;
    }
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      *p++ = static_cast<char>(b0);
      ++i;
      continue;
    }
    if (i + 1 < n) {
      // А (U+0410) is byte C0.
      const int letter = RussianLetter(b0, static_cast<uint8_t>(s[i + 1]));
      if (letter >= 0) {
        *p++ = static_cast<char>(letter - 0x10 + 0xC0);
        i += 2;
        continue;
      }
    }
    uint32_t c = 0;
    size_t length = SequenceLength(text, i, &c);
    if (length == 0) length = 1, c = 0xFFFD;  // an ill-formed byte: no character of the code page
    const auto it =
        std::lower_bound(kReverse.begin(), kReverse.end(), c,
                         [](const ReverseEntry& e, uint32_t v) { return e.code_point < v; });
    if (it != kReverse.end() && it->code_point == c) {
      *p++ = static_cast<char>(it->byte);
    } else {
      *p++ = kUnmappable;
      if (unmappable != nullptr) {
        std::string ch(text.substr(i, length));
        if (std::find(unmappable->begin(), unmappable->end(), ch) == unmappable->end()) {
          unmappable->push_back(std::move(ch));
        }
      }
    }
    i += length;
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

std::string To1251FromUtf8(std::string_view text, std::vector<std::string>* unmappable) {
  std::string out;
  To1251FromUtf8(text, &out, unmappable);
  return out;
}

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kUtf16Le:
      return "UTF-16 LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16 BE";
    case TextEncoding::kWindows1251:
      break;
  }
  return "Windows-1251";
}

bool EncodingFromName(std::string_view name, TextEncoding* encoding) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const struct {
    const char* name;
    TextEncoding encoding;
  } kNames[] = {
      {"utf-8", TextEncoding::kUtf8},
      {"utf8", TextEncoding::kUtf8},
      {"utf-16le", TextEncoding::kUtf16Le},
      {"utf16le", TextEncoding::kUtf16Le},
      {"utf-16be", TextEncoding::kUtf16Be},
      {"utf16be", TextEncoding::kUtf16Be},
      {"windows-1251", TextEncoding::kWindows1251},
      {"cp1251", TextEncoding::kWindows1251},
      {"1251", TextEncoding::kWindows1251},
  };
  for (const auto& n : kNames) {
    if (lowered == n.name) {
      *encoding = n.encoding;
      return true;
    }
  }
  return false;
}

TextEncoding DetectEncoding(std::string_view bytes, bool* bom) {
  *bom = true;
  for (const TextEncoding e :
       {TextEncoding::kUtf8, TextEncoding::kUtf16Le, TextEncoding::kUtf16Be}) {
    if (bytes.substr(0, MarkOf(e).size()) == MarkOf(e)) return e;
  }
  *bom = false;
  return ValidUtf8Prefix(bytes) == bytes.size() ? TextEncoding::kUtf8 : TextEncoding::kWindows1251;
}

bool DecodeToUtf8(std::string* text, TextEncoding encoding) {
  const std::string_view mark = MarkOf(encoding);
  const size_t skip = std::string_view(*text).substr(0, mark.size()) == mark ? mark.size() : 0;
  if (encoding == TextEncoding::kUtf8) {
    // Most tables are UTF-8 already: checked, and left where they are.
    text->erase(0, skip);
    const size_t valid = ValidUtf8Prefix(*text);
    if (valid == text->size()) return true;
    text->resize(valid);
    return false;
  }
  std::string out;
  bool ok = true;
  const std::string_view bytes = std::string_view(*text).substr(skip);
  if (encoding == TextEncoding::kWindows1251) {
    AppendUtf8From1251(out, bytes);
  } else {
    out.reserve(bytes.size());
    ok = AppendUtf8FromUtf16(out, bytes, encoding == TextEncoding::kUtf16Be);
  }
  text->swap(out);
  return ok;
}

std::string ByteCodes(std::string_view bytes) {
  std::string codes;
  for (const char c : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s0x%02X", codes.empty() ? "" : ", ",
                  static_cast<unsigned>(static_cast<uint8_t>(c)));
    codes += hex;
  }
  return codes;
}

}  // namespace vardek::tool
