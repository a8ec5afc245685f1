// The renderer's output, checked by playing it on a small terminal emulator
// and by its exact bytes where those matter.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/screen_rows.h"
#include "support/virtual_terminal.h"
#include "terminal/cp437.h"

namespace {

// A model with some of everything: colours, blink, every byte value.
Screen sampleScreen() {
  // The returned model ends with colours 7 on 0 and its cursor at the right edge of row 25.
  // Several tests below lean on both, so changing the last lines here changes the exact bytes they
  // expect.
  Screen screen;
  screen.setColours(1, 15);
  screen.clear();
  for (char c : std::string("Menu")) screen.put(static_cast<uint8_t>(c));
  screen.moveTo(3, 1);
  // 256 bytes from row 3, column 1 fill rows 3 to 5 and 16 columns of row 6. The foreground runs
  // through 0 to 31 and the background goes up by one every 32 bytes, so neighbouring cells differ
  // in attribute and the renderer has to switch colours constantly.
  for (int b = 0; b < 256; ++b) {
    screen.setColours(b % 32, (b / 32) % 16);
    screen.put(static_cast<uint8_t>(b));
  }
  screen.setColours(7, 0);
  // Six characters from column 75 end exactly in column 80 of the last row. The cursor then waits
  // there instead of moving on, which RedrawAllSendsEverythingAgain checks as row 25, column 80.
  screen.moveTo(25, 75);
  for (char c : std::string("end!!!")) screen.put(static_cast<uint8_t>(c));
  return screen;
}

TEST(Renderer, FirstUpdateShowsTheWholeModel) {
  const Screen screen = sampleScreen();
  Renderer renderer(80, 25);
  const std::string out = renderer.update(screen);
  // Searching backwards from position 0 can match at the very start alone, so this is a "starts
  // with" test. Autowrap has to be off before any cell is drawn, or filling column 80 of the last
  // row could scroll the window.
  EXPECT_EQ(out.rfind("\x1b[?7l\x1b[?25l", 0), 0u) << "autowrap off and cursor hidden first";
  VirtualTerminal vt(80, 25);
  vt.play(out);
  EXPECT_TRUE(vt.shows(screen));
  EXPECT_FALSE(vt.autowrap);
  EXPECT_FALSE(vt.cursorVisible);
  EXPECT_EQ(vt.writesPastEdge, 0);
}

TEST(Renderer, PaletteColoursMapOntoAnsiColours) {
  struct ColourCase {
    uint8_t attribute;
    std::string sgr;
  };
  // The low four bits are the foreground, the next three the background and the top bit is blink.
  // The palette counts blue as 1 and red as 4, ANSI the other way round: 0x71 has foreground 1 and
  // background 7, giving 34 and 47, while 0x0A is bright green, giving 92.
  const std::vector<ColourCase> cases = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x71, "\x1b[0;34;47m"},    // blue on light grey
      {0x14, "\x1b[0;31;44m"},    // red on blue
      {0x36, "\x1b[0;33;46m"},    // brown on cyan
      {0x62, "\x1b[0;32;43m"},    // green on brown
      {0x55, "\x1b[0;35;45m"},    // magenta on magenta
      {0x08, "\x1b[0;90;40m"},    // dark grey
      {0x09, "\x1b[0;94;40m"},    // light blue
      {0x0A, "\x1b[0;92;40m"},    // light green
      {0x0B, "\x1b[0;96;40m"},    // light cyan
      {0x4C, "\x1b[0;91;41m"},    // light red on red
      {0x0D, "\x1b[0;95;40m"},    // light magenta
      {0x1E, "\x1b[0;93;44m"},    // yellow on blue
      {0x0F, "\x1b[0;97;40m"},    // white
      {0x87, "\x1b[0;37;40;5m"},  // blinking
      {0xFF, "\x1b[0;97;47;5m"},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(sgrFor(c.attribute), c.sgr);
    Screen screen;
    screen.setColours(0, 0);  // an attribute none of the cases has
    screen.clear();
    Renderer renderer;
    // The first update is thrown away. It brings the renderer level with the model, so that the
    // second one holds the single changed cell and can be compared byte for byte: cursor move,
    // attribute, glyph.
    renderer.update(screen);
    screen.setCell(2, 5, ::Cell{'x', c.attribute});
    EXPECT_EQ(renderer.update(screen), "\x1b[2;5H" + c.sgr + "x");
  }
}

