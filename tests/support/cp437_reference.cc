#include "support/cp437_reference.h"

#include <iconv.h>

#include <array>
#include <cstdio>
#include <cstdlib>

const std::u32string_view kScreenControlGlyphs =
    U"\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B"
    U"\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190"
    U"\u221F\u2194\u25B2\u25BC";

namespace {

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace

std::string iconvCp437Utf8(uint8_t byte) {
  // Asked once: the fuzzers call this for every name.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    iconv_t convert = iconv_open("UTF-8", "CP437");
    if (convert == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "cp437_reference: no CP437 in iconv\n");
      std::abort();
    }
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8] = {};
      char* inPtr = &in;
      char* outPtr = out;
      size_t inLeft = 1;
      size_t outLeft = sizeof out;
      if (iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "cp437_reference: iconv refuses byte %d\n", b);
        std::abort();
      }
      t[static_cast<size_t>(b)] = std::string(out, sizeof out - outLeft);
    }
    iconv_close(convert);
    return t;
  }();
  return table[byte];
}

std::string screenGlyphUtf8(uint8_t byte) {
  if (byte == 0) return " ";
  if (byte < 0x20) return utf8(kScreenControlGlyphs[static_cast<size_t>(byte - 1)]);
  if (byte == 0x7F) return utf8(kScreenDeleteGlyph);
  return iconvCp437Utf8(byte);
}
