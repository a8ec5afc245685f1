// The command line's progress line on a clock of the test's own: when it
// appears, how often it is redrawn, how it fits the terminal and how it goes.
#include "command_line/status_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/pseudo_terminal.h"

namespace {

using std::chrono::milliseconds;

// Time stands still until a test calls advance(), so a limit can be tested to the millisecond
// without sleeping.
class FakeClock : public Clock {
 public:
  time_point now() override { return now_; }
  void advance(milliseconds step) { now_ += step; }

 private:
  // Starts an hour past the epoch, so a time_point left at its default lies well in the past, not
  // at the present moment.
  time_point now_ = time_point(std::chrono::hours(1));
};

class StatusLineTest : public ::testing::Test {
 protected:
  // What the line wrote since the last call.
  std::string written() { return pty.readUntilQuiet(20); }

  PseudoTerminal pty{40, 10};
  FakeClock clock;
};

TEST_F(StatusLineTest, AppearsAfterHalfASecondAtMostTenTimesASecond) {
  StatusLine line(pty.slave, clock, true);
  line.begin("DATA.QVN");
  line.update(10);
  // One millisecond short of the wait; the next step lands on exactly 500 ms, which already draws,
  // so the limit is inclusive.
  clock.advance(milliseconds(499));
  line.update(20);
  EXPECT_EQ(written(), "") << "not before half a second";
  clock.advance(milliseconds(1));
  line.update(30);
  EXPECT_EQ(written(), "\rDATA.QVN: 30%\x1b[K");
  // Counted from the last redraw, not from begin(): 99 ms is too soon, and 100 ms draws 50%. The
  // 40% in between is dropped, not drawn late.
  clock.advance(milliseconds(99));
  line.update(40);
  EXPECT_EQ(written(), "") << "not twice within a tenth";
  clock.advance(milliseconds(1));
  line.update(50);
  EXPECT_EQ(written(), "\rDATA.QVN: 50%\x1b[K");
  EXPECT_TRUE(line.drawn());
  line.end();
  EXPECT_EQ(written(), "\r\x1b[K");
  EXPECT_FALSE(line.drawn());
  line.end();
  EXPECT_EQ(written(), "") << "erased once";
}

TEST_F(StatusLineTest, ShowsTheWholePercentBelow) {
  StatusLine line(pty.slave, clock, true);
  line.begin("DATA.QVN");
  // Steps of 500 ms pass both the first wait and the tenth between redraws, so every update draws,
  // even one with unchanged text. 99.99 must show as 99%, not round up to 100%.
  for (double percent : {0.0, 0.4, 49.5, 99.99}) {
    clock.advance(milliseconds(500));
    line.update(percent);
  }
  EXPECT_EQ(written(),
            "\rDATA.QVN: 0%\x1b[K\rDATA.QVN: 0%\x1b[K\rDATA.QVN: 49%\x1b[K\rDATA.QVN: 99%\x1b[K");
}

TEST_F(StatusLineTest, EachFileWaitsItsOwnHalfSecond) {
  StatusLine line(pty.slave, clock, true);
  line.begin("A");
  clock.advance(milliseconds(600));
  line.update(50);
  EXPECT_EQ(written(), "\rA: 50%\x1b[K");
  line.begin("B");
  EXPECT_EQ(written(), "\r\x1b[K") << "the last FILE's line goes";
  line.update(1);
  // By now 1000 ms have passed since A began and 400 ms since its last redraw, so silence here
  // shows that begin() restarted the wait.
  clock.advance(milliseconds(400));
  line.update(2);
  EXPECT_EQ(written(), "");
  clock.advance(milliseconds(100));
  line.update(3);
  EXPECT_EQ(written(), "\rB: 3%\x1b[K");
}

TEST_F(StatusLineTest, AFastFileLeavesNoTrace) {
  StatusLine line(pty.slave, clock, true);
  line.begin("QUICK.QVN");
  // Even 100% draws nothing before the wait is over, and end() then has no line to erase.
  line.update(100);
  line.end();
  EXPECT_EQ(written(), "");
}

TEST_F(StatusLineTest, OffWritesNothing) {
  StatusLine line(pty.slave, clock, false);
  line.begin("DATA.QVN");
  clock.advance(milliseconds(5000));
  line.update(50);
  line.end();
  EXPECT_FALSE(line.drawn());
  EXPECT_EQ(written(), "");
}

TEST_F(StatusLineTest, ALongNameKeepsItsEndAndTheLineFitsTheWidth) {
  StatusLine line(pty.slave, clock, true);
  // 67 characters, which with ": 7%" would take 71 columns. The 32 that are kept are 23 of the x's
  // and "/LAST.QVN".
  const std::string name = "archive/" + std::string(50, 'x') + "/LAST.QVN";
  line.begin(name);
  clock.advance(milliseconds(500));
  line.update(7);
  const std::string drawn = written();
  // 39 of the 40 columns: "...", the end of the name, ": 7%".
  const std::string text = "..." + name.substr(name.size() - 32) + ": 7%";
  EXPECT_EQ(text.size(), 39u);
  EXPECT_EQ(drawn, "\r" + text + "\x1b[K");
}

TEST_F(StatusLineTest, ControlBytesOfANameShowAsQuestionMarks) {
  StatusLine line(pty.slave, clock, true);
  // The escape byte and the line feed each become one "?"; the printable "[2J" stays, harmless
  // without its escape byte.
  line.begin("a\x1b[2Jb\n");
  clock.advance(milliseconds(500));
  line.update(1);
  EXPECT_EQ(written(), "\ra?[2Jb?: 1%\x1b[K");
}

}  // namespace