TEST(Renderer, OnlyChangedCellsAreSent) {
  Screen screen = sampleScreen();
  Renderer renderer(80, 25);
  VirtualTerminal vt(80, 25);
  vt.play(renderer.update(screen));

  // The renderer remembers what it has sent, so a second update of an unchanged model must be
  // empty, without even a cursor move.
  EXPECT_EQ(renderer.update(screen), "") << "nothing changed, nothing sent";

  screen.setColours(7, 0);
  putText(screen, 10, 20, "ab");
  putText(screen, 12, 1, "c");
  const std::string out = renderer.update(screen);
  // No colour sequence is expected: the last cells drawn, "end!!!", were already 7 on 0, and the
  // renderer keeps track of the attribute in force. The two changed places are far apart, so each
  // gets its own cursor move.
  EXPECT_EQ(out, "\x1b[10;20Hab\x1b[12;1Hc");
  vt.play(out);
  EXPECT_TRUE(vt.shows(screen));

  screen.setColours(14, 4);
  putText(screen, 12, 2, "d");
  // Drawing "c" in column 1 of row 12 left the terminal's cursor in column 2, where "d" belongs,
  // so the move is saved and just the new attribute goes out: foreground 14 is 93, background 4 is
  // 41.
  EXPECT_EQ(renderer.update(screen), "\x1b[0;93;41md") << "the cursor is already there";
}

TEST(Renderer, ControlBytesAreDrawnAsGlyphs) {
  Screen screen;
  Renderer renderer;
  renderer.update(screen);
  const std::vector<uint8_t> bytes = {0x00, 0x07, 0x08, 0x0A, 0x0D, 0x1B, 0x7F, 0x9B, 0xFF};
  screen.moveTo(1, 1);
  for (uint8_t b : bytes) screen.put(b);
  const std::string out = renderer.update(screen);
  // One cursor move and then an unbroken run of glyphs. If put obeyed a byte such as 0x0A or 0x0D
  // instead of storing it, the cells would not be adjacent and the output would differ. Byte 0
  // must be sent as well, although it looks blank.
  std::string expected = "\x1b[1;1H";
  for (uint8_t b : bytes) appendGlyphUtf8(expected, b);
  EXPECT_EQ(out, expected);
  VirtualTerminal vt(80, 25);
  vt.play(out);  // fails on any raw control byte
}

TEST(Renderer, CursorShownOnlyWhileTheModelWantsIt) {
  Screen screen;
  Renderer renderer;
  renderer.update(screen);

  screen.moveTo(5, 12);
  screen.setCursorVisible(true);
  // The cursor is placed and shaped before it is shown, so it never appears in the wrong place.
  // Shape 4 is a steady underline.
  EXPECT_EQ(renderer.update(screen), "\x1b[5;12H\x1b[4 q\x1b[?25h");
  EXPECT_EQ(renderer.update(screen), "");

  // Drawing hides it, and it comes back at the model's cursor.
  screen.put('x');
  // The shape is not sent again, and no move is needed: the terminal's cursor already stood at row
  // 5, column 12, and after the glyph it stands where the model's does.
  EXPECT_EQ(renderer.update(screen), "\x1b[?25lx\x1b[?25h");

  screen.setCursorVisible(false);
  EXPECT_EQ(renderer.update(screen), "\x1b[?25l");
}

