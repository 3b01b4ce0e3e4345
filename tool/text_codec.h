// Windows-1251 bytes of the journal and the UTF-8 text of files and consoles.
//
// One table, the same on every platform, so the native tool and the Windows
// one write and read the same bytes. Every one of the 256 bytes has a code
// point (0x98, which the code page leaves undefined, is U+0098), so any field
// survives UTF-8 and back unchanged.
#ifndef VARDEK_TOOL_TEXT_CODEC_H_
#define VARDEK_TOOL_TEXT_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardek::tool {

// The UTF-8 form of one Windows-1251 byte: `length` bytes of `bytes`, padded
// to four so a form can be stored as one word.
struct Utf8Form {
  char bytes[3];
  uint8_t length;
};
// The forms of all 256 bytes, indexed by the byte.
const Utf8Form* Utf8Forms();

// The character written for one that Windows-1251 cannot hold.
inline constexpr char kUnmappable = '?';

// Writes the UTF-8 form of Windows-1251 `bytes` at `out` (room for three
// bytes per byte) and returns the end.
char* WriteUtf8From1251(char* out, std::string_view bytes);
// Appends the UTF-8 form of Windows-1251 `bytes` to `out`.
void AppendUtf8From1251(std::string& out, std::string_view bytes);
std::string Utf8From1251(std::string_view bytes);

// Length of the longest prefix of `text` that is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF).
size_t ValidUtf8Prefix(std::string_view text);

// Windows-1251 bytes of UTF-8 `text`; every character the code page cannot
// hold becomes kUnmappable and, when `unmappable` is given, is added to it as
// UTF-8 (each distinct character once, in order of appearance). Each byte
// that does not begin a well-formed sequence becomes one kUnmappable as well
// (and, when `unmappable` is given, is added to it as that one byte).
std::string To1251FromUtf8(std::string_view text, std::vector<std::string>* unmappable = nullptr);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_TEXT_CODEC_H_
