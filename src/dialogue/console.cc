#include "dialogue/console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "files/access_report.h"
#include "terminal/ending.h"

namespace {

constexpr int kColumns = Screen::kColumns;
constexpr int kTextRows = Screen::kTextRows;
constexpr int kLastRow = Screen::kRows;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Words for Ctrl-Left and Ctrl-Right are runs of ASCII letters and digits.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The digits of a positive double that is not a small whole number: 16
// significant digits at most, trailing zeros dropped, no leading zero below
// 1. Exponent form ("1.5E+16", "2E-17") only outside 1E-16 to below 1E+16.
std::string magnitudeText(double magnitude) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15e", magnitude);  // d.ddddddddddddddde+XX
  std::string text(buffer);
  size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  int exponent = std::atoi(text.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= 16 || exponent < -16) {
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "E-" : "E+";
    int size = std::abs(exponent);
    if (size < 10) out += '0';
    return out + std::to_string(size);
  }
  if (exponent < 0) return "." + std::string(-exponent - 1, '0') + digits;
  size_t wholeDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= wholeDigits) return digits + std::string(wholeDigits - digits.size(), '0');
  return digits.substr(0, wholeDigits) + "." + digits.substr(wholeDigits);
}

// Shows the hardware cursor for as long as a line is being edited.
class CursorShown {
 public:
  explicit CursorShown(Screen& screen) : screen_(screen) { screen_.setCursorVisible(true); }
  ~CursorShown() {
    screen_.setCursorVisible(false);
    screen_.setCursorInsert(false);
  }
  CursorShown(const CursorShown&) = delete;
  CursorShown& operator=(const CursorShown&) = delete;

 private:
  Screen& screen_;
};

// One entry of the line input, edited in place on the screen from where the
// cursor stood after the prompt. The entry's characters follow one another
// like printed text: after column 80 they go on in column 1 of the next row,
// and when they pass row 24 the text area scrolls and the entry's start moves
// up a row. Only the entry's own cells are ever redrawn.
class LineEditor {
 public:
  enum class Outcome { Accepted, Break, KeysEnded };

  LineEditor(Screen& screen, Display& display, KeySource& keys)
      : screen_(screen), display_(display), keys_(keys) {
    if (screen_.pendingWrap() && screen_.cursorRow() == kLastRow) {
      // Row 25 does not wrap onto a row 26; go where the next character
      // of printed text would go.
      screen_.newLine();
    }
    baseRow_ = screen_.cursorRow();
    startOffset_ = screen_.pendingWrap() ? kColumns : screen_.cursorColumn() - 1;
  }

  // Lets the user edit until Enter or Ctrl-C, or until the keys run out.
  Outcome edit() {
    CursorShown shown(screen_);
    draw();
    for (;;) {
      display_.show(screen_);
      std::optional<Key> key = keys_.nextKey();
      if (!key) return Outcome::KeysEnded;
      if (key->isChar() && key->ch == kKeyEnter) return Outcome::Accepted;
      if (key->isChar() && key->ch == kKeyBreak) return Outcome::Break;
      handle(*key);
      draw();
    }
  }

  const std::string& text() const { return text_; }

  // Puts the model cursor just after the last character typed (in the
  // pending-wrap state if that character is in column 80).
  void placeCursorAfterText() { placeCursor(text_.size()); }

 private:
  void handle(const Key& key) {
    switch (key.name) {
      case KeyName::Char: handleChar(key.ch); break;
      case KeyName::Left:
        if (pos_ > 0) --pos_;
        break;
      case KeyName::Right: moveRight(); break;
      case KeyName::Home: pos_ = 0; break;
      case KeyName::End: pos_ = text_.size(); break;
      case KeyName::Delete:
        if (pos_ < text_.size()) text_.erase(pos_, 1);
        break;
      case KeyName::CtrlEnd: text_.erase(pos_); break;
      case KeyName::CtrlLeft: wordLeft(); break;
      case KeyName::CtrlRight: wordRight(); break;
      case KeyName::Insert:
        insertMode_ = !insertMode_;
        screen_.setCursorInsert(insertMode_);
        break;
      case KeyName::Foreign: display_.beep(); break;  // not a character the screen can hold
      default: break;  // Up, Down, PgUp, PgDn, function keys, Alt combinations
    }
  }