TEST(Renderer, CursorIsABlockInInsertModeAndTheTerminalsOwnAtTheEnd) {
  Screen screen;
  Renderer renderer;
  VirtualTerminal vt(80, 25);
  screen.setCursorVisible(true);
  vt.play(renderer.update(screen));
  EXPECT_EQ(vt.cursorShape, 4);
  screen.setCursorInsert(true);
  vt.play(renderer.update(screen));
  // Shape 2 is a steady block, 4 a steady underline, and 0 asks for the terminal's default. The
  // emulator is played all three outputs in turn, so it ends in the state a real terminal would be
  // left in.
  EXPECT_EQ(vt.cursorShape, 2);
  screen.setCursorVisible(false);
  vt.play(renderer.finish(screen));
  EXPECT_EQ(vt.cursorShape, 0);
}

TEST(Renderer, CursorInPendingWrapStaysInColumn80) {
  Screen screen;
  Renderer renderer;
  screen.setCursorVisible(true);
  putText(screen, 4, 80, "z");
  // After a character in column 80 the model's cursor stays in that column and wraps with the next
  // character. The renderer must not turn this into column 81 or into column 1 of row 5.
  ASSERT_TRUE(screen.pendingWrap());
  VirtualTerminal vt(80, 25);
  vt.play(renderer.update(screen));
  EXPECT_EQ(vt.cursorRow, 4);
  EXPECT_EQ(vt.cursorColumn, 80);
  EXPECT_TRUE(vt.cursorVisible);
}

TEST(Renderer, LargerWindowIsClearedInTheClearBackground) {
  Screen screen;
  screen.setColours(1, 15);  // blue on light grey
  screen.clear();
  putText(screen, 1, 1, "Menu");
  Renderer renderer(100, 30);
  VirtualTerminal vt(100, 30);
  const std::string out = renderer.update(screen);
  // The cells outside the 80 by 25 model are in no diff, so an erase has to colour them. An erase
  // fills with the background in force, hence the attribute before it; and it wipes the text too,
  // hence the cells after it.
  const size_t clear = out.find("\x1b[0;34;47m\x1b[2J");
  EXPECT_NE(clear, std::string::npos) << "attribute set, then erase";
  EXPECT_LT(clear, out.find("Menu"));
  vt.play(out);
  EXPECT_EQ(vt.clears, 1);
  EXPECT_EQ(vt.clearBackground, 7);
  EXPECT_TRUE(vt.shows(screen));

  putText(screen, 2, 1, "more");
  EXPECT_EQ(renderer.update(screen).find("\x1b[2J"), std::string::npos) << "no clear, no erase";

  screen.setColours(7, 4);
  screen.clear();
  vt.play(renderer.update(screen));
  EXPECT_EQ(vt.clears, 2);
  // The emulator reports palette numbers: red is 4 here, although ANSI code 41 selects it.
  EXPECT_EQ(vt.clearBackground, 4);
  EXPECT_TRUE(vt.shows(screen));
}

TEST(Renderer, WindowOfTheModelsSizeIsNeverErased) {
  Screen screen;
  screen.setColours(1, 15);
  screen.clear();
  Renderer renderer(80, 25);
  VirtualTerminal vt(80, 25);
  vt.play(renderer.update(screen));
  // The model clears its screen, yet its cells cover this window completely, so drawing them is
  // enough and no erase is sent.
  EXPECT_EQ(vt.clears, 0);
  EXPECT_TRUE(vt.shows(screen));
}

TEST(Renderer, Row25IsNotShownIn24Rows) {
  Screen screen;
  putText(screen, 25, 1, "hidden");
  putText(screen, 24, 1, "shown");
  Renderer renderer(80, 24);
  VirtualTerminal vt(80, 24);  // fails on a cursor below row 24
  const std::string out = renderer.update(screen);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  vt.play(out);
  // The model holds text in row 25 and the comparison must still succeed, so it covers the rows
  // that the window has.
  EXPECT_TRUE(vt.shows(screen));
}

