/*
 * Carries out the model's bulk changes: text passes from putText() through put(), which calls
 * newLine() on a pending wrap, and that calls scrollUp() at the bottom text row.
 */
#include "terminal/screen.h"

Screen::Screen() {
  for (auto& row : cells_) row.fill(Cell{});
}

void Screen::setColours(int foreground, int background) {
  // Foreground 20 on background 1 gives 16 + 4 + 128 = 148.
  attribute_ = static_cast<uint8_t>((background % 8) * 16 + (foreground % 16) +
                                    (foreground >= 16 ? 128 : 0));
}

void Screen::clear() {
  for (auto& row : cells_) row.fill(Cell{' ', attribute_});
  row_ = 1;
  column_ = 1;
  pendingWrap_ = false;
  ++clearCount_;
  clearAttribute_ = attribute_;
}

void Screen::moveTo(int row, int column, bool pendingWrap) {
  row_ = row;
  column_ = column;
  pendingWrap_ = pendingWrap;
}

void Screen::putText(std::string_view text) {
  for (char ch : text) put(static_cast<uint8_t>(ch));
}

void Screen::newLine() {
  // Left set, this would make put() start a new line before every character.
  pendingWrap_ = false;
  column_ = 1;
  if (row_ >= kTextRows) {
    row_ = kTextRows;
    scrollUp();
  } else {
    ++row_;
  }
}

void Screen::scrollUp() {
  // Copying from the top down reads each row before it is overwritten; row 25 stays as it is.
  for (int r = 0; r + 1 < kTextRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kTextRows - 1].fill(Cell{' ', attribute_});
}

std::string Screen::rowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (const Cell& c : cells_[row - 1]) text.push_back(static_cast<char>(c.ch));
  return text;
}
