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
// The same into *out, whose memory is used again: for many texts in a row.
void To1251FromUtf8(std::string_view text, std::string* out,
                    std::vector<std::string>* unmappable = nullptr);

// The codes of `bytes`, as a list of them is written: "0x09, 0x0A".
std::string ByteCodes(std::string_view bytes);

// The UTF-8 byte-order mark.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The character encodings of the text files a spreadsheet writes.
enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kWindows1251 };

// The encoding's name for the user: "UTF-8", "UTF-16 LE", "UTF-16 BE",
// "Windows-1251".
const char* EncodingName(TextEncoding encoding);
// The encoding a name given by the user stands for, in any case: utf-8 (utf8),
// utf-16le (utf16le), utf-16be (utf16be), windows-1251 (cp1251, 1251).
// False for any other name.
bool EncodingFromName(std::string_view name, TextEncoding* encoding);

// The encoding of `bytes` as a spreadsheet's file: by its byte-order mark
// (EF BB BF, FF FE, FE FF) when it begins with one, else UTF-8 when all of
// it is well-formed UTF-8, else Windows-1251 (text that is not UTF-8 is, in
// practice, never Cyrillic UTF-8). *bom tells whether the mark was there.
TextEncoding DetectEncoding(std::string_view bytes, bool* bom);

// Turns `*text`, in `encoding`, into UTF-8 in place, its own byte-order mark
// removed if it begins with one. UTF-16 characters outside the Basic Plane
// are kept (they come out as kUnmappable later, like any character the code
// page lacks). Returns false when the text is not well-formed in that
// encoding (a byte that is no UTF-8, a lone UTF-16 surrogate, an odd number
// of UTF-16 bytes); `*text` then holds the UTF-8 of what came before the
// fault, so the row of the fault is that of its end (tool/csv.h RowOf).
bool DecodeToUtf8(std::string* text, TextEncoding encoding);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_TEXT_CODEC_H_