TEST(Renderer, ResizeRedrawsEverything) {
  Screen screen = sampleScreen();
  Renderer renderer(80, 24);
  renderer.update(screen);

  // Same size again (the terminal may have scrolled or reflowed): all cells.
  renderer.resize(80, 24);
  // A blank emulator stands for a window whose contents are unknown. A cell that the renderer
  // skipped as already sent would be missing on it.
  VirtualTerminal same(80, 24);
  std::string out = renderer.update(screen);
  same.play(out);
  EXPECT_TRUE(same.shows(screen));
  EXPECT_EQ(same.clears, 0);

  // Grown past the model: erased in the last clear's background first.
  renderer.resize(120, 40);
  VirtualTerminal grown(120, 40);
  grown.play(renderer.update(screen));
  // The model was last cleared before the first update, in a window that needed no erase, so that
  // background has to be remembered until the window grows.
  EXPECT_EQ(grown.clears, 1);
  EXPECT_EQ(grown.clearBackground, 7);  // sampleScreen clears blue on light grey
  EXPECT_TRUE(grown.shows(screen));

  // Shrunk: drawn again, no erase.
  renderer.resize(80, 25);
  VirtualTerminal shrunk(80, 25);
  shrunk.play(renderer.update(screen));
  EXPECT_EQ(shrunk.clears, 0);
  EXPECT_TRUE(shrunk.shows(screen));
}

TEST(Renderer, GrowingBeforeAnyClearErasesNothing) {
  Screen screen;
  putText(screen, 1, 1, "x");
  Renderer renderer(80, 24);
  renderer.update(screen);
  renderer.resize(100, 30);
  // No clear has given a background to fill the margin with, so growing the window alone must not
  // cause an erase.
  EXPECT_EQ(renderer.update(screen).find("\x1b[2J"), std::string::npos);
}

TEST(Renderer, FinishHandsTheTerminalBack) {
  Screen screen = sampleScreen();
  Renderer renderer(80, 25);
  renderer.update(screen);
  screen.moveTo(7, 3);
  const std::string out = renderer.finish(screen);
  // Everything was drawn already, so these bytes are the whole hand-over, in this order:
  // attributes reset, cursor at the model's place, default shape, cursor shown, autowrap on again.
  EXPECT_EQ(out, "\x1b[0m\x1b[7;3H\x1b[0 q\x1b[?25h\x1b[?7h");
  EXPECT_FALSE(renderer.started());
}

TEST(Renderer, FinishDrawsWhatIsStillMissing) {
  Screen screen = sampleScreen();
  Renderer renderer(80, 25);
  VirtualTerminal vt(80, 25);
  vt.play(renderer.update(screen));
  putText(screen, 20, 1, "Bye");
  vt.play(renderer.finish(screen));
  EXPECT_TRUE(vt.shows(screen)) << "the drawn cells stay as they are";
  EXPECT_TRUE(vt.cursorVisible);
  EXPECT_TRUE(vt.autowrap);
  EXPECT_EQ(vt.cursorRow, 20);
  // "Bye" is three characters from column 1, so the cursor is handed back in column 4, right after
  // it.
  EXPECT_EQ(vt.cursorColumn, 4);
}

