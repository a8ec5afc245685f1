// The real program: keys from a pipe with the final screen as text, and a
// real terminal (tmux) for drawing, colours and the terminal's settings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/binary_runner.h"
#include "support/file_fixtures.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/shell_commands.h"
#include "support/tmux_session.h"

namespace {

// Runs the program with `keys` on standard input, in the current directory.
BinaryRun runPiped(const std::string& keys) { return runBinary({.input = keys}); }

// Tests write and read files by bare name, and runPiped() starts the program in the current
// directory, so both sides must work in the same place.
class PipedTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// The comparison covers the whole output, so a menu left in it from before the key was read would
// fail the test.
TEST_F(PipedTest, QuitPrintsTheClosingScreen) {
  const BinaryRun result = runPiped("q");
  EXPECT_EQ(result.output, "Thank you for using QVNCODES.\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(PipedTest, ExtractsAFileAndPrintsTheFinalScreen) {
  // Written out by hand instead of with encodeQvn(), so the expected result does not depend on the
  // test encoder. The name after '*' and the size after '#' come back in the question the program
  // asks.
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n");
  // d chooses Decode, ABC and the line end name the file, and y accepts the extraction. No key is
  // left for "Press a key...", and the program must still end with status 0.
  const BinaryRun result = runPiped("dABC\ny");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
  const std::string tail =
      "Your choice: Decode\n\n\nFile to decode: (I will add the .QVN) ? ABC\n\n"
      "Would you like to extract 'ABC.TXT' of size 3 ?\nWorking...  100 %\n\nOkay.\n"
      "Press a key...\n";
  // The sizes are unsigned: with an output shorter than the tail, the subtraction below would wrap
  // and substr() would throw instead of showing a plain failure.
  ASSERT_GE(result.output.size(), tail.size());
  EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
  EXPECT_TRUE(result.output.starts_with("QVNCODES - decoder for QVN-encoded files\n"));
}

TEST_F(PipedTest, ControlBytesOfANameArriveAsGlyphs) {
  // The name holds an escape sequence that would clear a terminal, then a bell. Extraction is
  // never confirmed: the keys end at the question, which is where the name is shown.
  writeFile("DATA.QVN", encodeQvn("x", {.name = "\x1b[2J\x07"}));
  const BinaryRun result = runPiped("dDATA\n");
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.output.find('\x07'), std::string::npos);
  // Byte 0x1b arrives as a left arrow and 0x07 as a bullet, while the printable "[2J" between them
  // stays as it is.
  EXPECT_NE(result.output.find("Would you like to extract '\u2190[2J\u2022'"), std::string::npos);
}

// A file without encoded content is an answer on the screen, not a failing exit status, so a
// script has to look for the ERROR row. The usage text shows a grep for it.
TEST_F(PipedTest, ContentFailureEndsWithStatusZero) {
  writeFile("DATA.QVN", "no header here");
  const BinaryRun result = runPiped("dDATA\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("ERROR: This file contains no QVN-encoded information\n"),
            std::string::npos);
}

// The command line: --help and --version answer on standard output; anything
// else is a usage error on standard error with status 2. None of them reads
// a key or draws anything.
struct ArgumentCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  std::string outputStart;  // what standard output begins with
  std::string errors;       // standard error, whole
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.label; }
};

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(ArgumentTest, AnswersWithoutStartingTheProgram) {
  const ArgumentCase& c = GetParam();
  // The keys would carry a started program through the menu into decoding, so a wrong start shows
  // up in the output instead of passing unnoticed.
  const BinaryRun run = runBinary({.arguments = c.arguments, .input = "dDATA\ny"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(run.output.starts_with(c.outputStart)) << run.output;
  // Every string starts with the empty one, so a case that expects no output needs this comparison
  // of its own.
  if (c.outputStart.empty()) {
    EXPECT_EQ(run.output, "");
  }
  EXPECT_EQ(run.errors, c.errors);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "nothing is drawn";
  EXPECT_EQ(run.output.find("Your choice"), std::string::npos) << "the menu never starts";
}

// Order counts between options: "--help --bogus" answers with status 0, but "--bogus --help" stops
// at the unknown option with status 2. A FILE that cannot be opened gives 1, and an empty argument
// is taken as such a FILE.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"Help", {"--help"}, 0, "Usage: qvncodes\n", ""},
        ArgumentCase{"Version", {"--version"}, 0, "qvncodes " QVNCODES_VERSION "\n", ""},
        ArgumentCase{"UnknownOption",
                     {"--bogus"},
                     2,
                     "",
                     "qvncodes: unknown option '--bogus'\nTry 'qvncodes --help'.\n"},
        // -h is --help, and --help answers wherever it stands.
        ArgumentCase{"ShortOption", {"-h"}, 0, "Usage: qvncodes\n", ""},
        // A word that is not an option is a FILE: this one is missing.
        ArgumentCase{"FileName",
                     {"DATA"},
                     1,
                     "",
                     "qvncodes: DATA: Unable to access \"DATA\": No such file or directory\n"},
        ArgumentCase{"HelpWithMore", {"--help", "DATA"}, 0, "Usage: qvncodes\n", ""},
        ArgumentCase{"HelpAndVersion", {"--help", "--version"}, 0, "Usage: qvncodes\n", ""},
        ArgumentCase{"HelpAndUnknown", {"--help", "--bogus"}, 0, "Usage: qvncodes\n", ""},
        ArgumentCase{"UnknownAndHelp",
                     {"--bogus", "--help"},
                     2,
                     "",
                     "qvncodes: unknown option '--bogus'\nTry 'qvncodes --help'.\n"},
        ArgumentCase{
            "Empty", {""}, 1, "", "qvncodes: : Unable to access \"\": Invalid file name\n"}),
    [](const auto& instance) { return std::string(instance.param.label); });

