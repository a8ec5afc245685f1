// Code page 437 as a reference for the tests, apart from the program's own
// table: the upper half from the C library's iconv, the control bytes from
// one literal row of the glyphs the text screen shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyphs the text screen shows for the bytes 0x01 to 0x1F, in order.
extern const std::u32string_view kScreenControlGlyphs;
// The glyph it shows for 0x7F.
inline constexpr char32_t kScreenDeleteGlyph = U'\u2302';

// The UTF-8 form of a byte's glyph from glibc's iconv, CP437 to UTF-8: the
// bytes 0x80 to 0xFF (below them iconv gives the byte itself). Aborts when
// the C library has no CP437.
std::string iconvCp437Utf8(uint8_t byte);

// The UTF-8 form of the glyph the screen shows for `byte`: printable ASCII
// as it is, the control bytes and 0x7F from the row above, the upper half
// from iconv. A NUL shows a blank.
std::string screenGlyphUtf8(uint8_t byte);
