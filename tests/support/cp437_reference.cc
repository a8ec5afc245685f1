/*
 * Gives the expected UTF-8 text of code page 437 bytes, with iconv as the authority instead of a
 * table kept here. One function takes all 256 bytes as iconv maps them; the other gives what a
 * screen shows, with glyphs in place of the control bytes. Each fills its table on the first call
 * and answers from it afterwards.
 */
#include "support/cp437_reference.h"

#include <iconv.h>

#include <array>
#include <cstdio>
#include <cstdlib>

// 31 glyphs in byte order for 0x01 to 0x1F: byte b is at index b - 1.
const std::u32string_view kScreenControlGlyphs =
    U"\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B"
    U"\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190"
    U"\u221F\u2194\u25B2\u25BC";

namespace {

// `bytes` in the encoding `from`, converted by iconv to UTF-8. Aborts when
// the C library cannot.
std::string iconvToUtf8(const char* from, std::string_view bytes) {
  iconv_t convert = iconv_open("UTF-8", from);
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "cp437_reference: no %s in iconv\n", from);
    std::abort();
  }
  std::string in(bytes);
  // Callers pass one character at a time, and UTF-8 needs at most 4 bytes for it.
  char out[16] = {};
  char* inPtr = in.data();
  char* outPtr = out;
  size_t inLeft = in.size();
  size_t outLeft = sizeof out;
  if (iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "cp437_reference: iconv refuses a character of %s\n", from);
    std::abort();
  }
  iconv_close(convert);
  return std::string(out, sizeof out - outLeft);
}

std::string utf8(char32_t cp) {
  // Lowest byte first, to match UTF-32LE: U+263A becomes 3A 26 00 00. Naming the byte order also
  // means that no byte order mark is needed.
  const char le[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                      static_cast<char>((cp >> 16) & 0xFF), static_cast<char>(cp >> 24)};
  return iconvToUtf8("UTF-32LE", std::string_view(le, 4));
}

}  // namespace

std::string iconvCp437Utf8(uint8_t byte) {
  // Asked once: the fuzzers call this for every name.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) {
      const char in = static_cast<char>(b);
      t[static_cast<size_t>(b)] = iconvToUtf8("CP437", std::string_view(&in, 1));
    }
    return t;
  }();
  return table[byte];
}

std::string screenGlyphUtf8(uint8_t byte) {
  // Asked once, as above.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    // Byte 0 has no entry in the glyph list and shows as a blank.
    t[0] = " ";
    for (size_t b = 1; b < 0x20; ++b) t[b] = utf8(kScreenControlGlyphs[b - 1]);
    t[0x7F] = utf8(kScreenDeleteGlyph);
    for (size_t b = 0x20; b < 0x7F; ++b) t[b] = std::string(1, static_cast<char>(b));
    // From 0x80 up the screen and iconv agree, so the other table serves.
    for (size_t b = 0x80; b < 0x100; ++b) t[b] = iconvCp437Utf8(static_cast<uint8_t>(b));
    return t;
  }();
  return table[byte];
}
