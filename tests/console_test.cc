// Console services: number text, item layout, colours, cursor, one-key read
// and the edited line input, all on the screen model.
#include "dialogue/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dialogue/failure.h"
#include "support/screen_rows.h"
#include "support/scripted_keys.h"

namespace {

// Drives a Console against an in-memory Screen, with a scripted key source in place of a keyboard
// and a display that draws nothing or keeps a log. Keys are queued first, then a console call
// consumes them, and the test reads back the returned value, the screen rows, the cursor, the
// attributes and the number of beeps. Many tests are tables of cases run in one loop; where output
// of one case would disturb the next, the loop builds its own screen, display, keys and console.
// Running out of scripted keys surfaces as ProgramEnd from the read calls, so a script that lacks
// its Enter cannot hang.
Key named(KeyName name) { return Key::named(name); }
std::vector<Key> typed(std::string_view text) { return charKeys(text); }
// Kept as a vector rather than a single key so that it can be one of the parts given to joinKeys.
const std::vector<Key> kEnter = charKeys("\r");

// Googletest builds a new fixture for each TEST_F, so a test starts with a blank screen, the
// cursor at row 1, column 1, attribute 0x07 and an empty key queue.
struct ConsoleTest : ::testing::Test {
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  // Must stay the last member: it is constructed from the three above, and members are initialised
  // in the order they are declared.
  Console console{screen, display, keys};

  // Reads a line with an empty prompt from the given keys, Enter appended.
  std::string readLineFrom(std::vector<Key> script) {
    // Without the Enter the line would never be accepted, and readLine would throw ProgramEnd once
    // the script ran out.
    script.push_back(Key::character(kKeyEnter));
    keys.then(std::move(script));
    return console.readLine("");
  }

