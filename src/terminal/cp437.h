// Code page 437: the glyph of every byte of the text screen, and the way back
// from a typed Unicode character to its byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The Unicode code point of the glyph that byte `b` shows (0 shows a blank).
char32_t cp437Glyph(uint8_t b);
// Appends the UTF-8 encoding of byte `b`'s glyph.
void appendGlyphUtf8(std::string& out, uint8_t b);
// The byte whose glyph is `codePoint`, if there is one.
std::optional<uint8_t> cp437FromUnicode(char32_t codePoint);