// What the window showed before goes into its scrollback: one line feed
// for each of its rows, before anything is drawn, and only the first time.
TEST(Renderer, FirstUpdatePushesTheWindowIntoTheScrollback) {
  for (const int rows : {24, 25, 40}) {
    SCOPED_TRACE(rows);
    const Screen screen = sampleScreen();
    Renderer renderer(80, rows);
    VirtualTerminal vt(80, rows);
    vt.cursorRow = 7;  // where the shell left it
    const std::string out = renderer.update(screen);
    const std::string push = "\x1b[?7l\x1b[?25l" + std::string(static_cast<size_t>(rows), '\n');
    ASSERT_GT(out.size(), push.size());
    EXPECT_EQ(out.substr(0, push.size()), push);
    EXPECT_NE(out[push.size()], '\n');
    vt.play(out);
    // With the cursor in row 7, the first rows - 7 line feeds take it to the bottom and the other
    // 7 scroll. For 24 rows that is 17 moves and 7 scrolls; the result is 7 for the other heights
    // too.
    EXPECT_EQ(vt.scrolledOut, 7) << "the rows down to the cursor";
    EXPECT_TRUE(vt.shows(screen));

    vt.play(renderer.suspend(screen));
    // Suspending ends the renderer's session, so the next update sends the modes again as a first
    // one does. The push must not be repeated, or the program's own screen would go into the
    // scrollback.
    renderer.redrawAll(80, rows);
    const std::string again = renderer.update(screen);
    EXPECT_EQ(again.find('\n'), std::string::npos) << "no second push after a stop";
  }
}

// At the end after an ending signal, the shell's prompt must not go on a
// row of the program's.
TEST(Renderer, FinishAfterASignalEndsOnAFreshLine) {
  struct FreshCase {
    std::string name;
    int row;
    int column;
    bool pendingWrap;
    std::string rowText;  // at column 1
    bool lineFeed;
  };
  // The first prompt is 13 characters long, which puts the cursor in column 14. A line feed is
  // left out just where the cursor is in column 1 and the row is blank, since the shell's prompt
  // can start there without touching text.
  const std::vector<FreshCase> cases = {
      {"after a prompt", 10, 14, false, "Your choice: ", true},
      {"column 1 of a blank row", 12, 1, false, "", false},
      {"column 1 of a row with text", 12, 1, false, "Working...  5 %", true},
      {"wrap pending after column 80", 3, 80, true, std::string(80, 'x'), true},
  };
  for (const FreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    putText(screen, c.row, 1, c.rowText);
    screen.moveTo(c.row, c.column, c.pendingWrap);
    Renderer renderer(80, 25);
    VirtualTerminal vt(80, 25);
    vt.play(renderer.update(screen));
    const std::string out = renderer.finish(screen, true);
    const std::string ending = "\x1b[0 q\x1b[?25h\x1b[?7h";
    EXPECT_EQ(out.substr(out.size() - 2) == "\r\n", c.lineFeed) << ::testing::PrintToString(out);
    EXPECT_NE(out.find(ending), std::string::npos);
    vt.play(out);
    EXPECT_EQ(vt.cursorRow, c.lineFeed ? c.row + 1 : c.row);
    // Without a line feed the cursor stays in the case's own column; with one, the carriage return
    // brings it to column 1.
    EXPECT_EQ(vt.cursorColumn, 1 + (c.lineFeed ? 0 : c.column - 1));
    // The same model without the signal flag gets no line feed, even where the first call sent
    // one.
    EXPECT_EQ(renderer.finish(screen, false).find("\r\n"), std::string::npos);
  }
}

// Before a stop: what the model holds goes out, then the terminal is left
// as the user had it, the cursor on a fresh line below the screen.
TEST(Renderer, SuspendHandsTheTerminalBackBelowTheScreen) {
  for (const int rows : {24, 25, 40}) {
    SCOPED_TRACE(rows);
    Screen screen = sampleScreen();
    screen.setCursorVisible(true);
    screen.setCursorInsert(true);
    Renderer renderer(80, rows);
    renderer.update(screen);
    putText(screen, 12, 1, "pending");
    const std::string out = renderer.suspend(screen);
    // The cursor goes to the last row of the model that the window shows: 24, 25 and 25 for the
    // three heights. The final line feed then scrolls the two smaller windows by one row, and in
    // the window of 40 rows moves on to row 26.
    const std::string handBack =
        "\x1b[0m\x1b[" + std::to_string(std::min(rows, 25)) + ";1H\x1b[0 q\x1b[?25h\x1b[?7h\n";
    ASSERT_GE(out.size(), handBack.size());
    EXPECT_EQ(out.substr(out.size() - handBack.size()), handBack);
    EXPECT_NE(out.find("pending"), std::string::npos);
    EXPECT_FALSE(renderer.started());
  }
}