  // Rows and columns count from 1. After a character lands in column 80 the cursor stays there
  // with pendingWrap set, and the move to the next row waits for the next character; callers pass
  // true only when they expect that state.
  void expectCursor(int row, int column, bool pendingWrap = false) {
    EXPECT_EQ(screen.cursorRow(), row);
    EXPECT_EQ(screen.cursorColumn(), column);
    EXPECT_EQ(screen.pendingWrap(), pendingWrap);
  }
};

// ---------------------------------------------------------------- numbers

TEST(NumberText, WholeNumbers) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // A number has a blank or a minus sign in front and a blank behind. The lowest int64_t is
  // included because its magnitude, 9223372036854775808, does not fit the type, so formatting by
  // negating the value first would overflow.
  const std::vector<Case> cases = {
      {1234, " 1234 "},
      {0, " 0 "},
      {-7, "-7 "},
      {7, " 7 "},
      {100, " 100 "},
      {2147483647, " 2147483647 "},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 "},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(NumberText, Doubles) {
  struct Case {
    double value;
    const char* text;
  };
  // Doubles show at most 16 significant digits, drop the zero before the point and lose trailing
  // zeros, so 0.1 + 0.2 rounds to .3. A whole value of 16 digits, 1e15, is still written out,
  // while 1e16 needs 17 and switches to the exponent form. Negative zero prints without a sign.
  const std::vector<Case> cases = {
      {1234.0, " 1234 "},
      {0.0, " 0 "},
      {-0.0, " 0 "},
      {-7.0, "-7 "},
      {0.05, " .05 "},
      {-0.5, "-.5 "},
      {1.5, " 1.5 "},
      {2.25, " 2.25 "},
      {100.125, " 100.125 "},
      {0.001, " .001 "},
      {1.0 / 3.0, " .3333333333333333 "},
      {2.0 / 3.0, " .6666666666666666 "},  // 0.66666666666666663
      {0.7 / 3.0, " .2333333333333333 "},
      {0.1 + 0.2, " .3 "},  // 0.30000000000000004 has 17 significant digits
      {123456789.25, " 123456789.25 "},
      {1e15, " 1000000000000000 "},
      {1e16, " 1E+16 "},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

// ---------------------------------------------------------------- layout

TEST_F(ConsoleTest, OffsetMessageRow) {
  console.printText("ERROR: Checksum error at file offset ", false);
  console.printNumber(1234, true);
  // Two blanks precede 1234: one ends the text, the other is the sign position of the number.
  std::string row = "ERROR: Checksum error at file offset  1234 ";
  // rowText returns the full 80 cells, so the expected text is padded; this also proves that
  // nothing else was written to the row.
  EXPECT_EQ(screen.rowText(1), row + std::string(80 - row.size(), ' '));
  expectCursor(2, 1);
}

TEST_F(ConsoleTest, NumberLeavesCursorAfterItsTrailingBlank) {
  console.printText("x", false);
  console.printNumber(-7, false);
  console.printNumber(2.25, false);
  // "x" takes 1 cell, "-7 " takes 3 and " 2.25 " takes 6, which fills columns 1 to 10. The
  // eleventh character compared is a cell that was never printed to.
  EXPECT_EQ(screen.rowText(1).substr(0, 11), "x-7  2.25  ");
  expectCursor(1, 11);
}

TEST_F(ConsoleTest, ItemLayout) {
  const std::string a80(80, 'a');
  const std::string b20(20, 'b');
  const std::string c100(100, 'c');
  struct Case {
    const char* name;
    std::function<void(Console&)> print;
    std::vector<std::string> rows;
    int cursorRow, cursorColumn;
  };
  // An item is kept whole where possible: if it is longer than the columns left and the cursor is
  // not in column 1, the line is ended first. Only an item longer than a full row is split, at
  // column 80.
  const std::vector<Case> cases = {
      {"a 20-character text in column 70 goes to the next row",
       [&](Console& c) {
         // Columns 70 to 80 leave 11 cells, too few for 20 characters, so row 1 stays blank and
         // the text fills columns 1 to 20 of row 2.
         c.moveCursor(1, 70);
         c.printText(b20, false);
       },
       {"", b20},
       2,
       21},
      {"a number fits after Working...",
       [](Console& c) {
         c.printText("Working... ", false);
         c.printNumber(100, false);
       },
       {"Working...  100"},
       1,
       17},
      {"an item that just fits the columns left stays on the row",
       [](Console& c) {
         // Columns 71 to 80 are exactly 10 cells. The text fills them and leaves a wrap pending,
         // which is why the x appears at the start of row 2.
         c.moveCursor(1, 71);
         c.printText("0123456789", false);
         c.printText("x", false);
       },
       {std::string(70, ' ') + "0123456789", "x"},
       2,
       2},
      {"an item one longer than the columns left ends the line first",
       [](Console& c) {
         // Eleven characters for ten cells: one too many is enough to move the whole item down.
         c.moveCursor(1, 71);
         c.printText("0123456789A", false);
       },
       {"", "0123456789A"},
       2,
       12},
      {"80 characters then the line end leave no empty row",
       [&](Console& c) {
         // The line end has to absorb the pending wrap. If both moved the cursor down, row 2 would
         // be empty and "next" would land in row 3.
         c.printText(a80, true);
         c.printText("next", true);
       },
       {a80, "next"},
       3,
       1},
      {"80 characters, then an empty text that ends the line",
       [&](Console& c) {
         // Same rule across two calls: the wrap left pending by the first is used up by the line
         // end of the second, giving one move down, not two.
         c.printText(a80, false);
         c.printText("", true);
         c.printText("next", false);
       },
       {a80, "next"},
       2,
       5},
      {"after 80 characters the next item starts the next row",
       [&](Console& c) {
         c.printText(a80, false);
         c.printText("next", false);
       },
       {a80, "next"},
       2,
       5},
      {"an empty text fits anywhere and changes nothing",
       [](Console& c) {
         // An empty text must not count as an item that does not fit, nor set a wrap; otherwise
         // the z would miss column 80.
         c.moveCursor(1, 80);
         c.printText("", false);
         c.printText("z", false);
       },
       {std::string(79, ' ') + "z"},
       1,
       80},
      {"an empty line",
       [](Console& c) {
         c.printText("one", true);
         c.printText("", true);
         c.printText("three", true);
       },
       {"one", "", "three"},
       4,
       1},
      {"a long text wraps at column 80",
       [&](Console& c) { c.printText(c100, false); },
       {std::string(80, 'c'), std::string(20, 'c')},
       2,
       21},
      {"a long text not in column 1 first ends the line, then wraps",
       [&](Console& c) {
         // After "abcd" the cursor is in column 5, so the line is ended before the 100 characters
         // start. They fill row 2, put 20 in row 3, and the line end leaves the cursor on row 4.
         c.printText("abcd", false);
         c.printText(c100, true);
       },
       {"abcd", std::string(80, 'c'), std::string(20, 'c')},
       4,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These locals replace the fixture's objects, so each case starts from an empty screen and its
    // expected rows can be counted from row 1.
    Screen s;
    NullDisplay d;
    ScriptedKeys k;
    Console own(s, d, k);
    c.print(own);
    EXPECT_TRUE(screenShows(s, c.rows));
    EXPECT_EQ(s.cursorRow(), c.cursorRow);
    EXPECT_EQ(s.cursorColumn(), c.cursorColumn);
  }
}

TEST_F(ConsoleTest, EndingTheLineOnRow24ScrollsRowsOneTo24Only) {
  console.moveCursor(25, 1);
  console.printText("status", false);
  console.moveCursor(1, 1);
  // The line is ended after rows 1 to 23 only. Ending it after "row 24" as well would scroll
  // before the colours are changed, and the check on the new row's attribute would fail.
  for (int i = 1; i <= 24; ++i) console.printText("row " + std::to_string(i), i < 24);
  console.setColours(1, 15);
  console.printText("", true);
  console.printText("new", false);

  std::vector<std::string> rows;
  // One scroll drops "row 1" and moves the rest up by one, so "row 2" is expected at the top and
  // "new" on row 24. Row 25 lies outside the scrolled area and keeps "status".
  for (int i = 2; i <= 24; ++i) rows.push_back("row " + std::to_string(i));
  rows.push_back("new");
  rows.push_back("status");
  EXPECT_TRUE(screenShows(screen, rows));
  expectCursor(24, 4);
  EXPECT_EQ(screen.cell(24, 80).attr, 0x71);  // the new row is blank in the current colours
  EXPECT_EQ(screen.cell(25, 1).attr, 0x07);
}

TEST_F(ConsoleTest, WrappingOnRow24Scrolls) {
  console.moveCursor(23, 1);
  console.printText("above", true);
  console.printText(std::string(100, 'w'), false);
  // "above" starts on row 23 and the wrap scrolls once, so it ends on row 22 below 21 empty rows.
  // The first 80 characters move to row 23 and the remaining 20 are on row 24.
  std::vector<std::string> rows(21);
  rows.push_back("above");
  rows.push_back(std::string(80, 'w'));
  rows.push_back(std::string(20, 'w'));
  EXPECT_TRUE(screenShows(screen, rows));
  expectCursor(24, 21);
}

// ---------------------------------------------------------------- colours

TEST_F(ConsoleTest, ColourAttributes) {
  struct Case {
    int foreground, background;
    uint8_t attribute;
  };
  // The low four bits hold the foreground modulo 16, bits 4 to 6 the background modulo 8, and bit
  // 7 is set for foregrounds from 16 up. So 1 on 15 gives 0x71, and 16 on 8 gives 0x80.
  const std::vector<Case> cases = {
      {1, 15, 0x71}, {7, 0, 0x07}, {15, 7, 0x7F}, {16, 8, 0x80}, {31, 15, 0xFF}, {0, 0, 0x00},
  };
  for (const Case& c : cases) {
    console.setColours(c.foreground, c.background);
    EXPECT_EQ(screen.attribute(), c.attribute) << c.foreground << "," << c.background;
  }
}

TEST_F(ConsoleTest, ColoursApplyToNewTextOnly) {
  console.printText("a", false);
  console.setColours(1, 15);
  console.printText("b", false);
  EXPECT_EQ(screen.cell(1, 1).attr, 0x07);
  EXPECT_EQ(screen.cell(1, 2).attr, 0x71);
  console.clearScreen();
  // The far corner is checked because clearing covers row 25 too, unlike scrolling, and fills with
  // the current colours rather than the default ones.
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x71}));
  expectCursor(1, 1);
}

TEST_F(ConsoleTest, ColoursOutOfRangeFail) {
  // Valid values are 0 to 31 for the foreground and 0 to 15 for the background; each number is
  // tried just outside its range while the other is valid.
  const std::vector<std::pair<int, int>> bad = {{32, 0}, {0, 16}, {-1, 0}, {0, -1}, {100, 100}};
  // Sets an attribute that differs from the default, so the check after each refused call can tell
  // "left unchanged" from "reset".
  console.setColours(1, 15);
  for (auto [foreground, background] : bad) {
    EXPECT_THROW(console.setColours(foreground, background), RuntimeFailure)
        << foreground << "," << background;
    EXPECT_EQ(screen.attribute(), 0x71);
  }
}

// ---------------------------------------------------------------- cursor

TEST_F(ConsoleTest, MoveCursorBounds) {
  struct Case {
    int row, column;
    bool accepted;
  };
  // Row 25 is a valid target although printing never scrolls into it; 0 is refused because
  // counting starts at 1.
  const std::vector<Case> cases = {
      {1, 1, true},  {24, 80, true}, {25, 1, true},  {25, 80, true}, {12, 40, true},
      {0, 1, false}, {1, 0, false},  {26, 1, false}, {1, 81, false}, {-1, 5, false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      console.moveCursor(c.row, c.column);
      EXPECT_EQ(screen.cursorRow(), c.row);
      EXPECT_EQ(screen.cursorColumn(), c.column);
    } else {
      EXPECT_THROW(console.moveCursor(c.row, c.column), RuntimeFailure) << c.row << "," << c.column;
    }
  }
}

TEST_F(ConsoleTest, MoveCursorClearsThePendingWrap) {
  console.printText(std::string(80, 'a'), false);
  // Guards the premise: without a pending wrap here, the rest of the test would pass without
  // proving anything.
  ASSERT_TRUE(screen.pendingWrap());
  console.moveCursor(5, 10);
  console.printText("x", false);
  EXPECT_EQ(screen.cell(5, 10).ch, 'x');
  expectCursor(5, 11);
}

TEST_F(ConsoleTest, CurrentRow) {
  struct Case {
    int row;
    int printedTo;  // column reached by the text printed from column 1
    int currentRow;
  };
  // currentRow tells where the next character would go, which differs from the cursor's row only
  // while a wrap is pending above row 24. With 79 characters the cursor is in column 80 too, but
  // no wrap is pending.
  const std::vector<Case> cases = {
      {5, 10, 5},    // cursor in column 11 of row 5
      {5, 80, 6},    // wrap pending: the next character goes to row 6
      {24, 80, 24},  // wrap pending on row 24: scrolling keeps it there
      {24, 79, 24}, {1, 0, 1},
  };
  for (const Case& c : cases) {
    // Also drops any wrap left pending by the case before, so the text starts in column 1 of the
    // wanted row.
    console.moveCursor(c.row, 1);
    console.printText(std::string(c.printedTo, 'x'), false);
    EXPECT_EQ(console.currentRow(), c.currentRow) << c.row << "/" << c.printedTo;
  }
}

// ---------------------------------------------------------------- display calls

// Records what the console asks of the display and when keys are read.
struct RecordingDisplay : Display {
  // Not owned: the vector belongs to the test and has to outlive this object. The key recorder can
  // share the same vector, which puts display calls and key reads in one order.
  std::vector<std::string>* log;
  explicit RecordingDisplay(std::vector<std::string>* l) : log(l) {}
  void changed(const Screen&) override { log->push_back("changed"); }
  void show(const Screen& s) override {
    // The cursor's visibility is recorded at the moment of the call, since the screen changes
    // again before the test looks at the log.
    log->push_back(s.cursorVisible() ? "show cursor" : "show");
  }
  void beep() override { log->push_back("beep"); }
};

struct RecordingKeys : ScriptedKeys {
  std::vector<std::string>* log;
  RecordingKeys(std::vector<std::string>* l, std::vector<Key> k)
      : ScriptedKeys(std::move(k)), log(l) {}
  Key readKey() override {
    // Logged before the key is fetched, so the entry is there even when the script is empty and
    // the base class ends the input.
    log->push_back("key");
    return ScriptedKeys::readKey();
  }
};

TEST(ConsoleDisplay, EveryChangeIsReported) {
  const std::vector<std::pair<const char*, std::function<void(Console&)>>> changes = {
      {"printText", [](Console& c) { c.printText("abc", false); }},
      {"printText end line", [](Console& c) { c.printText("", true); }},
      {"printNumber", [](Console& c) { c.printNumber(5, true); }},
      {"printNumber double", [](Console& c) { c.printNumber(0.5, false); }},
      {"clearScreen", [](Console& c) { c.clearScreen(); }},
      {"setColours", [](Console& c) { c.setColours(1, 15); }},
      {"moveCursor", [](Console& c) { c.moveCursor(3, 3); }},
  };
  for (const auto& [name, change] : changes) {
    std::vector<std::string> log;
    Screen screen;
    RecordingDisplay display(&log);
    ScriptedKeys keys;
    Console console(screen, display, keys);
    change(console);
    // Must be an ASSERT: calling back() on an empty vector in the next check would be undefined
    // behaviour.
    ASSERT_FALSE(log.empty()) << name;
    // "changed" has to be the last entry, so that the report follows the work and the display is
    // not left with an older state.
    EXPECT_EQ(log.back(), "changed") << name;
  }
}

TEST(ConsoleDisplay, ScreenIsShownBeforeEveryWait) {
  std::vector<std::string> log;
  Screen screen;
  RecordingDisplay display(&log);
  // The k answers readKey; a, b and Enter make up the line, which gives the three waits checked
  // below.
  RecordingKeys keys(&log, joinKeys({typed("k"), typed("ab\r")}));
  Console console(screen, display, keys);

  console.readKey();
  // The whole log is compared: a one-key read shows the screen once, with the cursor hidden, and
  // reports no change.
  ASSERT_EQ(log, (std::vector<std::string>{"show", "key"}));

  log.clear();
  console.readLine("");
  // Before each of the three keys of the line the screen is shown, with the
  // cursor visible; after Enter it is hidden again.
  std::vector<std::string> waits;
  // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
  // log. Each "key" contributes the entry directly before it, so other display calls in between do
  // not matter.
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i + 1] == "key") waits.push_back(log[i]);
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"show cursor", "show cursor", "show cursor"}));
  EXPECT_FALSE(screen.cursorVisible());
}