  void handleChar(uint8_t ch) {
    switch (ch) {
      case kKeyBackspace: backspace(); break;
      case kKeyEscape:
        text_.clear();
        pos_ = 0;
        break;
      case kKeyTab: tab(); break;
      default:
        if (ch >= 32) type(static_cast<char>(ch));
        break;  // other control characters are ignored
    }
  }

  void type(char ch) {
    if (!insertMode_ && pos_ < text_.size()) {
      text_[pos_++] = ch;
    } else if (text_.size() < capacity()) {
      text_.insert(pos_++, 1, ch);
    } else {
      display_.beep();
    }
  }

  void backspace() {
    if (pos_ > 0) {
      text_.erase(--pos_, 1);
    } else if (!text_.empty()) {
      text_.erase(0, 1);
    }
  }

  void moveRight() {
    if (pos_ < text_.size()) {
      ++pos_;
    } else if (text_.size() < capacity()) {
      text_.push_back(' ');
      ++pos_;
    } else {
      display_.beep();
    }
  }

  // Blanks up to the next multiple of 8 of the position in the entry.
  void tab() {
    size_t wanted = 8 - pos_ % 8;
    size_t room = capacity() - text_.size();
    size_t count = std::min(wanted, room);
    text_.insert(pos_, count, ' ');
    pos_ += count;
    if (count < wanted) display_.beep();
  }

  // To the start of the next word, or the end.
  void wordRight() {
    while (pos_ < text_.size() && isWordChar(text_[pos_])) ++pos_;
    while (pos_ < text_.size() && !isWordChar(text_[pos_])) ++pos_;
  }

  // To the start of this word or of the previous one, or the start.
  void wordLeft() {
    while (pos_ > 0 && !isWordChar(text_[pos_ - 1])) --pos_;
    while (pos_ > 0 && isWordChar(text_[pos_ - 1])) --pos_;
  }

  // An entry that starts on row 25 cannot wrap and ends with that row.
  size_t capacity() const {
    size_t most = Console::kMaxLineLength;
    if (baseRow_ == kLastRow) most = std::min(most, static_cast<size_t>(kColumns - startOffset_));
    return most;
  }

  int rowOf(size_t index) const {
    return baseRow_ + static_cast<int>((startOffset_ + index) / kColumns);
  }
  int columnOf(size_t index) const {
    return static_cast<int>((startOffset_ + index) % kColumns) + 1;
  }

  // Redraws the entry's cells, blanking those it no longer uses, and puts
  // the cursor at the editing position.
  void draw() {
    if (!text_.empty()) {
      while (rowOf(text_.size() - 1) > kTextRows && baseRow_ <= kTextRows) {
        screen_.scrollUp();
        --baseRow_;
      }
    }
    size_t cells = std::max(text_.size(), drawn_);
    uint8_t attribute = screen_.attribute();
    for (size_t i = 0; i < cells; ++i) {
      uint8_t ch = i < text_.size() ? static_cast<uint8_t>(text_[i]) : ' ';
      screen_.setCell(rowOf(i), columnOf(i), Cell{ch, attribute});
    }
    drawn_ = text_.size();
    placeCursor(pos_);
    display_.changed(screen_);
  }

  // The cursor before the character at `index`. Just after a character in
  // column 80 at the end of the entry it stays on that character with the
  // wrap pending, as after printed text; the text area scrolls only when a
  // character is written there.
  void placeCursor(size_t index) {
    size_t linear = startOffset_ + index;
    if (index == text_.size() && linear > 0 && linear % kColumns == 0) {
      screen_.moveTo(rowOf(index) - 1, kColumns, true);
    } else {
      screen_.moveTo(rowOf(index), columnOf(index));
    }
  }

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  std::string text_;
  size_t pos_ = 0;
  bool insertMode_ = false;  // overwrite is the starting mode
  int baseRow_ = 1;          // the row of the entry's start (or the row before it)
  size_t startOffset_ = 0;   // columns before the entry's start on baseRow_ (80: the next row)
  size_t drawn_ = 0;         // cells the entry used when it was last drawn
};

}  // namespace

std::string numberText(int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return (value < 0 ? "-" : " ") + std::to_string(magnitude) + " ";
}

