#include "terminal/renderer.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace {

constexpr char kAutowrapOff[] = "\x1b[?7l";
constexpr char kAutowrapOn[] = "\x1b[?7h";
constexpr char kCursorHide[] = "\x1b[?25l";
constexpr char kCursorShow[] = "\x1b[?25h";
// Cursor shapes (DECSCUSR): 0 the terminal's own, 2 a block, 4 a line.
constexpr int kShapeDefault = 0;
constexpr int kShapeBlock = 2;
constexpr int kShapeLine = 4;
constexpr char kCursorShapeDefault[] = "\x1b[0 q";
constexpr char kClearWindow[] = "\x1b[2J";
constexpr char kDefaultColours[] = "\x1b[0m";

// The ANSI colour number (0-7) of palette colours 0-7; 8-15 are the bright
// versions of the same.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bytes 0 and 32 both show as a blank.
bool isBlank(uint8_t ch) { return ch == ' ' || ch == 0; }

// The model's cursor stands at the start of a row that is blank from there.
bool atFreshLine(const Screen& screen) {
  if (screen.pendingWrap() || screen.cursorColumn() != 1) return false;
  for (int column = 1; column <= Screen::kColumns; ++column) {
    if (!isBlank(screen.cell(screen.cursorRow(), column).ch)) return false;
  }
  return true;
}

}  // namespace

std::string sgrFor(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int foregroundCode =
      foreground < 8 ? 30 + kAnsiColour[foreground] : 90 + kAnsiColour[foreground - 8];
  std::string sgr = "\x1b[0;" + std::to_string(foregroundCode) + ";" +
                    std::to_string(40 + kAnsiColour[background]);
  if (attribute & 0x80) sgr += ";5";
  sgr += "m";
  return sgr;
}

