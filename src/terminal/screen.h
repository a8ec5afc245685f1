// The text screen as a model: 80 x 25 cells of character byte and attribute,
// the cursor with its pending-wrap state, and the current colours. Everything
// the program shows is written here; a Display draws it on a real terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kTextRows = 24;  // printing and scrolling happen in rows 1-24

  Screen();

  // Cells, 1-based.
  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  void setCell(int row, int column, Cell value) { cells_[row - 1][column - 1] = value; }

  // The attribute for new text: (background mod 8) * 16 + (foreground mod 16),
  // plus 128 (blink) for a foreground of 16 or more. Colours are not checked
  // here; the console refuses out-of-range values.
  void setColours(int foreground, int background);
  uint8_t attribute() const { return attribute_; }

  // Fills all 25 rows with blanks in the current attribute; cursor to 1,1.
  void clear();
  // How often clear() has run and the attribute of the last one: a display
  // that shows more than 80 x 25 clears the rest of its window with it.
  uint64_t clearCount() const { return clearCount_; }
  uint8_t clearAttribute() const { return clearAttribute_; }

  // Cursor. In the pending-wrap state a character has just been written in
  // column 80 and the cursor still stands there; the next character goes to
  // column 1 of the next row.
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool pendingWrap() const { return pendingWrap_; }
  void moveTo(int row, int column, bool pendingWrap = false);
  bool cursorVisible() const { return cursorVisible_; }
  void setCursorVisible(bool visible) { cursorVisible_ = visible; }
  // The cursor's shape while visible: a block in insert mode, else a line.
  bool cursorInsert() const { return cursorInsert_; }
  void setCursorInsert(bool insert) { cursorInsert_ = insert; }

  // Writes one character at the cursor in the current attribute and advances;
  // a pending wrap is taken first. Inline: every printed character comes here.
  void put(uint8_t ch) {
    if (pendingWrap_) newLine();
    cells_[row_ - 1][column_ - 1] = Cell{ch, attribute_};
    if (column_ == kColumns) {
      pendingWrap_ = true;
    } else {
      ++column_;
    }
  }
  // Writes the characters one by one, as put() does.
  void putText(std::string_view text);
  // Ends the line: column 1 of the next row; on row 24 (or 25) the text area
  // scrolls up by one row and the cursor stays on row 24.
  void newLine();
  // Scrolls rows 1-24 up by one; row 24 becomes blanks in the current attribute.
  void scrollUp();

  // The characters of one row, 80 bytes (for tests and the text dump).
  std::string rowText(int row) const;

 private:
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  uint8_t attribute_ = 0x07;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  bool cursorVisible_ = false;
  bool cursorInsert_ = false;
  uint64_t clearCount_ = 0;
  uint8_t clearAttribute_ = 0x07;
};

// Something that shows the screen model: the real terminal, or nothing in tests.
class Display {
 public:
  virtual ~Display() = default;
  // The model changed; the display may draw now or a little later.
  virtual void changed(const Screen& screen) = 0;
  // The program is about to wait for a key: draw exactly the model now (a
  // terminal with keys already typed ahead, where there will be no wait,
  // may take it as a change).
  virtual void show(const Screen& screen) = 0;
  // Sounds the bell.
  virtual void beep() = 0;
};

// A display that shows nothing and counts the beeps, for tests.
class NullDisplay : public Display {
 public:
  void changed(const Screen&) override {}
  void show(const Screen&) override {}
  void beep() override { ++beeps; }
  int beeps = 0;
};