// ---------------------------------------------------------------- readKey

TEST_F(ConsoleTest, ReadKeyGivesZeroOnceForKeysWithoutCharacter) {
  keys.then({named(KeyName::Up), Key::character('x'), named(KeyName::F1), Key::character(kKeyBreak),
             Key::character(kKeyEnter), named(KeyName::Other)});
  // Built with a count because the literal "\0" would be converted to an empty string, which is
  // not what a key without a character returns.
  EXPECT_EQ(console.readKey(), std::string(1, '\0'));
  EXPECT_EQ(console.readKey(), "x");
  EXPECT_EQ(console.readKey(), std::string(1, '\0'));
  EXPECT_EQ(console.readKey(), "\x03");  // Ctrl-C is an ordinary key here
  EXPECT_EQ(console.readKey(), "\r");
  EXPECT_EQ(console.readKey(), std::string(1, '\0'));
  EXPECT_THROW(console.readKey(), ProgramEnd);  // the input has ended
}

TEST(ConsoleKeysEnd, NoKeyAndNoLineOnceTheKeysRunOut) {
  Screen screen;
  NullDisplay display;
  KeysThatRunOut keys(joinKeys({typed("k"), typed("ab"), {named(KeyName::Left)}}));
  Console console(screen, display, keys);
  EXPECT_EQ(console.nextKey(), "k");
  EXPECT_FALSE(console.keysEnded());
  // Starts with a value so that the nullopt checked below can only have come from the call.
  std::optional<std::string> line = "value";
  // nextLine and nextKey report the end of the keys with nullopt, where readLine and readKey throw
  // ProgramEnd.
  EXPECT_NO_THROW(line = console.nextLine("Name"));
  EXPECT_EQ(line, std::nullopt);
  EXPECT_TRUE(console.keysEnded());
  // The entry stays as typed, the cursor where the editing left it and
  // hidden again, and the line is not ended.
  EXPECT_TRUE(screenShows(screen, {"Name? ab"}));
  EXPECT_EQ(screen.cursorRow(), 1);
  // "Name? " takes six columns, a and b are in 7 and 8, and the Left key moved the cursor back
  // from 9 to 8.
  EXPECT_EQ(screen.cursorColumn(), 8);
  EXPECT_FALSE(screen.cursorVisible());
  std::optional<std::string> key = "x";
  EXPECT_NO_THROW(key = console.nextKey());
  EXPECT_EQ(key, std::nullopt);
  // One end was met inside nextLine and one by the last nextKey.
  EXPECT_EQ(keys.endsGiven(), 2);
}