std::string screenText(const Screen& screen) {
  std::string text;
  size_t kept = 0;  // the text up to the end of its last row that is not empty
  for (int row = 1; row <= Screen::kRows; ++row) {
    int last = Screen::kColumns;
    while (last > 0 && isBlank(screen.cell(row, last).ch)) --last;
    for (int column = 1; column <= last; ++column)
      appendGlyphUtf8(text, screen.cell(row, column).ch);
    text += '\n';
    if (last > 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

Renderer::Renderer(int columns, int rows) : columns_(columns), rows_(rows) {}

void Renderer::redrawAll(int columns, int rows) {
  resize(columns, rows);
  clearAfterGrowth_ = true;
  started_ = false;
  cursorShown_ = true;
  cursorShape_ = -1;
}

void Renderer::resize(int columns, int rows) {
  if (columns > columns_ || rows > rows_) clearAfterGrowth_ = true;
  columns_ = columns;
  rows_ = rows;
  // Everything is sent again, colours and cursor position included: after a
  // change of size (or a reattach) the window's state is not to be trusted.
  drawnKnown_ = false;
  attribute_ = -1;
  cursorRow_ = 0;
}

std::string Renderer::update(const Screen& screen) {
  std::string out;
  if (!started_) {
    out += kAutowrapOff;
    out += kCursorHide;
    started_ = true;
    cursorShown_ = false;
    if (!pushedScrollback_) {
      out.append(static_cast<size_t>(std::max(rows_, 0)), '\n');
      pushedScrollback_ = true;
      cursorRow_ = 0;
    }
  }
  const bool cleared = screen.clearCount() != clearCount_;
  clearCount_ = screen.clearCount();
  if (largerThanModel() && (cleared || (clearAfterGrowth_ && clearCount_ > 0))) {
    clearWindow(out, screen.clearAttribute());
  }
  clearAfterGrowth_ = false;
  drawCells(out, screen);
  placeCursor(out, screen);
  if (bellPending_) {
    out += '\a';
    bellPending_ = false;
  }
  return out;
}

std::string Renderer::finish(const Screen& screen, bool freshLine) {
  std::string out = update(screen);
  out += kDefaultColours;
  attribute_ = -1;
  cursorRow_ = 0;
  moveToModelCursor(out, screen);
  handBackModes(out);
  if (freshLine && !atFreshLine(screen)) {
    out += "\r\n";
    cursorRow_ = 0;
  }
  return out;
}

std::string Renderer::suspend(const Screen& screen) {
  std::string out = update(screen);
  out += kDefaultColours;
  attribute_ = -1;
  cursorRow_ = 0;
  moveTo(out, shownRows(), 1);
  handBackModes(out);
  out += '\n';
  cursorRow_ = 0;
  return out;
}

std::string Renderer::restoreModes() {
  return std::string(kDefaultColours) + kCursorShapeDefault + kCursorShow + kAutowrapOn;
}

// The cursor in the terminal's own shape, shown, and autowrap on.
void Renderer::handBackModes(std::string& out) {
  out += kCursorShapeDefault;
  cursorShape_ = kShapeDefault;
  out += kCursorShow;
  out += kAutowrapOn;
  cursorShown_ = true;
  started_ = false;
}

int Renderer::shownRows() const { return std::clamp(rows_, 1, Screen::kRows); }

int Renderer::shownColumns() const { return std::clamp(columns_, 1, Screen::kColumns); }

bool Renderer::largerThanModel() const {
  return columns_ > Screen::kColumns || rows_ > Screen::kRows;
}

// Terminals erase with the current background, so the attribute comes first.
void Renderer::clearWindow(std::string& out, uint8_t attribute) {
  hideCursor(out);
  setAttribute(out, attribute);
  out += kClearWindow;
  drawnKnown_ = false;
}

void Renderer::drawCells(std::string& out, const Screen& screen) {
  for (int row = 1; row <= shownRows(); ++row) {
    for (int column = 1; column <= shownColumns(); ++column) {
      const Cell cell = screen.cell(row, column);
      if (drawnKnown_ && drawn_[row - 1][column - 1] == cell) continue;
      drawCell(out, row, column, cell);
    }
  }
  drawnKnown_ = true;
}

void Renderer::drawCell(std::string& out, int row, int column, Cell cell) {
  hideCursor(out);
  moveTo(out, row, column);
  setAttribute(out, cell.attr);
  appendGlyphUtf8(out, cell.ch);
  drawn_[row - 1][column - 1] = cell;
  // With autowrap off the cursor stops at the window's last column; where
  // exactly differs between terminals, so it is found again by position.
  if (column < columns_) {
    cursorColumn_ = column + 1;
  } else {
    cursorRow_ = 0;
  }
}

void Renderer::placeCursor(std::string& out, const Screen& screen) {
  if (!screen.cursorVisible()) {
    hideCursor(out);
    return;
  }
  moveToModelCursor(out, screen);
  setCursorShape(out, screen.cursorInsert() ? kShapeBlock : kShapeLine);
  if (!cursorShown_) {
    out += kCursorShow;
    cursorShown_ = true;
  }
}

void Renderer::setCursorShape(std::string& out, int shape) {
  if (cursorShape_ == shape) return;
  out += "\x1b[" + std::to_string(shape) + " q";
  cursorShape_ = shape;
}

// The model's cursor, kept inside the window.
void Renderer::moveToModelCursor(std::string& out, const Screen& screen) {
  moveTo(out, std::min(screen.cursorRow(), shownRows()),
         std::min(screen.cursorColumn(), shownColumns()));
}

void Renderer::moveTo(std::string& out, int row, int column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  cursorRow_ = row;
  cursorColumn_ = column;
}

void Renderer::setAttribute(std::string& out, uint8_t attribute) {
  if (attribute_ == attribute) return;
  out += sgrFor(attribute);
  attribute_ = attribute;
}

void Renderer::hideCursor(std::string& out) {
  if (!cursorShown_) return;
  out += kCursorHide;
  cursorShown_ = false;
}