TEST(UsageTest, AFailedWriteIsReported) {
  ScratchDir scratch;
  // Writes to /dev/full fail as on a full disk. The shell does the redirecting, and std::system()
  // returns a wait status, which has to be unpacked before it is compared.
  const int status =
      std::system((std::string(qvncodesBinary()) + " --help > /dev/full 2> err.txt").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(readFile("err.txt").starts_with("qvncodes: cannot write to standard output: "))
      << readFile("err.txt");
}

TEST(UsageTest, ShowsTheScriptedUseTheFailureIdiomAndTheManual) {
  const std::string usage = runBinary({.arguments = {"--help"}}).output;
  EXPECT_NE(usage.find("D decodes, Q quits"), std::string::npos);
  // The doubled backslash puts a backslash and an n into the help text, which the user's printf
  // then turns into the Enter key.
  EXPECT_NE(usage.find("printf 'dDATA\\ny' | qvncodes > screen.txt"), std::string::npos) << usage;
  EXPECT_NE(usage.find("grep -q '^ERROR: ' screen.txt"), std::string::npos);
  EXPECT_NE(usage.find("man qvncodes"), std::string::npos);
}

class TerminalTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  // Runs the program in a real terminal, recording the terminal's settings
  // before and after it; "finished" shows once they are recorded.
  std::string command() const { return recordedRun(programCommand()); }
};