TEST_F(ConsoleTest, ReadKeyDoesNotEchoOrMoveTheCursor) {
  console.printText("Your choice: ", false);
  keys.then(typed("d"));
  EXPECT_EQ(console.readKey(), "d");
  EXPECT_TRUE(screenShows(screen, {"Your choice:"}));
  // screenShows ignores blanks at the end of a row, so the cursor is what proves that the blank
  // after the colon was printed: 13 characters put it in column 14.
  expectCursor(1, 14);
  EXPECT_FALSE(screen.cursorVisible());
}

// ---------------------------------------------------------------- readLine values

TEST_F(ConsoleTest, LineValues) {
  struct Case {
    const char* typed;
    const char* value;
  };
  // A plain value loses the blanks on both sides but keeps those inside. A value that starts with
  // a quote keeps all its blanks, up to the closing quote or, if there is none, to the end of the
  // entry.
  const std::vector<Case> cases = {
      {"  \"A,B\"  ", "A,B"},
      {"ab  ", "ab"},
      {"   ab", "ab"},
      {"a b  c ", "a b  c"},
      {"", ""},
      {"     ", ""},
      {"\"  x  \"", "  x  "},
      {"\"open to the end ", "open to the end "},
      {"\"\"", ""},
      {"a\"b\"", "a\"b\""},  // quotes inside a plain value are ordinary
      {"DATA", "DATA"},
  };
  // All cases go through the fixture's one console, so the screen fills up and scrolls; only the
  // returned values are compared.
  for (const Case& c : cases) {
    EXPECT_EQ(readLineFrom(typed(c.typed)), c.value) << '[' << c.typed << ']';
  }
}

