// The main menu and the closing screen, driven by scripted keys.
#include "dialogue/main_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialogue/console.h"
#include "dialogue/decode_command.h"
#include "dialogue/failure.h"
#include "files/files.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

using ::testing::ElementsAre;

namespace {

const std::vector<std::string> kMenu = {
    "QVNCODES - decoder for QVN-encoded files",
    "---------------------------------------------------------------",
    "",
    "Make backups of your originals, since things tend to get",
    "overwritten when you mistype the name.",
    "",
    "[D]ecode",
    "[Q]uit",
    "",
    "Your choice:",
};

TEST(MainMenuTest, DrawsTheMenuInItsColoursAndWaits) {
  ProgramRun run = runProgram("");
  EXPECT_EQ(run.rows(), kMenu);
  EXPECT_EQ(run.screen.rowText(10).substr(0, 14), "Your choice:  ");
  EXPECT_EQ(run.screen.cursorRow(), 10);
  EXPECT_EQ(run.screen.cursorColumn(), 14);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(run.screen.cell(row, column).attr, 0x71) << row << "," << column;
    }
  }
}

TEST(MainMenuTest, OtherKeysRedrawTheMenu) {
  std::vector<Key> keys = {Key::character(kKeyEnter), Key::character(kKeyEscape),
                           Key::named(KeyName::Up), Key::character('x'), Key::character(kKeyBreak)};
  ProgramRun run = runProgram(keys);
  EXPECT_EQ(run.rows(), kMenu);
}

struct QuitCase {
  const char* keys;
  friend void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.keys);
  }
};

class QuitTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitTest, ShowsTheClosingScreenInGreyOnBlack) {
  ProgramRun run = runProgram(GetParam().keys);
  EXPECT_THAT(run.rows(), ElementsAre("Thank you for using QVNCODES."));
  EXPECT_EQ(run.screen.cell(1, 1).attr, 0x07);
  EXPECT_EQ(run.screen.cell(25, 80).attr, 0x07);
  EXPECT_EQ(run.screen.cursorRow(), 2);
  EXPECT_EQ(run.screen.cursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitTest,
                         ::testing::Values(QuitCase{"q"}, QuitCase{"Q"}, QuitCase{"x\nq"},
                                           QuitCase{"qd"}));

TEST(MainMenuTest, LowerCaseDStartsDecode) {
  ProgramRun run = runProgram("d");
  EXPECT_EQ(run.row(10), "Your choice: Decode");
  EXPECT_EQ(run.row(13), "File to decode: (I will add the .QVN) ?");
}

// Piped keys that run out end the dialogue where it stands, wherever that
// is: the menu loop returns, with no throw on the way, and the end of the
// keys is asked for once. The menu and the Decode command are wired here as
// in the program, without the trap that would hide a throw.
TEST(MainMenuTest, RunningOutOfKeysReturnsFromTheMenuWithoutAThrow) {
  struct EndCase {
    const char* keys;
    const char* lastRow;  // the screen's last row that is not empty
  };
  const std::vector<EndCase> cases = {
      {"", "Your choice:"},
      {"x", "Your choice:"},
      {"dDA", "File to decode: (I will add the .QVN) ? DA"},
      {"dDATA\n", "Would you like to extract 'ABC.TXT' of size 3 ?"},
      {"dDATA\nx", "Would you like to extract 'ABC.TXT' of size 3 ?"},
      {"dDATA\ny", "Press a key..."},
      {"dDATA\nn", "Your choice:"},
      {"dDATA\nyk", "Your choice:"},
  };
  ScratchDir scratch;
  writeFile("DATA.QVN", encodeQvn("abc", {.name = "ABC.TXT"}));
  for (const EndCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    Screen screen;
    NullDisplay display;
    KeysThatRunOut keys(typed(c.keys));
    Console console(screen, display, keys);
    Failure failure(console);
    Files files;
    const Pipeline pipeline;  // held by reference, like the kernel
    DecodeCommand decode(console, files, failure, bestKernel(), pipeline, [] {});
    MainMenu menu(console, [&decode] { decode.runDecode(); });
    EXPECT_NO_THROW(menu.run());
    EXPECT_TRUE(console.keysEnded());
    EXPECT_EQ(keys.endsGiven(), 1);
    int last = Screen::kRows;
    while (last > 1 && screen.rowText(last).find_first_not_of(' ') == std::string::npos) --last;
    std::string row = screen.rowText(last);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.lastRow);
    failure.runEndActions();
  }
}

}  // namespace
