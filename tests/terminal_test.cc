// The Terminal on a real pseudo-terminal (in a child process, so the test
// can send it keys and signals and read what it draws) and on pipes.
#include "terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "support/eventually.h"
#include "support/file_fixtures.h"
#include "support/pseudo_terminal.h"
#include "support/screen_rows.h"
#include "support/virtual_terminal.h"
#include "terminal/renderer.h"
#include "terminal/signals.h"

namespace {

constexpr int kEnded = 42;  // a child's exit code after ProgramEnd

std::string describe(const Key& key) {
  if (key.isChar()) return "C" + std::to_string(key.ch) + " ";
  return "N" + std::to_string(static_cast<int>(key.name)) + " ";
}

// In a child: reads `count` keys, finishes with `screen` and writes the keys
// to the report pipe; the child's exit code.
int reportKeys(Terminal& terminal, const Screen& screen, int report, int count = 1) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += describe(terminal.readKey());
  terminal.finish(screen);
  return ::write(report, keys.data(), keys.size()) > 0 ? 0 : 1;
}

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Everything readable from `fd` until its writers are gone.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What the parent does once the terminal has written `waitFor` (counted from
// where the previous step's text was found).
struct Step {
  std::string waitFor;
  std::function<void(PseudoTerminal&, pid_t)> action;
};

struct ChildRun {
  std::string output;  // every byte the child wrote to the terminal
  std::string report;  // what the child wrote to its report pipe
  int exitCode = -1;
  termios before{};
  termios after{};
};

// Runs `child(terminalFd, reportFd)` in a child process on the pty's slave,
// reads the master all along, and performs the steps. A child that hangs is
// killed after a generous limit, so a fault cannot stall the test run.
ChildRun runInPty(PseudoTerminal& pty, const std::function<int(int, int)>& child,
                  const std::vector<Step>& steps = {}) {
  ChildRun run;
  ::tcgetattr(pty.slave, &run.before);
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(pty.master);
    installSignalHandlers();
    int code = 1;
    try {
      code = child(pty.slave, report[1]);
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  ::close(report[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t searchFrom = 0;
  size_t step = 0;
  int status = 0;
  bool exited = false;
  while (!exited || pty.master >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "child did not finish; step " << step << "; output so far: " << run.output;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      exited = true;
      break;
    }
    if (pty.master >= 0) {
      // Drained once nothing more comes after the end.
      if (pty.readSome(run.output, exited ? 0 : 20) <= 0 && exited) break;
    } else if (!exited) {
      ::usleep(10000);
    }
    while (step < steps.size()) {
      const size_t at = run.output.find(steps[step].waitFor, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + steps[step].waitFor.size();
      steps[step].action(pty, pid);
      ++step;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  EXPECT_EQ(step, steps.size()) << "steps left undone; output: " << run.output;
  run.report = readAll(report[0]);
  ::close(report[0]);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (pty.slave >= 0) ::tcgetattr(pty.slave, &run.after);
  return run;
}

std::function<void(PseudoTerminal&, pid_t)> send(const std::string& keys) {
  return [keys](PseudoTerminal& pty, pid_t) { writeAll(pty.master, keys); };
}

std::function<void(PseudoTerminal&, pid_t)> signal(int number) {
  return [number](PseudoTerminal&, pid_t pid) { ::kill(pid, number); };
}

constexpr char kPrelude[] = "\x1b[?7l\x1b[?25l";

// A model in two colours, one of them blinking.
Screen colourfulScreen() {
  Screen screen;
  screen.setColours(1, 15);  // blue on light grey
  screen.clear();
  putText(screen, 1, 1, "Hello");
  screen.setColours(14 + 16, 4);  // blinking yellow on red
  putText(screen, 2, 1, "Blink");
  screen.setColours(7, 0);
  putText(screen, 5, 1, "Bye");
  return screen;
}

TEST(TerminalOnPty, DrawsReadsKeysAndRestoresTheSettings) {
  PseudoTerminal pty(80, 24);
  termios whileRunning{};
  const ChildRun run = runInPty(pty,
                                [](int fd, int report) {
                                  Terminal terminal(fd, fd);
                                  if (!terminal.start()) return 1;
                                  const Screen screen = colourfulScreen();
                                  terminal.show(screen);
                                  return reportKeys(terminal, screen, report, 7);
                                },
                                {{"Bye", [&whileRunning](PseudoTerminal& tty, pid_t) {
                                    ::tcgetattr(tty.slave, &whileRunning);
                                    // Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys; CR stays CR.
                                    writeAll(tty.master, "\x03\x1a\x13\x11\r\x1b[A\xc3\xa9");
                                  }}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.report, "C3 C26 C19 C17 C13 N1 C130 ");

  EXPECT_EQ(whileRunning.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(whileRunning.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_TRUE(sameSettings(run.before, run.after)) << "settings restored exactly";

  const std::string& out = run.output;
  EXPECT_EQ(out.rfind(kPrelude, 0), 0u) << "starts with autowrap off, cursor hidden";
  EXPECT_NE(out.find("\x1b[0;34;47m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;93;41;5mBlink"), std::string::npos);
  EXPECT_EQ(out.find("\xc3\xa9"), std::string::npos) << "keys are not echoed";
  const std::string ending = "\x1b[0m\x1b[5;4H\x1b[0 q\x1b[?25h\x1b[?7h";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending)
      << "colours reset, cursor shown where the output stopped in the terminal's own shape, "
         "autowrap on";
  EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos) << "no alternate screen";
}

TEST(TerminalOnPty, TooSmallWindowIsRefused) {
  struct SizeCase {
    int columns;
    int rows;
  };
  for (const SizeCase size : {SizeCase{79, 24}, SizeCase{80, 23}, SizeCase{40, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    PseudoTerminal pty(size.columns, size.rows);
    const ChildRun run = runInPty(pty, [](int fd, int) {
      Terminal terminal(fd, fd, fd);  // messages to the same terminal
      return terminal.start() ? 1 : 0;
    });
    EXPECT_EQ(run.exitCode, 0);
    // The terminal turns the newline into CR LF.
    EXPECT_EQ(run.output,
              "ERROR: This program needs a terminal of at least 80 columns and 24 rows\r\n");
    EXPECT_TRUE(sameSettings(run.before, run.after));
  }
}

// An ending signal while waiting for a key ends the wait with ProgramEnd;
// the program then finishes and the terminal is as it was.
TEST(TerminalOnPty, EndingSignalsEndTheWait) {
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(number));
    PseudoTerminal pty(80, 25);
    const ChildRun run = runInPty(pty,
                                  [](int fd, int) {
                                    Terminal terminal(fd, fd);
                                    terminal.start();
                                    const Screen screen = colourfulScreen();
                                    terminal.show(screen);
                                    try {
                                      terminal.readKey();
                                    } catch (const ProgramEnd&) {
                                      terminal.finish(screen);
                                      return kEnded;
                                    }
                                    return 1;
                                  },
                                  {{kPrelude, signal(number)}});
    EXPECT_EQ(run.exitCode, kEnded);
    EXPECT_TRUE(sameSettings(run.before, run.after));
    EXPECT_NE(run.output.find("\x1b[?25h\x1b[?7h"), std::string::npos);
  }
}

TEST(TerminalOnPty, DestructorRestoresWhenAnExceptionUnwinds) {
  PseudoTerminal pty(80, 24);
  const ChildRun run = runInPty(pty, [](int fd, int) {
    try {
      Terminal terminal(fd, fd);
      terminal.start();
      terminal.show(colourfulScreen());
      throw std::runtime_error("failure");
    } catch (const std::runtime_error&) {
      return kEnded;
    }
  });
  EXPECT_EQ(run.exitCode, kEnded);
  EXPECT_TRUE(sameSettings(run.before, run.after));
  const std::string restore = Renderer::restoreModes();
  ASSERT_GE(run.output.size(), restore.size());
  EXPECT_EQ(run.output.substr(run.output.size() - restore.size()), restore);
}

// After an internal error the entry point abandons the terminal: the
// settings that start() found are back at once, before anything else runs
// (the destructor would restore them too late for the error's report).
TEST(TerminalOnPty, AbandonGivesBackTheSettingsStartFound) {
  PseudoTerminal pty(80, 24);
  const ChildRun run = runInPty(pty, [](int fd, int report) {
    termios before{};
    ::tcgetattr(fd, &before);
    Terminal terminal(fd, fd);
    if (!terminal.start()) return 1;
    const Screen screen = colourfulScreen();
    terminal.show(screen);
    terminal.abandon(screen);
    termios after{};
    ::tcgetattr(fd, &after);
    writeAll(report, sameSettings(before, after) ? "same" : "changed");
    return kEnded;
  });
  EXPECT_EQ(run.exitCode, kEnded);
  EXPECT_EQ(run.report, "same");
  EXPECT_TRUE(run.output.ends_with("\x1b[?25h\x1b[?7h\r\n"))
      << "cursor shown and autowrap on, on a fresh line";
}

// The system call process `pid` is blocked in, from /proc (-1 if none).
long blockedIn(pid_t pid) {
  std::istringstream syscall(processFile(pid, "syscall"));
  long number = -1;
  syscall >> number;
  return number;
}

// Whether process `pid` is blocked in a write.
bool inWrite(pid_t pid) { return blockedIn(pid) == SYS_write; }

// Whether signal `number` is still pending for process `pid`.
bool pending(pid_t pid, int number) {
  std::istringstream status(processFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if ((std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1) return true;
    }
  }
  return false;
}

// An ending signal while a drawing is blocked (the terminal's output is
// suspended, as Ctrl-S or a stalled connection does): the drawing is cut
// short, and the terminal still gets its cursor and autowrap back.
TEST(TerminalOnPty, AnEndingSignalDuringABlockedDrawingStillGivesTheModesBack) {
  PseudoTerminal pty(80, 24);
  const ChildRun run =
      runInPty(pty,
               [](int fd, int) {
                 Terminal terminal(fd, fd);
                 if (!terminal.start()) return 1;
                 Screen screen = colourfulScreen();
                 terminal.show(screen);
                 terminal.readKey();
                 // A whole new screen, drawn while the output is suspended.
                 screen.setColours(15, 1);
                 screen.clear();
                 for (int row = 1; row <= 24; ++row) putText(screen, row, 1, std::string(80, 'x'));
                 terminal.show(screen);
                 terminal.finish(screen);
                 return kEnded;
               },
               {{"Bye", [](PseudoTerminal& tty, pid_t pid) {
                   // The first screen drawn, the key awaited: only the second
                   // drawing meets the suspended output. The key's wait is a ppoll;
                   // a read seen before it is not that wait.
                   ASSERT_TRUE(eventually([pid] { return blockedIn(pid) == SYS_ppoll; }));
                   ASSERT_EQ(::tcflow(tty.slave, TCOOFF), 0);
                   writeAll(tty.master, "k");
                   ASSERT_TRUE(eventually([pid] { return inWrite(pid); }));
                   ::kill(pid, SIGTERM);
                   ASSERT_TRUE(eventually([pid] { return !pending(pid, SIGTERM); }));
                   ASSERT_EQ(::tcflow(tty.slave, TCOON), 0);
                 }}});
  EXPECT_EQ(run.exitCode, kEnded);
  const size_t modes = run.output.rfind("\x1b[?25h\x1b[?7h");
  ASSERT_NE(modes, std::string::npos) << "cursor and autowrap never given back";
  EXPECT_EQ(run.output.find_first_not_of("\r\n", modes + 12), std::string::npos)
      << "given back last, then a fresh line; output ends: "
      << run.output.substr(run.output.size() > 40 ? run.output.size() - 40 : 0);
}

TEST(TerminalOnPty, ResizeRedrawsAndClearsAGrownWindow) {
  PseudoTerminal pty(80, 24);
  const ChildRun run = runInPty(pty,
                                [](int fd, int report) {
                                  Terminal terminal(fd, fd);
                                  terminal.start();
                                  Screen screen;
                                  screen.setColours(7, 4);  // light grey on red
                                  screen.clear();
                                  putText(screen, 1, 1, "Menu");
                                  terminal.show(screen);
                                  return reportKeys(terminal, screen, report);
                                },
                                {{"Menu",
                                  [](PseudoTerminal& tty, pid_t pid) {
                                    tty.resize(100, 30);
                                    ::kill(pid, SIGWINCH);
                                  }},
                                 {"\x1b[0;37;41m\x1b[2J", [](PseudoTerminal&, pid_t) {}},
                                 {"Menu", send("x")}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.report, "C120 ");
}

TEST(TerminalOnPty, DiscardDropsKeysTypedAhead) {
  PseudoTerminal pty(80, 24);
  const ChildRun run = runInPty(pty,
                                [](int fd, int report) {
                                  Terminal terminal(fd, fd);
                                  terminal.start();
                                  Screen screen;
                                  putText(screen, 1, 1, "busy");
                                  terminal.show(screen);
                                  pollfd p{fd, POLLIN, 0};
                                  ::poll(&p, 1, 10000);  // the keys typed ahead are there
                                  terminal.discardTypeAhead();
                                  putText(screen, 1, 1, "wait");
                                  terminal.show(screen);
                                  return reportKeys(terminal, screen, report);
                                },
                                {{"busy", send("abc")}, {"wait", send("z")}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.report, "C122 ");
}

TEST(TerminalOnPty, HangUpEndsTheInput) {
  PseudoTerminal pty(80, 24);
  const ChildRun run =
      runInPty(pty,
               [](int fd, int) {
                 Terminal terminal(fd, fd);
                 terminal.start();
                 Screen screen;
                 terminal.show(screen);
                 try {
                   terminal.readKey();
                 } catch (const ProgramEnd&) {
                   putText(screen, 1, 1, "gone");
                   terminal.show(screen);  // the terminal is gone: nothing is drawn, nothing thrown
                   terminal.finish(screen);
                   return kEnded;
                 }
                 return 1;
               },
               {{kPrelude, [](PseudoTerminal& tty, pid_t) { tty.closeMaster(); }}});
  EXPECT_EQ(run.exitCode, kEnded);
}

class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// Keys from a pipe until it ends; the keys a Terminal reads from it.
std::string keysFromPipe(const std::string& input) {
  Pipe in;
  Pipe out;
  writeAll(in.write(), input);
  in.closeWrite();
  Terminal terminal(in.read(), out.write());
  EXPECT_TRUE(terminal.start());
  std::string keys;
  try {
    for (int i = 0; i < 100; ++i) keys += describe(terminal.readKey());
    ADD_FAILURE() << "no end of input";
  } catch (const ProgramEnd&) {
  }
  EXPECT_THROW(terminal.readKey(), ProgramEnd) << "the end stays the end";
  return keys;
}

TEST(TerminalOnPipes, KeysAreDecodedUntilTheInputEnds) {
  struct PipeCase {
    std::string name;
    std::string input;
    std::string keys;
  };
  const std::vector<PipeCase> cases = {
      {"empty input", "", ""},
      {"line feed is Enter", "d\nabc\n", "C100 C13 C97 C98 C99 C13 "},
      {"CR LF is one Enter", "q\r\n", "C113 C13 "},
      {"sequences", "\x1b[A\x1b[1;5D\x1bOP", "N1 N23 N11 "},
      {"lone Esc at the end", "a\x1b", "C97 C27 "},
      {"Esc then a key is Esc and that key", "\x1bq\x1b\x1b\r", "C27 C113 C27 C27 C13 "},
      {"unfinished sequence at the end", "b\x1b[1;", "C98 N27 "},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keysFromPipe(c.input), c.keys);
  }
}

TEST(TerminalOnPipes, EndOfInputIsNoKeyWithoutAThrow) {
  Pipe in;
  Pipe out;
  writeAll(in.write(), "a\x1b");
  in.closeWrite();
  Terminal terminal(in.read(), out.write());
  ASSERT_TRUE(terminal.start());
  EXPECT_EQ(terminal.nextKey(), Key::character('a'));
  EXPECT_EQ(terminal.nextKey(), Key::character(kKeyEscape))
      << "the key held back comes before the end";
  std::optional<Key> key = Key::character('x');
  EXPECT_NO_THROW(key = terminal.nextKey());
  EXPECT_EQ(key, std::nullopt);
  EXPECT_NO_THROW(key = terminal.nextKey());
  EXPECT_EQ(key, std::nullopt) << "the end stays the end";
}

TEST(TerminalOnPipes, TypeAheadIsNotDiscardedFromAPipe) {
  Pipe in;
  Pipe out;
  writeAll(in.write(), "xyz");
  in.closeWrite();
  Terminal terminal(in.read(), out.write());
  ASSERT_TRUE(terminal.start());
  EXPECT_EQ(terminal.readKey(), Key::character('x'));
  terminal.discardTypeAhead();
  EXPECT_EQ(terminal.readKey(), Key::character('y'));
  EXPECT_EQ(terminal.readKey(), Key::character('z'));
}

TEST(TerminalOnPipes, FinalScreenIsWrittenAsText) {
  Pipe in;
  Pipe out;
  in.closeWrite();
  ::fcntl(out.read(), F_SETFL, O_NONBLOCK);
  std::string text;
  {
    Terminal terminal(in.read(), out.write());
    ASSERT_TRUE(terminal.start());
    Screen screen;
    screen.setColours(1, 15);
    screen.clear();
    putText(screen, 1, 1, "Main menu   ");
    putText(screen, 3, 5, "D\x01");
    terminal.changed(screen);
    terminal.show(screen);
    terminal.beep();
    char byte;
    EXPECT_EQ(::read(out.read(), &byte, 1), -1) << "nothing is drawn while the program runs";
    terminal.finish(screen);
  }
  out.closeWrite();
  text = readAll(out.read());
  EXPECT_EQ(text, "Main menu\n\n    D\xE2\x98\xBA\n");
}

TEST(TerminalOnPipes, InputThatCannotBeReadEndsAtOnce) {
  Pipe out;
  int closedFd = ::dup(out.read());
  ::close(closedFd);  // a descriptor number that is not open
  Terminal terminal(closedFd, out.write());
  ASSERT_TRUE(terminal.start());
  EXPECT_THROW(terminal.readKey(), ProgramEnd);
}

// Output to a terminal that is gone: drawing stops for good, without a
// throw, and keys from the input still come.
TEST(TerminalOnPty, DrawingStopsWhenTheTerminalIsGone) {
  PseudoTerminal pty(80, 24);
  const ChildRun run = runInPty(pty,
                                [](int fd, int) {
                                  int keys[2];
                                  if (::pipe(keys) != 0) return 1;
                                  Terminal terminal(keys[0], fd);
                                  terminal.start();
                                  Screen screen;
                                  putText(screen, 1, 1, "first");
                                  terminal.show(screen);
                                  pollfd p{fd, POLLIN, 0};
                                  ::poll(&p, 1, 10000);  // the hang-up
                                  if (::write(keys[1], "q", 1) != 1) return 1;
                                  ::close(keys[1]);
                                  putText(screen, 1, 1, "second");
                                  terminal.show(screen);
                                  terminal.changed(screen);
                                  if (terminal.readKey() != Key::character('q')) return 1;
                                  terminal.finish(screen);
                                  return kEnded;
                                },
                                {{"first", [](PseudoTerminal& tty, pid_t) { tty.closeMaster(); }}});
  EXPECT_EQ(run.exitCode, kEnded);
}

// ------------------------------------------------------------------------
// Stop and continue: the child is stopped by a signal from outside, as a
// job-control shell or `kill -TSTP` would, and continued with SIGCONT.

// The model the stop tests show: a text, and a visible block cursor in the
// middle of a row, as in a line input in insert mode.
Screen entryScreen() {
  Screen screen;
  screen.setColours(1, 15);
  screen.clear();
  putText(screen, 3, 1, "Name? Before");
  screen.moveTo(3, 7);
  screen.setCursorVisible(true);
  screen.setCursorInsert(true);
  return screen;
}

// A change made after the last drawing; with the clock standing still it is
// not drawn by time.
void addPendingChange(Screen& screen) {
  const char* text = "Pending";
  for (int i = 0; text[i] != 0; ++i)
    screen.setCell(5, 1 + i, Cell{static_cast<uint8_t>(text[i]), 0x71});
}

class FakeClock : public Clock {
 public:
  time_point now() override { return now_; }
  void advance(std::chrono::milliseconds step) { now_ += step; }

 private:
  time_point now_ = time_point(std::chrono::hours(1));
};

struct StopCase {
  const char* name;
  int signal;
  bool whileWorking;  // busy between calls of checkStop(), not waiting for a key
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, HandsTheTerminalBackAndRedrawsOnContinue) {
  const StopCase& c = GetParam();
  PseudoTerminal pty(80, 25);
  termios before{};
  ::tcgetattr(pty.slave, &before);
  std::string handedBack;
  termios whileStopped{};
  int stopStatus = 0;
  termios afterContinue{};
  const bool catchable = c.signal != SIGSTOP;
  const ChildRun run =
      runInPty(pty,
               [&c](int fd, int report) {
                 ::setpgid(0, 0);  // a process group of its own, which a stop signal stops
                 FakeClock clock;
                 Terminal terminal(fd, fd, fd, clock);
                 if (!terminal.start()) return 1;
                 Screen screen = entryScreen();
                 terminal.show(screen);
                 addPendingChange(screen);
                 terminal.changed(screen);
                 if (c.whileWorking) {
                   pollfd p{fd, POLLIN, 0};
                   while (::poll(&p, 1, 1) == 0) checkStop();
                 }
                 return reportKeys(terminal, screen, report);
               },
               {{"Before",
                 [&](PseudoTerminal& tty, pid_t pid) {
                   ::usleep(20000);  // the child is in its loop or its wait
                   ::kill(pid, c.signal);
                   ::waitpid(pid, &stopStatus, WUNTRACED);
                   handedBack = tty.readUntilQuiet();
                   ::tcgetattr(tty.slave, &whileStopped);
                   ::kill(pid, SIGCONT);
                 }},
                {kPrelude, [&](PseudoTerminal& tty, pid_t) {
                   ::usleep(20000);
                   ::tcgetattr(tty.slave, &afterContinue);
                   writeAll(tty.master, "x");
                 }}});
  ASSERT_TRUE(WIFSTOPPED(stopStatus));
  EXPECT_EQ(WSTOPSIG(stopStatus), c.signal) << "stopped by the signal itself";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.report, "C120 ") << "the program went on where it was";
  const size_t redraw = run.output.find(kPrelude, run.output.find("Before"));
  ASSERT_NE(redraw, std::string::npos);
  if (catchable) {
    EXPECT_TRUE(sameSettings(before, whileStopped)) << "the user's settings while stopped";
    EXPECT_NE((run.output.substr(0, redraw) + handedBack).find("Pending"), std::string::npos)
        << "pending output is written before the stop";
    const std::string handBack = "\x1b[0m\x1b[25;1H\x1b[0 q\x1b[?25h\x1b[?7h\r\n";
    ASSERT_GE(handedBack.size(), handBack.size());
    EXPECT_EQ(handedBack.substr(handedBack.size() - handBack.size()), handBack)
        << "colours, cursor shape and visibility, autowrap, a fresh line below the screen";
  }
  EXPECT_EQ(afterContinue.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw mode again";
  EXPECT_TRUE(sameSettings(run.before, run.after));

  // Everything after the continue, played on a blank terminal, shows the
  // whole model with its cursor.
  const std::string afterStop = run.output.substr(redraw);
  const size_t finish = afterStop.find("\x1b[0m");
  VirtualTerminal vt(80, 25);
  vt.play(afterStop.substr(0, finish));
  Screen expected = entryScreen();
  addPendingChange(expected);
  EXPECT_TRUE(vt.shows(expected));
  EXPECT_TRUE(vt.cursorVisible);
  EXPECT_EQ(vt.cursorShape, 2);
  EXPECT_EQ(vt.cursorRow, 3);
  EXPECT_EQ(vt.cursorColumn, 7);
  EXPECT_FALSE(vt.autowrap);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{"TstpWhileWaiting", SIGTSTP, false},
                                           StopCase{"TstpWhileWorking", SIGTSTP, true},
                                           StopCase{"TtinWhileWorking", SIGTTIN, true},
                                           StopCase{"TtouWhileWaiting", SIGTTOU, false},
                                           StopCase{"StopWhileWaiting", SIGSTOP, false}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// An arrow key whose bytes a slow connection splits is still the arrow: the
// escape timeout is longer than the gap. The gap is measured; a machine too
// busy to keep it short enough tells nothing, and the case is tried again.
TEST(TerminalOnPty, ArrowKeySplitByASlowConnectionIsStillAnArrow) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    PseudoTerminal pty(80, 24);
    std::chrono::steady_clock::duration gap{};
    const ChildRun run = runInPty(pty,
                                  [](int fd, int report) {
                                    Terminal terminal(fd, fd);
                                    terminal.start();
                                    const Screen screen = colourfulScreen();
                                    terminal.show(screen);
                                    return reportKeys(terminal, screen, report);
                                  },
                                  {{"Bye", [&gap](PseudoTerminal& tty, pid_t) {
                                      writeAll(tty.master, "\x1b");
                                      const auto start = std::chrono::steady_clock::now();
                                      ::usleep(100000);
                                      writeAll(tty.master, "[A");
                                      gap = std::chrono::steady_clock::now() - start;
                                    }}});
    if (gap >= std::chrono::milliseconds(Terminal::kEscapeTimeoutMs - 10)) continue;
    EXPECT_EQ(run.report, "N1 ") << "Up, not Esc";
    return;
  }
  GTEST_SKIP() << "the machine was too busy to send the two parts 100 ms apart";
}

// ------------------------------------------------------------------------
// Drawing by time: a Terminal in this process on a pseudo-terminal, with a
// clock of the test's own.

// What the terminal drew on `pty` since the last call: everything before a
// mark that the test writes after it.
std::string drawnOn(PseudoTerminal& pty) {
  const std::string mark = "<<mark>>";
  writeAll(pty.slave, mark);
  std::string text;
  while (text.find(mark) == std::string::npos) {
    const long got = pty.readSome(text, 5000);
    if (got == 0) {
      ADD_FAILURE() << "the mark did not come";
      return text;
    }
    if (got < 0) break;
  }
  return text.substr(0, text.find(mark));
}

class DrawingByTime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(terminal.start()); }
  void TearDown() override { terminal.finish(screen); }
  std::string drawn() { return drawnOn(pty); }

  PseudoTerminal pty{80, 25};
  FakeClock clock;
  Screen screen;
  Terminal terminal{pty.slave, pty.slave, pty.slave, clock};
};

// The first frame is the first screen the program waits on: what comes
// before (the colours set, the screen cleared, the menu printed) is never
// drawn as a frame of its own.
TEST_F(DrawingByTime, NothingIsDrawnBeforeTheFirstWait) {
  screen.setColours(1, 15);
  terminal.changed(screen);
  clock.advance(std::chrono::milliseconds(200));
  screen.clear();
  terminal.changed(screen);
  clock.advance(std::chrono::milliseconds(200));
  putText(screen, 1, 1, "Menu");
  terminal.changed(screen);
  checkStop();
  EXPECT_EQ(drawn(), "");
  terminal.show(screen);
  const std::string out = drawn();
  const size_t firstColours = out.find("\x1b[0;");
  ASSERT_NE(firstColours, std::string::npos);
  EXPECT_EQ(out.substr(firstColours, 10), "\x1b[0;34;47m")
      << "the first colours drawn are the menu's";
  EXPECT_NE(out.find("Menu"), std::string::npos);
}

// After the first wait, a change is drawn once the last drawing is 33 ms
// old, at a change or at a poll; a wait for a key draws at once.
TEST_F(DrawingByTime, ChangesAreDrawnAtMostEvery33Milliseconds) {
  putText(screen, 1, 1, "Menu");
  terminal.show(screen);
  ASSERT_NE(drawn(), "");
  enum class Action { Change, Poll, Show };
  struct RuleStep {
    int advanceMs;
    Action action;
    bool drawn;
    const char* what;
  };
  const std::vector<RuleStep> steps = {
      {10, Action::Change, false, "a change 10 ms after the last drawing"},
      {10, Action::Poll, false, "a poll 20 ms after"},
      {13, Action::Poll, true, "a poll 33 ms after: due"},
      {1, Action::Change, false, "a change 1 ms after"},
      {31, Action::Change, false, "a change 32 ms after"},
      {1, Action::Change, true, "a change 33 ms after"},
      {0, Action::Change, false, "another at once"},
      {0, Action::Show, true, "a wait for a key draws at once"},
      {500, Action::Poll, false, "nothing changed, nothing drawn"},
      {0, Action::Change, true, "a change after a quiet time, at once"},
  };
  int counter = 0;
  for (const RuleStep& step : steps) {
    SCOPED_TRACE(step.what);
    clock.advance(std::chrono::milliseconds(step.advanceMs));
    switch (step.action) {
      case Action::Change:
        screen.setCell(10, 1, Cell{static_cast<uint8_t>('a' + counter++ % 26), 0x07});
        terminal.changed(screen);
        break;
      case Action::Poll: checkStop(); break;
      case Action::Show: terminal.show(screen); break;
    }
    EXPECT_EQ(!drawn().empty(), step.drawn);
  }
}

// The progress line as the decoder writes it: four changes per update.
void progressLine(Console& console, int percent) {
  console.moveCursor(console.currentRow() - 1, 1);
  console.printText("Working... ", false);
  console.printNumber(percent, false);
  console.printText("% ", true);
}

// A long extraction: every percentage that stays on the model for 100 ms
// reaches the terminal, with the decoder's poll about every millisecond.
TEST_F(DrawingByTime, EveryPercentageThatStays100MillisecondsIsDrawn) {
  Console console(screen, terminal, terminal);
  console.printText("Would you like to extract 'BIG.BIN' of size 1 ? ", true);
  console.printText("", true);
  console.printText("", true);
  terminal.show(screen);
  VirtualTerminal vt(80, 25);
  vt.play(drawn());
  for (int percent = 0; percent <= 100; ++percent) {
    SCOPED_TRACE(percent);
    progressLine(console, percent);
    for (int ms = 0; ms < 100; ++ms) {
      clock.advance(std::chrono::milliseconds(1));
      checkStop();
    }
    vt.play(drawn());
    EXPECT_TRUE(vt.shows(screen));
  }
}

// A fast extraction: the terminal is drawn at most about 30 times a second,
// and never lags the model by much more than 33 ms.
TEST_F(DrawingByTime, FastChangesAreDrawnAbout30TimesASecond) {
  Console console(screen, terminal, terminal);
  console.printText("", true);
  terminal.show(screen);
  VirtualTerminal vt(80, 25);
  vt.play(drawn());
  int drawings = 0;
  int sinceDrawing = 0;
  int longestGap = 0;
  for (int ms = 1; ms <= 1000; ++ms) {
    clock.advance(std::chrono::milliseconds(1));
    progressLine(console, ms);
    checkStop();
    ++sinceDrawing;
    const std::string out = drawn();
    if (!out.empty()) {
      vt.play(out);
      ++drawings;
      longestGap = std::max(longestGap, sinceDrawing);
      sinceDrawing = 0;
    }
  }
  EXPECT_GE(drawings, 28);
  EXPECT_LE(drawings, 31);
  EXPECT_LE(longestGap, 34);
  clock.advance(std::chrono::milliseconds(33));
  checkStop();
  vt.play(drawn());
  EXPECT_TRUE(vt.shows(screen)) << "the last state is drawn once it is due";
}

// A paste of characters that the screen cannot hold: each is refused, and
// the bell rings once per drawing, not once per character.
TEST(TerminalPaste, RefusedCharactersRingOncePerDrawing) {
  PseudoTerminal pty(80, 25);
  Pipe keys;
  std::string paste;
  for (int i = 0; i < 20000; ++i) paste += "\xe6\x97\xa5";  // 日
  writeAll(keys.write(), paste + "ab\r");
  FakeClock clock;  // standing still: no drawing by time
  Terminal terminal(keys.read(), pty.slave, pty.slave, clock);
  ASSERT_TRUE(terminal.start());
  Screen screen;
  Console console(screen, terminal, terminal);
  EXPECT_EQ(console.readLine("Name"), "ab");
  terminal.show(screen);
  const std::string out = drawnOn(pty);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
  terminal.finish(screen);
}

// Output to a file or a pipe, keys from a terminal: the screen is drawn on
// that terminal, and the final screen still goes to the output as text.
TEST(TerminalRedirected, DrawsOnTheKeyboardsTerminal) {
  PseudoTerminal pty(80, 25);
  Pipe out;
  Pipe errors;
  {
    Terminal terminal(pty.slave, out.write(), errors.write());
    ASSERT_TRUE(terminal.start());
    const Screen screen = colourfulScreen();
    terminal.show(screen);
    VirtualTerminal vt(80, 25);
    vt.play(drawnOn(pty));
    EXPECT_TRUE(vt.shows(screen));
    terminal.finish(screen);
  }
  out.closeWrite();
  errors.closeWrite();
  EXPECT_EQ(readAll(out.read()), "Hello\nBlink\n\n\nBye\n");
  EXPECT_EQ(readAll(errors.read()), "");
}

TEST(TerminalRedirected, TooSmallIsReportedOnTheErrorOutput) {
  PseudoTerminal pty(79, 24);
  Pipe out;
  Pipe errors;
  {
    Terminal terminal(pty.slave, out.write(), errors.write());
    EXPECT_FALSE(terminal.start());
  }
  out.closeWrite();
  errors.closeWrite();
  EXPECT_EQ(readAll(errors.read()),
            "ERROR: This program needs a terminal of at least 80 columns and 24 rows\n");
  EXPECT_EQ(readAll(out.read()), "");
  EXPECT_EQ(drawnOn(pty), "");
}

}  // namespace
