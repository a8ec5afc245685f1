// Code page 437 glyphs and the way back from typed characters.
#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cp437_reference.h"

namespace {

struct GlyphCase {
  uint8_t byte;
  char32_t glyph;
  std::string utf8;
};

TEST(Cp437, GlyphsOfControlAsciiAndHighBytes) {
  const std::vector<GlyphCase> cases = {
      {0x00, U' ', " "},
      {0x01, U'\u263A', "\xE2\x98\xBA"},
      {0x07, U'\u2022', "\xE2\x80\xA2"},
      {0x0A, U'\u25D9', "\xE2\x97\x99"},
      {0x0D, U'\u266A', "\xE2\x99\xAA"},
      {0x1B, U'\u2190', "\xE2\x86\x90"},
      {0x1F, U'\u25BC', "\xE2\x96\xBC"},
      {0x20, U' ', " "},
      {0x41, U'A', "A"},
      {0x7E, U'~', "~"},
      {0x7F, U'\u2302', "\xE2\x8C\x82"},
      {0x80, U'\u00C7', "\xC3\x87"},
      {0x9B, U'\u00A2', "\xC2\xA2"},
      {0xB3, U'\u2502', "\xE2\x94\x82"},
      {0xC9, U'\u2554', "\xE2\x95\x94"},
      {0xDB, U'\u2588', "\xE2\x96\x88"},
      {0xE1, U'\u00DF', "\xC3\x9F"},
      {0xE6, U'\u00B5', "\xC2\xB5"},
      {0xFA, U'\u00B7', "\xC2\xB7"},
      {0xFE, U'\u25A0', "\xE2\x96\xA0"},
      {0xFF, U'\u00A0', "\xC2\xA0"},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(cp437Glyph(c.byte), c.glyph);
    std::string out = "x";
    appendGlyphUtf8(out, c.byte);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}

// No byte may reach a terminal as a control character: every glyph is
// printable, and its UTF-8 has no byte below 32 and no DEL.
TEST(Cp437, NoByteDrawsAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t glyph = cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_GE(glyph, U' ');
    EXPECT_NE(glyph, U'\x7F');
    EXPECT_FALSE(glyph >= 0x80 && glyph < 0xA0);
    std::string out;
    appendGlyphUtf8(out, static_cast<uint8_t>(b));
    for (char ch : out) {
      EXPECT_GE(static_cast<uint8_t>(ch), 0x20);
      EXPECT_NE(static_cast<uint8_t>(ch), 0x7F);
    }
  }
}

TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(cp437FromUnicode(cp437Glyph(static_cast<uint8_t>(b))), static_cast<uint8_t>(b));
  }
}

TEST(Cp437, PrintableAsciiMapsToItself) {
  for (char32_t cp = 32; cp <= 126; ++cp) EXPECT_EQ(cp437FromUnicode(cp), static_cast<uint8_t>(cp));
}

TEST(Cp437, CharactersWithoutAGlyph) {
  const std::vector<char32_t> none = {
      0x00,    0x01,     0x0D,   0x1B, 0x7F,  // control characters are not glyphs
      0x80,    0x9B,                          // C1 controls
      0x00C0,  0x00F8,   0x20AC,              // À, ø, € are not on the code page
      0x1F600, 0x10FFFF,
  };
  for (char32_t cp : none) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    EXPECT_EQ(cp437FromUnicode(cp), std::nullopt);
  }
}

TEST(Cp437, LookAlikesTypedForGreekAndMathsGlyphs) {
  EXPECT_EQ(cp437FromUnicode(0x03B2), 0xE1);  // β for ß
  EXPECT_EQ(cp437FromUnicode(0x03BC), 0xE6);  // μ for µ
  EXPECT_EQ(cp437FromUnicode(0x2126), 0xEA);  // Ω (ohm) for Ω
}

// The whole upper half against the C library's own table: a swap of two
// glyphs would change both the screen and the names on disk.
TEST(Cp437, UpperHalfMatchesTheSystemsCodePage) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    std::string glyph;
    appendGlyphUtf8(glyph, static_cast<uint8_t>(b));
    EXPECT_EQ(glyph, iconvCp437Utf8(static_cast<uint8_t>(b)));
  }
}

// The control bytes show the glyphs of the text screen, which the C
// library's table does not have: the reference's one row of them.
TEST(Cp437, ControlBytesShowTheScreensGlyphs) {
  ASSERT_EQ(kScreenControlGlyphs.size(), 31u);
  for (int b = 0x01; b <= 0x1F; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(cp437Glyph(static_cast<uint8_t>(b)),
              kScreenControlGlyphs[static_cast<size_t>(b - 1)]);
  }
  EXPECT_EQ(cp437Glyph(0x7F), kScreenDeleteGlyph);
}

}  // namespace