TEST_F(TerminalTest, DrawsTheMenuInBlueOnLightGrey) {
  TmuxSession tmux(command(), 80, 25);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  std::string screen = tmux.capture();
  EXPECT_TRUE(
      screen.starts_with("QVNCODES - decoder for QVN-encoded files\n"
                         "---------------------------------------------------------------\n"
                         "\n"
                         "Make backups of your originals, since things tend to get\n"));
  std::string coloured = tmux.capture(true);
  // 34 is the code for a blue foreground and 47 for the light grey background. The second is
  // searched for without its beginning, as it may share a sequence with other attributes.
  EXPECT_NE(coloured.find("\x1b[34m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("47m"), std::string::npos) << coloured;
  tmux.sendText("q");
  ASSERT_TRUE(tmux.waitFor("exit=0"));
  EXPECT_TRUE(tmux.capture().starts_with("Thank you for using QVNCODES.\nexit=0\n"))
      << tmux.capture();
  // The exit status on the screen does not yet mean that the settings are recorded, so comparing
  // them has to wait for this word.
  ASSERT_TRUE(tmux.waitFor("finished"));
  EXPECT_TRUE(settingsRestored());
}

TEST_F(TerminalTest, BreakAtTheLineInputRestoresTheTerminal) {
  TmuxSession tmux(command(), 80, 24);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  tmux.sendText("d");
  ASSERT_TRUE(tmux.waitFor("(I will add the .QVN) ?"));
  // No Enter follows, so the break arrives while the line is still being typed, and *Break*
  // appears directly after AB.
  tmux.sendText("AB");
  tmux.sendKeys("C-c");
  ASSERT_TRUE(tmux.waitFor("Hit any key to return to system"));
  EXPECT_NE(
      tmux.capture().find("(I will add the .QVN) ? AB*Break*\nHit any key to return to system"),
      std::string::npos);
  tmux.sendText("x");
  ASSERT_TRUE(tmux.waitFor("exit=0"));
  ASSERT_TRUE(tmux.waitFor("finished"));
  EXPECT_TRUE(settingsRestored());
  // A break ends the program with status 0 and is not reported as a failure.
  EXPECT_EQ(tmux.capture().find("ERROR"), std::string::npos);
}

TEST_F(TerminalTest, DecodesAFileInARealTerminal) {
  writeFile("HELLO.QVN", encodeQvn("Hello, world\n", {.name = "HELLO.TXT"}));
  TmuxSession tmux(command(), 120, 40);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  tmux.sendText("d");
  ASSERT_TRUE(tmux.waitFor("?"));
  tmux.sendText("HELLO");
  tmux.sendKeys("Enter");
  // Size 13 is the 12 characters of "Hello, world" and the line feed.
  ASSERT_TRUE(tmux.waitFor("Would you like to extract 'HELLO.TXT' of size 13 ?"));
  tmux.sendText("y");
  // The file is read only after this prompt; reading it right after the y could find it
  // unfinished.
  ASSERT_TRUE(tmux.waitFor("Press a key..."));
  EXPECT_NE(tmux.capture().find("Working...  100 %"), std::string::npos);
  EXPECT_EQ(readFile("HELLO.TXT"), "Hello, world\n");
  tmux.sendText("x");
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  tmux.sendText("q");
  ASSERT_TRUE(tmux.waitFor("finished"));
  EXPECT_TRUE(settingsRestored());
}

// The program answers without starting, and the terminal is left as it was.
struct AnswerCase {
  const char* label;
  std::string command;  // run recorded, in a window of `columns` x `rows`
  int columns;
  int rows;
  std::string screenStart;
  int exitStatus;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }
};

// TerminalTest already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class AnswerInATerminalTest : public TerminalTest,
                              public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerInATerminalTest, LeavesTheTerminalAlone) {
  const AnswerCase& c = GetParam();
  TmuxSession tmux(c.command, c.columns, c.rows);
  ASSERT_TRUE(tmux.waitFor("finished"));
  const std::string screen = tmux.capture();
  EXPECT_TRUE(screen.starts_with(c.screenStart)) << screen;
  // The line end belongs to the search: without it, an expected 1 would also match a status such
  // as 127.
  EXPECT_NE(screen.find("exit=" + std::to_string(c.exitStatus) + "\n"), std::string::npos)
      << screen;
  EXPECT_TRUE(settingsRestored());
}

// The earlier text must still be on the top row, which shows that the screen was neither cleared
// nor scrolled; the 70 rows leave room for the usage text. The refused window is one column too
// narrow, while its 24 rows are just enough.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerInATerminalTest,
    ::testing::Values(
        AnswerCase{"Help", "echo earlier text; " + recordedRun(programCommand() + " --help"), 80,
                   70, "earlier text\nUsage: qvncodes\n", 0},
        // Not one of the program's own endings: a script sees it failed.
        AnswerCase{
            "ASmallWindowIsRefused", recordedRun(programCommand()), 79, 24,
            "ERROR: This program needs a terminal of at least 80 columns and 24 rows\nexit=1\n",
            1}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
