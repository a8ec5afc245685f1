// Just enough of a terminal to play what the program draws: cursor position,
// SGR colours and blink, erase display, cursor visibility and shape,
// autowrap, bell, CR and LF (scrolling into a scrollback), UTF-8 text.
// Anything else, another raw control byte above all, fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/screen.h"

class VirtualTerminal {
 public:
  struct Cell {
    char32_t glyph = U' ';
    int attribute = -1;  // palette attribute; -1 never written or erased
  };

  VirtualTerminal(int columns, int rows);

  void play(const std::string& bytes);

  const Cell& at(int row, int column) const { return cells_[index(row, column)]; }
  int cursorRow = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;
  int cursorShape = 0;  // last DECSCUSR: 0 the terminal's own
  bool autowrap = true;
  int bells = 0;
  int lineFeeds = 0;
  int scrolledOut = 0;  // rows pushed into the scrollback
  int clears = 0;
  int clearBackground = -1;  // background of the last erase, palette 0-7
  int writesPastEdge = 0;

  // True if every model cell shows in the window as drawn.
  ::testing::AssertionResult shows(const Screen& screen) const;

 private:
  size_t index(int row, int column) const {
    return static_cast<size_t>((row - 1) * columns_ + column - 1);
  }
  void lineFeed();
  size_t sequence(const std::string& bytes, size_t i);
  void apply(bool priv, const std::vector<int>& p, char final);
  void sgr(const std::vector<int>& p);
  size_t glyph(const std::string& bytes, size_t i);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int foreground_ = 7;
  int background_ = 0;
  bool blink_ = false;
};