// After a stop the window shows whatever the shell left: everything is sent
// again, modes and cursor shape included, and a larger window is cleared.
TEST(Renderer, RedrawAllSendsEverythingAgain) {
  Screen screen = sampleScreen();
  screen.setCursorVisible(true);
  Renderer renderer(100, 30);
  renderer.update(screen);
  renderer.suspend(screen);
  renderer.redrawAll(100, 30);
  VirtualTerminal vt(100, 30);
  // The emulator starts with foreign text, so cells that were not sent again or a margin that was
  // not erased would show.
  vt.play("junk left by the shell");
  const std::string out = renderer.update(screen);
  EXPECT_EQ(out.rfind("\x1b[?7l\x1b[?25l", 0), 0u);
  vt.play(out);
  EXPECT_EQ(vt.clears, 1);
  EXPECT_TRUE(vt.shows(screen));
  EXPECT_FALSE(vt.autowrap);
  EXPECT_TRUE(vt.cursorVisible);
  EXPECT_EQ(vt.cursorShape, 4);
  EXPECT_EQ(vt.cursorRow, 25);
  EXPECT_EQ(vt.cursorColumn, 80);
}

TEST(Renderer, CursorShapeIsResetAtTheEndEvenIfNeverChanged) {
  Screen screen;
  Renderer renderer;
  renderer.update(screen);
  EXPECT_NE(renderer.finish(screen).find("\x1b[0 q"), std::string::npos);
  // restoreModes is called without a renderer, so it cannot know whether the shape was ever
  // changed and has to reset it in any case.
  EXPECT_NE(Renderer::restoreModes().find("\x1b[0 q"), std::string::npos);
}

TEST(Renderer, BellGoesWithTheNextUpdateOnce) {
  Screen screen;
  Renderer renderer;
  renderer.update(screen);
  // The bell sends nothing by itself; it is held for the next update, which goes out although no
  // cell has changed, and is then forgotten.
  renderer.bell();
  EXPECT_EQ(renderer.update(screen), "\a");
  EXPECT_EQ(renderer.update(screen), "");
}

TEST(ScreenText, RowsAsTextWithoutTrailingBlanks) {
  struct TextCase {
    std::string name;
    std::vector<std::pair<int, std::string>> rows;  // row, text at column 1
    std::string text;
  };
  // Blanks at the end of a row and empty rows after the last text are dropped, empty rows before
  // it are kept: text in row 25 alone gives 24 line feeds first. The string with NUL bytes is
  // given its length, because a plain literal would stop at the first one.
  const std::vector<TextCase> cases = {
      {"empty screen", {}, ""},
      {"one row", {{1, "Okay.   "}}, "Okay.\n"},
      {"empty rows between are kept", {{1, "a"}, {4, "  b  "}}, "a\n\n\n  b\n"},
      {"row 25 counts", {{25, "last"}}, std::string(24, '\n') + "last\n"},
      {"glyphs of high and control bytes",
       {{1, "\x01\xc9\x1b"}},
       "\xE2\x98\xBA\xE2\x95\x94\xE2\x86\x90\n"},
      {"byte 0 is a trailing blank", {{1, std::string("x\0\0", 3)}}, "x\n"},
      {"full row", {{2, std::string(80, '=')}}, "\n" + std::string(80, '=') + "\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    for (const auto& [row, text] : c.rows) {
      for (size_t i = 0; i < text.size(); ++i) {
        // Cells are set directly, so the text goes in byte by byte whatever its values and the
        // model's cursor plays no part.
        screen.setCell(row, static_cast<int>(i) + 1, ::Cell{static_cast<uint8_t>(text[i]), 0x07});
      }
    }
    EXPECT_EQ(screenText(screen), c.text);
  }
}

}  // namespace
