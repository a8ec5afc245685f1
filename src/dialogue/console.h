// The console services: the program's only screen and keyboard layer. Prints
// texts and numbers on the screen model with the fixed item layout, reads one
// key without echo, and reads an edited line with a prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/keys.h"
#include "terminal/screen.h"

// A number's text: the sign position (blank or "-"), the digits, one blank.
// Whole numbers print as plain digits; a fraction keeps at most 16
// significant digits, drops trailing zeros and has no leading zero below 1.
std::string numberText(int64_t value);
std::string numberText(double value);

// The value of a typed input line: leading blanks skipped; a double-quoted
// value up to the next quote (or the end), after which only blanks may
// follow; otherwise up to the first comma or the end, trailing blanks
// removed. Tabs count as blanks. No value (std::nullopt) when anything is
// left after it: the entry has to be redone.
std::optional<std::string> inputValue(std::string_view typed);

class Console {
 public:
  // The longest entry readLine takes; further characters are refused.
  static constexpr int kMaxLineLength = 255;

  Console(Screen& screen, Display& display, KeySource& keys);

  // Colours for text written from now on. A foreground above 31 or a
  // background above 15 (or either below 0) is a run-time failure.
  void setColours(int foreground, int background);
  void clearScreen();

  // Prints one item; with `endLine` the line is ended after it.
  void printText(std::string_view text, bool endLine);
  void printNumber(int64_t value, bool endLine);
  void printNumber(int value, bool endLine) { printNumber(static_cast<int64_t>(value), endLine); }
  void printNumber(double value, bool endLine);

  // The row where the next character will go.
  int currentRow() const;
  // Row 1-25, column 1-80; anything else is a run-time failure.
  void moveCursor(int row, int column);

  // Waits for one key, without echo. Keys without a character give "\0".
  // None once the keys have run out (a script's input has ended): the
  // dialogue then ends where it stands, with nothing more on the screen.
  std::optional<std::string> nextKey();
  // Prints `prompt` and "? ", lets the user edit a line and returns its value;
  // none if the keys run out while it is edited (the entry stays as typed).
  // Ctrl-C while editing prints the break texts, waits for a key and ends the
  // program (throws ProgramEnd).
  std::optional<std::string> nextLine(std::string_view prompt);
  // True once nextKey() or nextLine() has given none.
  bool keysEnded() const { return keysEnded_; }

  // The same two, where the keys running out throws ProgramEnd.
  std::string readKey();
  std::string readLine(std::string_view prompt);

  // "a"-"z" to "A"-"Z"; every other byte unchanged.
  static std::string upperCase(std::string_view text);

 private:
  // Lays out and writes one item's characters; does not tell the display.
  void writeItem(std::string_view text, bool endLine);
  // The break at the line input: the break texts, one key, the end.
  [[noreturn]] void breakAtLineInput();

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  bool keysEnded_ = false;
};
