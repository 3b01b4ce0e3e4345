#include "tool/text_codec.h"

#include <algorithm>
#include <array>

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

constexpr std::array<Utf8Form, 256> MakeUtf8Forms() {
  std::array<Utf8Form, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const uint32_t c = CodePoint(b);
    Utf8Form& f = t[b];
    if (c < 0x80) {
      f.bytes[0] = static_cast<char>(c);
      f.length = 1;
    } else if (c < 0x800) {
      f.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      f.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      f.length = 2;
    } else {
      f.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      f.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      f.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      f.length = 3;
    }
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

size_t ValidUtf8Prefix(std::string_view text) {
  size_t i = 0;
  uint32_t c;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = SequenceLength(text, i, &c);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::string To1251FromUtf8(std::string_view text, std::vector<std::string>* unmappable) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = 0;
    size_t n = SequenceLength(text, i, &c);
    if (n == 0) n = 1, c = 0xFFFD;  // an ill-formed byte: no character of the code page
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0x0410 && c <= 0x044F) {  // А-я, most of the text
      out += static_cast<char>(c - 0x0410 + 0xC0);
    } else {
      const auto it = std::lower_bound(
          kReverse.begin(), kReverse.end(), c,
          [](const ReverseEntry& e, uint32_t v) { return e.code_point < v; });
      if (it != kReverse.end() && it->code_point == c) {
        out += static_cast<char>(it->byte);
      } else {
        out += kUnmappable;
        if (unmappable != nullptr) {
          std::string ch(text.substr(i, n));
          if (std::find(unmappable->begin(), unmappable->end(), ch) == unmappable->end()) {
            unmappable->push_back(std::move(ch));
          }
        }
      }
    }
    i += n;
  }
  return out;
}

}  // namespace vardek::tool