TEST(InputValue, AnythingLeftAfterTheValueIsRefused) {
  // A comma ends a plain value, even an empty one, and what follows is left over. After a closing
  // quote only blanks may follow; a doubled quote is no escape, so "a""b" ends after the a.
  for (const char* text : {"A,B", "a,", ",", "  ,x", "\"a\"b", "\"a\" ,", "\"a\"\"b\""}) {
    EXPECT_FALSE(inputValue(text).has_value()) << '[' << text << ']';
  }
  // Tabs count as blanks (the Tab key itself only ever types blanks).
  EXPECT_EQ(inputValue("\t ab \t"), "ab");
  EXPECT_EQ(inputValue("\"ab\"\t"), "ab");
}

TEST_F(ConsoleTest, RefusedEntryIsRedoneFromStart) {
  keys.then(joinKeys({typed("A,B"), kEnter, typed("ok"), kEnter}));
  EXPECT_EQ(console.readLine("Name"), "ok");
  // The refused entry stays on screen, then come an empty row and the message, and the prompt is
  // printed again for the new entry.
  EXPECT_TRUE(screenShows(screen, {"Name? A,B", "", "Redo from start", "Name? ok"}));
  expectCursor(5, 1);
}

TEST_F(ConsoleTest, RedoStartsANewEmptyEntryInOverwriteMode) {
  keys.then(joinKeys({typed("x,"),
                      {named(KeyName::Insert)},
                      kEnter,
                      typed("ab"),
                      {named(KeyName::Home)},
                      typed("c"),
                      kEnter}));
  // Insert was switched on during the refused entry. Had it survived, the c typed at Home would
  // have been inserted and the value would be "cab".
  EXPECT_EQ(console.readLine(""), "cb");
}

// ---------------------------------------------------------------- readLine editing