std::string numberText(double value) {
  if (std::isnan(value)) return " NaN ";
  if (std::isinf(value)) return value < 0 ? "-INF " : " INF ";
  if (value == 0) return " 0 ";  // negative zero too
  if (std::trunc(value) == value && std::fabs(value) < 1e16) {
    return numberText(static_cast<int64_t>(value));
  }
  return (value < 0 ? "-" : " ") + magnitudeText(std::fabs(value)) + " ";
}

std::optional<std::string> inputValue(std::string_view typed) {
  size_t i = 0;
  while (i < typed.size() && isBlank(typed[i])) ++i;
  if (i < typed.size() && typed[i] == '"') {
    size_t close = typed.find('"', i + 1);
    if (close == std::string_view::npos) return std::string(typed.substr(i + 1));
    for (size_t j = close + 1; j < typed.size(); ++j) {
      if (!isBlank(typed[j])) return std::nullopt;
    }
    return std::string(typed.substr(i + 1, close - i - 1));
  }
  if (typed.find(',', i) != std::string_view::npos) return std::nullopt;
  std::string_view value = typed.substr(i);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  return std::string(value);
}

Console::Console(Screen& screen, Display& display, KeySource& keys)
    : screen_(screen), display_(display), keys_(keys) {}

void Console::setColours(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    throw RuntimeFailure("colour out of range");
  }
  screen_.setColours(foreground, background);
  display_.changed(screen_);
}

void Console::clearScreen() {
  screen_.clear();
  display_.changed(screen_);
}

void Console::writeItem(std::string_view text, bool endLine) {
  int columnsLeft = kColumns - screen_.cursorColumn() + 1;
  if (!text.empty() && screen_.cursorColumn() != 1 &&
      text.size() > static_cast<size_t>(columnsLeft)) {
    screen_.newLine();
  }
  screen_.putText(text);
  // After a character in column 80 the wrap is still pending, so ending the
  // line here does not leave an empty row.
  if (endLine) screen_.newLine();
}

void Console::printText(std::string_view text, bool endLine) {
  writeItem(text, endLine);
  display_.changed(screen_);
}

void Console::printNumber(int64_t value, bool endLine) { printText(numberText(value), endLine); }

void Console::printNumber(double value, bool endLine) { printText(numberText(value), endLine); }

int Console::currentRow() const {
  int row = screen_.cursorRow();
  if (screen_.pendingWrap()) return std::min(row + 1, kTextRows);
  return row;
}

void Console::moveCursor(int row, int column) {
  if (row < 1 || row > kLastRow || column < 1 || column > kColumns) {
    throw RuntimeFailure("cursor position out of range");
  }
  screen_.moveTo(row, column);
  display_.changed(screen_);
}

std::optional<std::string> Console::nextKey() {
  display_.show(screen_);
  std::optional<Key> key = keys_.nextKey();
  if (!key) {
    keysEnded_ = true;
    return std::nullopt;
  }
  return std::string(1, key->isChar() ? static_cast<char>(key->ch) : '\0');
}

std::string Console::readKey() {
  std::optional<std::string> key = nextKey();
  if (!key) throw ProgramEnd{};
  return *key;
}

std::string Console::readLine(std::string_view prompt) {
  std::optional<std::string> value = nextLine(prompt);
  if (!value) throw ProgramEnd{};
  return *value;
}

std::optional<std::string> Console::nextLine(std::string_view prompt) {
  for (;;) {
    printText(prompt, false);
    printText("? ", false);
    LineEditor editor(screen_, display_, keys_);
    LineEditor::Outcome outcome = editor.edit();
    if (outcome == LineEditor::Outcome::KeysEnded) {
      // The entry stays as it was being edited, the cursor where it was.
      keysEnded_ = true;
      return std::nullopt;
    }
    editor.placeCursorAfterText();
    if (outcome == LineEditor::Outcome::Break) breakAtLineInput();
    printText("", true);
    if (std::optional<std::string> value = inputValue(editor.text())) return *value;
    printText("", true);
    printText("Redo from start", true);
  }
}

void Console::breakAtLineInput() {
  printText("*Break*", false);
  keys_.discardTypeAhead();
  printText("", true);
  printText("Hit any key to return to system", false);
  readKey();
  printText("", true);
  throw ProgramEnd{};
}

std::string Console::upperCase(std::string_view text) { return ::upperCase(text); }
