// The real program in a terminal whose output goes elsewhere (a file, a
// pipe): it draws on the terminal the keys come from and writes the final
// screen to its output; messages go to standard error. And the terminal's
// screen from before the program is kept in its scrollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_fixtures.h"
#include "support/scratch_dir.h"
#include "support/shell_commands.h"
#include "support/tmux_session.h"

namespace {

const std::string kProgram = programCommand();

struct RedirectCase {
  const char* name;
  std::string command;  // runs the program, its output ending in out.txt
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

class RedirectedOutputTest : public ::testing::TestWithParam<RedirectCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(RedirectedOutputTest, DrawsOnTheTerminalAndWritesTheFinalScreen) {
  const RedirectCase& c = GetParam();
  TmuxSession tmux(recordedRun(c.command), 80, 25);
  ASSERT_TRUE(tmux.waitFor("Your choice:")) << "the user does not type blind";
  EXPECT_TRUE(tmux.capture().starts_with("QVNCODES - decoder for QVN-encoded files\n"))
      << tmux.capture();
  EXPECT_NE(tmux.capture(true).find("\x1b[34m"), std::string::npos) << "in the menu's colours";
  tmux.sendText("d");
  ASSERT_TRUE(tmux.waitFor("(I will add the .QVN) ?"));
  tmux.sendText("NONE");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("finished")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("ERROR: Unable to access \"NONE.QVN\"\n"), std::string::npos)
      << tmux.capture();
  EXPECT_NE(tmux.capture().find("exit=0"), std::string::npos) << tmux.capture();
  const std::string text = readFile("out.txt");
  EXPECT_TRUE(text.starts_with("QVNCODES - decoder for QVN-encoded files\n")) << text;
  EXPECT_TRUE(text.ends_with(
      "File to decode: (I will add the .QVN) ? NONE\nERROR: Unable to access \"NONE.QVN\"\n"))
      << text;
  EXPECT_TRUE(settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(Outputs, RedirectedOutputTest,
                         ::testing::Values(RedirectCase{"ToAFile", kProgram + " > out.txt"},
                                           RedirectCase{"ToAPipe", kProgram + " | cat > out.txt"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The one message of a window too small goes to standard error, wherever
// standard output goes.
TEST(TooSmallTest, MessageGoesToStandardError) {
  ScratchDir scratch;
  const std::string message =
      "ERROR: This program needs a terminal of at least 80 columns and 24 rows";
  struct SmallCase {
    const char* name;
    std::string command;
    bool onScreen;  // the message shows in the window
  };
  const std::vector<SmallCase> cases = {
      {"errors to a file", kProgram + " 2> err.txt", false},
      {"output to a file", kProgram + " > out.txt", true},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("err.txt", "");
    writeFile("out.txt", "");
    TmuxSession tmux(c.command + "; echo \"exit=$?\"; echo finished; sleep 60", 79, 24);
    ASSERT_TRUE(tmux.waitFor("finished"));
    EXPECT_EQ(tmux.capture().find(message) != std::string::npos, c.onScreen) << tmux.capture();
    EXPECT_EQ(readFile("err.txt"), c.onScreen ? "" : message + "\n");
    EXPECT_EQ(readFile("out.txt"), "");
    EXPECT_NE(tmux.capture().find("exit=1"), std::string::npos);
  }
}

// What the terminal showed before the program goes into its scrollback,
// not under the menu.
TEST(ScrollbackTest, TheScreenBeforeTheProgramIsKept) {
  ScratchDir scratch;
  TmuxSession tmux("echo 'the shell said this'; echo 'and this'; " + kProgram + "; sleep 60", 80,
                   25);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  EXPECT_EQ(tmux.capture().find("the shell said this"), std::string::npos) << tmux.capture();
  const std::string history = tmux.history();
  const size_t before = history.find("the shell said this\nand this\n");
  ASSERT_NE(before, std::string::npos) << history;
  EXPECT_LT(before, history.find("QVNCODES - decoder"));
  tmux.sendText("q");
  ASSERT_TRUE(tmux.waitFor("Thank you for using QVNCODES."));
  EXPECT_NE(tmux.history().find("the shell said this\nand this\n"), std::string::npos);
}

}  // namespace