TEST_F(ConsoleTest, EditingKeys) {
  const Key left = named(KeyName::Left), right = named(KeyName::Right);
  const Key home = named(KeyName::Home), end = named(KeyName::End);
  const Key del = named(KeyName::Delete), ins = named(KeyName::Insert);
  const Key ctrlEnd = named(KeyName::CtrlEnd);
  const Key wordLeft = named(KeyName::CtrlLeft), wordRight = named(KeyName::CtrlRight);
  const Key bs = Key::character(kKeyBackspace), esc = Key::character(kKeyEscape);
  const Key tab = Key::character(kKeyTab);
  struct Case {
    const char* name;
    std::vector<Key> script;
    std::string value;
    // Left null where the value says enough. It is needed where readLine trims blanks, or where
    // cells of deleted characters must be seen to be blank.
    const char* row = nullptr;  // row 1, where it shows more than the value
  };
  // Each case gives the keys before Enter. Tab stops are counted from the start of the entry, not
  // from the screen column: after "ab" a tab adds 6 blanks to reach 8, and after 8 characters it
  // adds 8 more. Cases for word moves type an X afterwards, which overwrites the character under
  // the cursor and so shows where the move ended: from Home in "ab cd ef" one Ctrl-Right stops at
  // the c, giving "ab Xd ef".
  const std::vector<Case> cases = {
      {"typing", typed("abc"), "abc"},
      {"backspace", joinKeys({typed("abc"), {bs}}), "ab", "? ab"},
      {"backspace in the middle", joinKeys({typed("abc"), {left, bs}}), "ac"},
      {"backspace at the start deletes under the cursor", joinKeys({typed("abc"), {home, bs}}),
       "bc", "? bc"},
      {"backspace on an empty entry", joinKeys({{bs}, typed("x")}), "x"},
      {"delete under the cursor", joinKeys({typed("abc"), {left, left, del}}), "ac", "? ac"},
      {"delete at the end does nothing", joinKeys({typed("abc"), {del}}), "abc"},
      {"overwrite is the starting mode", joinKeys({typed("abc"), {home}, typed("XY")}), "XYc"},
      {"overwrite at the end appends", joinKeys({typed("ab"), {left}, typed("XYZ")}), "aXYZ"},
      {"insert mode", joinKeys({typed("abc"), {home, ins}, typed("XY")}), "XYabc"},
      {"insert toggles back to overwrite",
       joinKeys({typed("abc"), {home, ins}, typed("X"), {ins}, typed("Y")}), "XYbc"},
      {"right moves within the entry", joinKeys({typed("abc"), {home, right}, typed("X")}), "aXc"},
      {"right at the end adds a blank", joinKeys({typed("ab"), {right, right}, typed("c")}),
       "ab  c", "? ab  c"},
      {"left at the start stays", joinKeys({typed("ab"), {home, left}, typed("X")}), "Xb"},
      {"home and end", joinKeys({typed("abc"), {home, end}, typed("d")}), "abcd"},
      {"ctrl-end erases to the end", joinKeys({typed("abcdef"), {left, left, left, ctrlEnd}}),
       "abc", "? abc"},
      {"ctrl-end at the start", joinKeys({typed("abcdef"), {home, ctrlEnd}, typed("z")}), "z",
       "? z"},
      {"esc erases the entry", joinKeys({typed("abcdef"), {esc}, typed("xy")}), "xy", "? xy"},
      {"tab from the start", joinKeys({{tab}, typed("x")}), "x", "?         x"},
      {"tab to the next multiple of 8", joinKeys({typed("ab"), {tab}, typed("x")}), "ab      x"},
      {"tab after 7 characters adds one blank", joinKeys({typed("abcdefg"), {tab}, typed("x")}),
       "abcdefg x"},
      {"tab after 8 characters adds eight", joinKeys({typed("abcdefgh"), {tab}, typed("x")}),
       "abcdefgh        x"},
      {"tab inserts in overwrite mode", joinKeys({typed("abcd"), {home, tab}}), "abcd",
       "?         abcd"},
      {"ctrl-right to the next word", joinKeys({typed("ab cd ef"), {home, wordRight}, typed("X")}),
       "ab Xd ef"},
      {"ctrl-right twice", joinKeys({typed("ab cd ef"), {home, wordRight, wordRight}, typed("X")}),
       "ab cd Xf"},
      {"ctrl-right from the last word to the end",
       joinKeys({typed("ab cd"), {home, wordRight, wordRight}, typed("X")}), "ab cdX"},
      {"ctrl-right skips punctuation", joinKeys({typed("a.;b"), {home, wordRight}, typed("X")}),
       "a.;X"},
      {"ctrl-left to the start of this word",
       joinKeys({typed("ab cdef"), {left, left, wordLeft}, typed("X")}), "ab Xdef"},
      {"ctrl-left to the previous word",
       joinKeys({typed("ab cd"), {left, left, wordLeft, wordLeft}, typed("X")}), "Xb cd"},
      {"ctrl-left from the end over blanks", joinKeys({typed("ab cd  "), {wordLeft}, typed("X")}),
       "ab Xd"},
      {"ctrl-left to the start", joinKeys({typed("  ab"), {wordLeft, wordLeft}, typed("X")}),
       "X ab"},
      {"keys without a character are ignored",
       joinKeys({typed("a"),
                 {named(KeyName::Up), named(KeyName::Down), named(KeyName::PageUp),
                  named(KeyName::PageDown), named(KeyName::F1), named(KeyName::F12),
                  named(KeyName::Other)},
                 typed("b")}),
       "ab", "? ab"},
      {"other control characters are ignored",
       joinKeys({typed("a"),
                 {Key::character(26), Key::character(0), Key::character(1), Key::character(10)},
                 typed("b")}),
       "ab", "? ab"},
      {"bytes from 128 up are characters", typed("\x82\xff"), "\x82\xff"},
      {"delete everything, blank cells left",
       joinKeys({typed("abcdef"), {home, del, del, del, del, del, del}}), "", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    NullDisplay d;
    // A copy, because the table is const and the Enter still has to be added.
    std::vector<Key> script = c.script;
    script.push_back(Key::character(kKeyEnter));
    ScriptedKeys k(script);
    Console own(s, d, k);
    // If the entry is refused or Enter is not seen, the keys run out and ProgramEnd is thrown.
    // Catching it here marks this case as failed and lets the rest of the table run.
    try {
      EXPECT_EQ(own.readLine(""), c.value);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the line was not accepted";
    }
    if (c.row) {
      EXPECT_EQ(screenRows(s)[0], c.row);
    }
    // Nothing may be left over: an entry accepted too early would leave keys unread.
    EXPECT_EQ(k.keysLeft(), 0u);
    // Keys that do nothing, such as Delete at the end or Backspace on an empty entry, are silent;
    // a beep is kept for refused additions.
    EXPECT_EQ(d.beeps, 0);
  }
}

TEST_F(ConsoleTest, EchoUsesTheCurrentColoursAndBlanksWhatIsDeleted) {
  console.setColours(1, 15);
  console.clearScreen();
  // A second colour pair, 0x4E, after clearing in 0x71, so that cells written by the entry can be
  // told from cells it never touched.
  console.setColours(14, 4);
  keys.then(joinKeys({typed("abc"), {Key::character(kKeyBackspace)}, kEnter}));
  EXPECT_EQ(console.readLine(""), "ab");
  // "? " takes columns 1 and 2, so a, b and c were typed into columns 3, 4 and 5.
  EXPECT_EQ(screen.cell(1, 3), (Cell{'a', 0x4E}));
  EXPECT_EQ(screen.cell(1, 5), (Cell{' ', 0x4E}));  // where the c was
  EXPECT_EQ(screen.cell(1, 6), (Cell{' ', 0x71}));  // never used by the entry
}

TEST_F(ConsoleTest, EntryWrapsLikePrintedText) {
  // The prompt and "? " fill 72 columns; the entry starts in column 73. The
  // keys run out while the entry is being edited, which leaves it on screen.
  const std::string prompt(70, 'p');
  keys.then(typed(std::string(20, 'e')));
  EXPECT_THROW(console.readLine(prompt), ProgramEnd);
  EXPECT_TRUE(screenShows(screen, {prompt + "? " + std::string(8, 'e'), std::string(12, 'e')}));
  // Eight of the 20 characters fill columns 73 to 80 and twelve go to row 2, which leaves the
  // cursor in column 13.
  expectCursor(2, 13);
  EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(ConsoleTest, ShorterEntryBlanksTheCellsItUsed) {
  const std::string prompt(70, 'p');
  // Fifteen of 20 characters are deleted, so the entry shrinks back from row 2 to row 1, and the
  // 12 cells it used on row 2 have to be blanked.
  keys.then(joinKeys(
      {typed(std::string(20, 'e')), std::vector<Key>(15, Key::character(kKeyBackspace)), kEnter}));
  EXPECT_EQ(console.readLine(prompt), "eeeee");
  EXPECT_TRUE(screenShows(screen, {prompt + "? eeeee"}));
  // The line end counts from where the entry now ends, on row 1, not from the lowest row it once
  // reached.
  expectCursor(2, 1);
}

TEST_F(ConsoleTest, EntryEndingInColumn80LeavesNoEmptyRow) {
  // "? " and 78 characters make exactly 80, so Enter arrives with a wrap pending and must move
  // down only once.
  keys.then(joinKeys({typed(std::string(78, 'x')), kEnter}));
  EXPECT_EQ(console.readLine(""), std::string(78, 'x'));
  expectCursor(2, 1);
  console.printText("next", false);
  EXPECT_TRUE(screenShows(screen, {"? " + std::string(78, 'x'), "next"}));
}

TEST_F(ConsoleTest, EntryPastRow24ScrollsAndItsStartMovesUp) {
  console.moveCursor(23, 1);
  console.printText("above", true);
  // 100 characters from column 3 of row 24: the text area scrolls once, the
  // entry now starts on row 23. Home and a typed X then change its first cell.
  keys.then(joinKeys({typed(std::string(100, 'e')), {named(KeyName::Home)}, typed("X"), kEnter}));
  EXPECT_EQ(console.readLine(""), "X" + std::string(99, 'e'));
  // "above" starts on row 23 and moves up twice, once when the entry wraps and once at the line
  // end, so it ends on row 21 below 20 empty rows.
  std::vector<std::string> rows(20);
  rows.push_back("above");
  rows.push_back("? X" + std::string(77, 'e'));
  rows.push_back(std::string(22, 'e'));
  rows.push_back("");  // the line was ended after the text: scrolled again
  EXPECT_TRUE(screenShows(screen, rows));
  expectCursor(24, 1);
}

TEST_F(ConsoleTest, EntryStartingAfterAPendingWrapOnRow24) {
  console.moveCursor(24, 1);
  // Prompt and "? " end exactly in column 80.
  keys.then(joinKeys({typed("ab"), kEnter}));
  EXPECT_EQ(console.readLine(std::string(78, 'p')), "ab");
  // The first character scrolled the text area, and so did the line end.
  std::vector<std::string> rows(21);
  // The blank after the question mark is in column 80 and, like other blanks at the end of a row,
  // is not part of the compared text.
  rows.push_back(std::string(78, 'p') + "?");
  rows.push_back("ab");
  EXPECT_TRUE(screenShows(screen, rows));
  expectCursor(24, 1);
}

TEST_F(ConsoleTest, EntryOnRow25EndsWithThatRow) {
  // Row 25 does not wrap; the entry takes only the rest of the row.
  console.moveCursor(25, 1);
  keys.then(joinKeys({typed(std::string(80, 'x')), kEnter}));
  EXPECT_EQ(console.readLine(""), std::string(78, 'x'));
  // 78 cells are left after "? ", so the last two of the 80 keys are refused, one beep each, and
  // the entry is still accepted.
  EXPECT_EQ(display.beeps, 2);
  EXPECT_EQ(screenRows(screen)[24], "? " + std::string(78, 'x'));
  // Ending the line on row 25 puts the cursor on row 24, back in the text area.
  expectCursor(24, 1);
}

TEST_F(ConsoleTest, EntryIsLimitedTo255Characters) {
  keys.then(joinKeys({typed(std::string(260, 'x')), kEnter}));
  EXPECT_EQ(console.readLine(""), std::string(255, 'x'));
  // One beep for each of the five characters beyond 255; the refused keys do not end the entry.
  EXPECT_EQ(display.beeps, 5);
}

TEST_F(ConsoleTest, FullEntryRefusesEveryAddition) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string value;
    int beeps;
  };
  const std::string full(255, 'x');
  // The limit applies to what makes the entry longer. Right at the end would add a blank, so it is
  // refused as well, while replacing a character keeps the length at 255 and is accepted.
  const std::vector<Case> cases = {
      {"right at the end", {named(KeyName::Right)}, full, 1},
      {"tab", {Key::character(kKeyTab)}, full, 1},
      {"insert mode", {named(KeyName::Home), named(KeyName::Insert), Key::character('y')}, full, 1},
      {"overwrite still replaces",
       {named(KeyName::Home), Key::character('y')},
       "y" + full.substr(1),
       0},
      {"room made by backspace",
       {Key::character(kKeyBackspace), Key::character('y')},
       full.substr(1) + "y",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    NullDisplay d;
    // Typing the full 255 characters makes no beep of its own, so the count belongs to the keys of
    // the case.
    ScriptedKeys k(joinKeys({typed(full), c.keys, kEnter}));
    Console own(s, d, k);
    EXPECT_EQ(own.readLine(""), c.value);
    EXPECT_EQ(d.beeps, c.beeps);
  }
}

// A character that code page 437 cannot hold is refused like any other
// refused key: a beep, and the entry stays as it was.
TEST_F(ConsoleTest, CharacterWithoutAGlyphIsRefusedWithABeep) {
  const Key foreign = named(KeyName::Foreign);
  keys.then(joinKeys({typed("ab"), {foreign, foreign}, typed("c"), {foreign}, kEnter}));
  EXPECT_EQ(console.readLine(""), "abc");
  EXPECT_EQ(display.beeps, 3);
  EXPECT_EQ(screenRows(screen)[0], "? abc");
}

TEST_F(ConsoleTest, TabTakesOnlyTheRoomLeft) {
  // A quote first, so that the value keeps the blanks at its end.
  keys.then(joinKeys(
      {typed("\"" + std::string(251, 'x')), {Key::character(kKeyTab)}, typed("y"), kEnter}));
  // The quote and 251 characters make 252, leaving room for 3. The next tab stop is 256, so the
  // tab adds the 3 blanks that fit and beeps for the missing one.
  EXPECT_EQ(console.readLine(""), std::string(251, 'x') + "   ");
  EXPECT_EQ(display.beeps, 2);  // the tab wanted four blanks; the y found no room
}

// ---------------------------------------------------------------- break

TEST_F(ConsoleTest, CtrlCWhileEditingEndsTheProgram) {
  // abc typed, the cursor moved back, Ctrl-C with two keys typed ahead behind
  // it; then, later, the key that answers "Hit any key".
  keys.then(
      joinKeys({typed("abc"), {named(KeyName::Left), named(KeyName::Left)}, typed("\x03zz")}));
  // Queued with a separate call, so it stands for a key pressed later: the discard at the break
  // drops the two z keys waiting in the first batch but not this one.
  keys.then(typed("k"));
  EXPECT_THROW(console.readLine("Name"), ProgramEnd);
  // The cursor was on the b when the break came, yet "*Break*" stands after the c: it is printed
  // from the end of the entry, so no typed text is overwritten.
  EXPECT_TRUE(screenShows(screen, {"Name? abc*Break*", "Hit any key to return to system"}));
  expectCursor(3, 1);
  EXPECT_EQ(keys.keysDiscarded(), 2u);
  // The two discarded keys are not counted as read.
  EXPECT_EQ(keys.keysRead(), 7u);  // a b c Left Left Ctrl-C k
  EXPECT_EQ(keys.keysLeft(), 0u);
  EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(ConsoleTest, BreakTextIsAnItemOfItsOwn) {
  // The entry ends in column 76: "*Break*" does not fit and goes to the next row.
  keys.then(joinKeys({typed(std::string(74, 'x')), typed("\x03")}));
  keys.then(typed("\x03"));  // Ctrl-C at the one-key read is just a key
  EXPECT_THROW(console.readLine(""), ProgramEnd);
  EXPECT_TRUE(screenShows(
      screen, {"? " + std::string(74, 'x'), "*Break*", "Hit any key to return to system"}));
  expectCursor(4, 1);
  EXPECT_EQ(keys.keysLeft(), 0u);
}

// ---------------------------------------------------------------- upperCase

TEST(UpperCase, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, out;
  };
  // The second case has the neighbours of both letter ranges: the backquote and { around a to z, @
  // and [ around A to Z. In the fourth, two high bytes stay as they are while the x after them
  // still changes.
  const std::vector<Case> cases = {
      {"data.qvn", "DATA.QVN"},
      {"azAZ09{`@[", "AZAZ09{`@["},
      {"\x82\xe9\xff\x80", "\x82\xe9\xff\x80"},  // bytes from 128 up stay as they are
      {"\xc3\xa4x", "\xc3\xa4X"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Console::upperCase(c.in), c.out) << c.in;
}

}  // namespace

TEST(ConsoleCursorShape, InsertModeShowsABlockUntilTheLineIsAccepted) {
  // The display sees the shape of the cursor at each wait for a key.
  struct ShapeDisplay : Display {
    // One element for each call of show, which the console makes before it waits for a key;
    // copying the flag then matters because the screen changes afterwards.
    std::vector<bool> inserts;
    void changed(const Screen&) override {}
    void show(const Screen& s) override { inserts.push_back(s.cursorInsert()); }
    void beep() override {}
  };
  Screen screen;
  ShapeDisplay display;
  ScriptedKeys keys(joinKeys({{Key::named(KeyName::Insert)},
                              charKeys("a"),
                              {Key::named(KeyName::Insert)},
                              charKeys("\r")}));
  Console console(screen, display, keys);
  EXPECT_EQ(console.readLine("Name"), "a");
  // The four waits are for Insert, a, Insert and Enter. The shape changes at the wait after each
  // Insert, so it is a block for the second and third only.
  EXPECT_EQ(display.inserts, (std::vector<bool>{false, true, true, false}));
  EXPECT_FALSE(screen.cursorInsert());
}
