// The main menu and the line input on arbitrary key sequences. The fuzz
// bytes are decoded into keys: a byte below 0xF0 is that ordinary key, 0xF0
// to 0xFF picks a named key (Left, Home, Delete, F1, ...) by the next byte.
// The first two bytes place the cursor for a line input of its own; then the
// menu runs with a Decode command that only reads the base name. The program
// must only end by the keys running out, Quit or a break, never by a
// run-time failure; the cursor stays on the screen, row 25 stays blank, and a
// value is never longer than 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/main_menu.h"
#include "terminal/ending.h"
#include "terminal/keys.h"
#include "terminal/screen.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void requireCursorOnScreen(const Screen& screen) {
  require(screen.cursorRow() >= 1 && screen.cursorRow() <= Screen::kRows);
  require(screen.cursorColumn() >= 1 && screen.cursorColumn() <= Screen::kColumns);
}

// Printing and scrolling stay in rows 1-24: row 25 holds the blanks of the
// last clearing of the screen.
void requireRow25Blank(const Screen& screen) {
  for (int column = 1; column <= Screen::kColumns; ++column) {
    require(screen.cell(Screen::kRows, column) == Cell{' ', screen.clearAttribute()});
  }
}

std::vector<Key> decodeKeys(const uint8_t* data, size_t size) {
  std::vector<Key> keys;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0xF0 || i + 1 == size) {
      keys.push_back(Key::character(data[i]));
      continue;
    }
    const int names = static_cast<int>(KeyName::Other);  // Up .. Other
    keys.push_back(Key::named(static_cast<KeyName>(1 + data[++i] % names)));
  }
  return keys;
}

// Hands out the keys; checks the cursor each time the program waits.
class FuzzKeys : public KeySource {
 public:
  FuzzKeys(std::vector<Key> keys, const Screen& screen)
      : keys_(keys.begin(), keys.end()), screen_(screen) {}
  Key readKey() override {
    if (std::optional<Key> key = nextKey()) return *key;
    throw ProgramEnd{};
  }
  std::optional<Key> nextKey() override {
    requireCursorOnScreen(screen_);
    if (keys_.empty()) return std::nullopt;
    Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void discardTypeAhead() override {
    // Typed ahead means nothing here: every key waits to be read.
  }

 private:
  std::deque<Key> keys_;
  const Screen& screen_;
};

// Checks the cursor after every change of the screen too.
class CheckingDisplay : public Display {
 public:
  void changed(const Screen& screen) override {
    requireCursorOnScreen(screen);
    requireRow25Blank(screen);
  }
  void show(const Screen& screen) override { changed(screen); }
  void beep() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Screen screen;
  CheckingDisplay display;
  FuzzKeys keys(decodeKeys(data + 2, size - 2), screen);
  Console console(screen, display, keys);

  auto readValue = [&](std::string_view prompt) {
    std::string value = console.readLine(prompt);
    require(value.size() <= Console::kMaxLineLength);
    requireRow25Blank(screen);
    console.printText(value, true);
  };
  auto decode = [&] {
    console.printText("Decode", true);
    console.printText("", true);
    console.printText("", true);
    readValue("File to decode: (I will add the .QVN) ");
  };
  MainMenu menu(console, decode);
  try {
    // A line input first, anywhere in the text rows.
    console.moveCursor(1 + data[0] % Screen::kTextRows, 1 + data[1] % Screen::kColumns);
    readValue("");
    menu.run();
  } catch (const ProgramEnd&) {
  }
  requireCursorOnScreen(screen);
  requireRow25Blank(screen);
  return 0;
}
