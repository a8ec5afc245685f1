// The renderer: turns the screen model into the ANSI/VT bytes that bring a
// terminal window from what was drawn on it before to what the model holds
// now. It only remembers what it has sent, so it can be tested on models;
// the Terminal writes its output.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "terminal/screen.h"

class Renderer {
 public:
  // A window of `columns` x `rows` character cells. The model is drawn at
  // its top left; what does not fit is not shown.
  explicit Renderer(int columns = Screen::kColumns, int rows = Screen::kRows);

  // The window changed size: the next update draws every cell again, and
  // clears the whole window first if it grew beyond the model.
  void resize(int columns, int rows);
  // Sounds the bell with the next update.
  void bell() { bellPending_ = true; }

  // The bytes of one update: the cells that changed since the last one (all
  // of them at first, after a clear that wipes a larger window, and after a
  // resize), then the cursor: hidden, or shown at the model's cursor while
  // the model wants it visible. The first update also turns autowrap off and
  // hides the cursor; the very first one pushes what the window showed into
  // its scrollback first (a line feed for each of its rows). Empty when the
  // window already shows the model.
  std::string update(const Screen& screen);

  // An update followed by the hand-back at the end: the cursor shown at the
  // model's cursor in the terminal's own shape, the terminal's own colours
  // (SGR 0) and autowrap on again. With `freshLine` the cursor then goes on
  // to an empty line, unless it already stands at the start of a row that
  // is blank from there on.
  std::string finish(const Screen& screen, bool freshLine = false);

  // The hand-back before the program stops: as finish(), with the cursor on
  // a fresh line below the screen.
  std::string suspend(const Screen& screen);

  // The hand-back without a model, for leaving in a hurry.
  static std::string restoreModes();

  // The window no longer shows what was drawn (the program was stopped and
  // the shell wrote on it), and is now `columns` x `rows`: the next update
  // sends the modes and every cell again, clearing a larger window first.
  void redrawAll(int columns, int rows);

  // True once the first update has changed the terminal's modes and finish()
  // has not given them back.
  bool started() const { return started_; }

 private:
  int shownRows() const;
  int shownColumns() const;
  bool largerThanModel() const;
  void clearWindow(std::string& out, uint8_t attribute);
  void drawCells(std::string& out, const Screen& screen);
  void drawCell(std::string& out, int row, int column, Cell cell);
  void placeCursor(std::string& out, const Screen& screen);
  void setCursorShape(std::string& out, int shape);
  void moveTo(std::string& out, int row, int column);
  void moveToModelCursor(std::string& out, const Screen& screen);
  void setAttribute(std::string& out, uint8_t attribute);
  void hideCursor(std::string& out);
  void handBackModes(std::string& out);

  int columns_;
  int rows_;
  std::array<std::array<Cell, Screen::kColumns>, Screen::kRows> drawn_{};
  bool drawnKnown_ = false;  // drawn_ is what the window shows
  bool started_ = false;     // autowrap off, cursor hidden
  bool pushedScrollback_ = false;
  bool clearAfterGrowth_ = false;
  uint64_t clearCount_ = 0;  // the model's clear count at the last update
  int attribute_ = -1;       // the terminal's current attribute; -1 unknown
  int cursorRow_ = 0;        // where the terminal's cursor is; 0 unknown
  int cursorColumn_ = 0;
  bool cursorShown_ = false;
  int cursorShape_ = 0;  // the shape last sent: 0 the terminal's own, -1 unknown
  bool bellPending_ = false;
};

// The ANSI select-graphic-rendition sequence for an attribute byte: bits 0-3
// foreground, bits 4-6 background, bit 7 blink, in the text-mode palette.
std::string sgrFor(uint8_t attribute);

// The model as plain text: one line per row, each cell's glyph in UTF-8,
// trailing blanks removed, trailing empty rows dropped, every line ending in
// "\n".
std::string screenText(const Screen& screen);
