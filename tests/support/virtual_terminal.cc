/*
 * Plays a stream of terminal output on a grid of cells, so that tests can compare the result with
 * a Screen. play() goes through the bytes in order: control bytes act at once, escape sequences go
 * through sequence() to apply() and from there to sgr() for colours, and the rest goes to glyph(),
 * which stores a character with the current colours. sequence() and glyph() return the index of
 * the next byte to play. Cursor, colours and cells carry over from one play() to the next, but a
 * half-read sequence or character does not, so each call needs whole ones.
 */
#include "support/virtual_terminal.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "terminal/cp437.h"

namespace {
// ANSI colour number -> palette colour.
constexpr int kPalette[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

VirtualTerminal::VirtualTerminal(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows)) {}

void VirtualTerminal::play(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      i = sequence(bytes, i);
    } else if (b == 0x07) {
      ++bells;
      ++i;
    } else if (b == '\r') {
      cursorColumn = 1;
      ++i;
    } else if (b == '\n') {
      lineFeed();
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      ADD_FAILURE() << "raw control byte " << int(b) << " at " << i;
      ++i;
    } else {
      i = glyph(bytes, i);
    }
  }
}

::testing::AssertionResult VirtualTerminal::shows(const Screen& screen) const {
  // Only the part that window and screen share is compared: a window of 24 rows leaves the
  // screen's row 25 unchecked.
  for (int r = 1; r <= std::min(rows_, Screen::kRows); ++r) {
    for (int c = 1; c <= std::min(columns_, Screen::kColumns); ++c) {
      const ::Cell& m = screen.cell(r, c);
      const Cell& v = at(r, c);
      if (v.glyph != cp437Glyph(m.ch) || v.attribute != m.attr) {
        return ::testing::AssertionFailure() << "cell " << r << "," << c << " shows U+" << std::hex
                                             << uint32_t(v.glyph) << " attr " << v.attribute;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Down a row in the same column, as on a real terminal (the CR before it
// comes from the sender); at the bottom the window scrolls and the top row
// goes to the scrollback.
void VirtualTerminal::lineFeed() {
  ++lineFeeds;
  if (cursorRow < rows_) {
    ++cursorRow;
    return;
  }
  ++scrolledOut;
  // Dropping the first columns_ cells moves every row up by one; the resize then adds a bottom row
  // of never-written cells, and the cursor stays on it.
  cells_.erase(cells_.begin(), cells_.begin() + columns_);
  cells_.resize(static_cast<size_t>(columns_ * rows_));
}

size_t VirtualTerminal::sequence(const std::string& bytes, size_t i) {
  if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
    ADD_FAILURE() << "ESC without [ at " << i;
    return i + 1;
  }
  size_t j = i + 2;
  bool priv = false;
  if (j < bytes.size() && bytes[j] == '?') {
    priv = true;
    ++j;
  }
  // The list starts with a 0, so a number left out reads as 0: "ESC[m" gives {0}, a colour reset,
  // and "12;5" gives {12, 5}.
  std::vector<int> params{0};
  for (; j < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';');
       ++j) {
    if (bytes[j] == ';') {
      params.push_back(0);
    } else {
      params.back() = params.back() * 10 + (bytes[j] - '0');
    }
  }
  // This sequence has a space before its final letter, so it must be caught before the general
  // case below, which would take the space as the final byte.
  if (j + 1 < bytes.size() && bytes[j] == ' ' && bytes[j + 1] == 'q' && !priv &&
      params.size() == 1) {
    cursorShape = params[0];  // DECSCUSR
    return j + 2;
  }
  if (j >= bytes.size()) {
    ADD_FAILURE() << "unfinished sequence";
    return j;
  }
  apply(priv, params, bytes[j]);
  return j + 1;
}

// The number of parameters must match exactly: "ESC[H" without numbers arrives as {0} and fails
// the test, though terminals take it as a move to the top left corner.
void VirtualTerminal::apply(bool priv, const std::vector<int>& p, char final) {
  if (priv && (final == 'h' || final == 'l') && p.size() == 1) {
    const bool on = final == 'h';
    if (p[0] == 25) {
      cursorVisible = on;
    } else if (p[0] == 7) {
      autowrap = on;
    } else {
      ADD_FAILURE() << "mode " << p[0];
    }
  } else if (!priv && final == 'H' && p.size() == 2) {
    EXPECT_GE(p[0], 1);
    EXPECT_LE(p[0], rows_) << "cursor below the window";
    EXPECT_GE(p[1], 1);
    EXPECT_LE(p[1], columns_) << "cursor right of the window";
    cursorRow = p[0];
    cursorColumn = p[1];
  } else if (!priv && final == 'm') {
    sgr(p);
  } else if (!priv && final == 'J' && p.size() == 1 && p[0] == 2) {
    ++clears;
    clearBackground = background_;
    // An erased cell gets attribute -1, which glyph() never stores, so it stays distinct from a
    // blank drawn in some colour.
    for (Cell& c : cells_) c = Cell{U' ', -1};
  } else {
    ADD_FAILURE() << "unexpected sequence ending in " << final;
  }
}

void VirtualTerminal::sgr(const std::vector<int>& p) {
  // Codes take effect from left to right, so a 0 undoes those before it and leaves those after it
  // in force.
  for (int code : p) {
    if (code == 0) {
      foreground_ = 7;
      background_ = 0;
      blink_ = false;
    } else if (code == 5) {
      blink_ = true;
    } else if (code >= 30 && code <= 37) {
      // ANSI counts red as 1 and blue as 4, the palette the other way round: code 31 gives colour
      // 4, and its bright form 91 gives 12.
      foreground_ = kPalette[code - 30];
    } else if (code >= 90 && code <= 97) {
      foreground_ = 8 + kPalette[code - 90];
    } else if (code >= 40 && code <= 47) {
      background_ = kPalette[code - 40];
    } else {
      ADD_FAILURE() << "SGR " << code;
    }
  }
}

size_t VirtualTerminal::glyph(const std::string& bytes, size_t i) {
  const uint8_t lead = static_cast<uint8_t>(bytes[i]);
  // The lead byte tells the length, and the mask below keeps its payload bits: E2 96 88 is three
  // bytes long, E2 & 0F leaves 2, and adding six bits from each of the others gives U+2588.
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
  // A write right of the window is counted, not stored, because its index would fall into the next
  // row.
  if (cursorColumn > columns_) {
    ++writesPastEdge;
  } else {
    // Bright white on blue with blink is 1 * 16 + 15 + 128 = 159.
    cells_[index(cursorRow, cursorColumn)] =
        Cell{cp, background_ * 16 + foreground_ + (blink_ ? 128 : 0)};
    if (cursorColumn < columns_) ++cursorColumn;  // autowrap is off: stay at the edge
  }
  return i + length;
}
