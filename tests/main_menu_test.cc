// The main menu and the closing screen, driven by scripted keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program_harness.h"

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
  friend void PrintTo(const QuitCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.keys); }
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

}  // namespace
