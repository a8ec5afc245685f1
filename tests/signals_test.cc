// The real program and the signals a Unix shell sends: ending signals end it
// by that same signal once the terminal is restored, wherever it is (in the
// middle of an extraction, the command line's, reading a FIFO); signals
// the parent left ignored stay ignored, and a job stopped from outside and
// brought back with `fg` hands the terminal back and takes it again.
#include "terminal/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/helper_thread.h"
#include "support/big_payload.h"
#include "support/binary_runner.h"
#include "support/eventually.h"
#include "support/fifo_feed.h"
#include "support/file_fixtures.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/shell_commands.h"
#include "support/tmux_session.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// The row of the screen that starts with `prefix`, or "" if there is none.
std::string rowStarting(const std::string& screen, const std::string& prefix) {
  for (const std::string& line : lines(screen)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

// ---------------------------------------------------------------- moments

// Where the program is when the test acts.
enum class Moment {
  AtTheMenu,       // waiting at "Your choice:"
  InTheLineInput,  // "AB" typed as the file's name, the cursor moved back onto the B
  AtTheQuestion,   // asked whether to extract BIG.BIN
  MidDecode,       // the command line extracting BIG.BIN from standard input, half of it decoded
  AtPressAKey,     // done extracting a small BIG.BIN
};

// Writes DATA.QVN for the moments of the dialogue that reach the question.
void writeEncodedFor(Moment moment) {
  if (moment == Moment::AtTheQuestion || moment == Moment::AtPressAKey) {
    writeFile("DATA.QVN", encodeQvn("small", {.name = "BIG.BIN"}));
  }
}

// Mid-extraction the program is the command line reading the encoded file
// from a FIFO on its standard input ("-"). Fed the encoded text up to the
// end of a block half way, it decodes those blocks and waits for more: the
// test acts at that moment, which does not depend on the machine's speed.
// (The dialogue reads ordinary files only: faults_test.cc keeps its one
// mid-extraction case on a terminal.)
class MidDecodeInput {
 public:
  static constexpr const char* kArguments = "- < feed.fifo";
  const BigPayload payload{2u << 20, 4370};

  MidDecodeInput() {
    payload.writeEncoded("DATA.QVN");
    encoded_ = readFile("DATA.QVN");
    cut_ = encoded_.find("^\r\n[", encoded_.size() / 2) + 3;
  }

  // The payload's bytes in the blocks fed before the program waits: all of
  // them are decoded by then, since what a quiet stream gave is not held
  // back.
  size_t decodedAtTheWait() const {
    return static_cast<size_t>(
               std::count(encoded_.begin(), encoded_.begin() + static_cast<long>(cut_), '[')) *
           60;
  }

  // Feeds the first half once the program has opened the FIFO, and waits
  // until the program has taken it all and waits for more.
  ::testing::AssertionResult feedHalf(pid_t pid) {
    if (!fifo_.open()) return ::testing::AssertionFailure() << "the program did not open the FIFO";
    fifo_.feed(std::string_view(encoded_).substr(0, cut_));
    if (!fifo_.waitUntilWaiting(pid)) {
      return ::testing::AssertionFailure()
             << fifo_.unread() << " bytes left unread, or no wait for input";
    }
    return ::testing::AssertionSuccess();
  }

  // Feeds `count` more bytes.
  void feedMore(size_t count) {
    fifo_.feed(std::string_view(encoded_).substr(cut_ + fed_, count));
    fed_ += count;
  }
  size_t unread() const { return fifo_.unread(); }

  // Feeds the rest and closes the FIFO.
  void feedRest() {
    fifo_.feed(std::string_view(encoded_).substr(cut_ + fed_));
    fifo_.close();
  }

 private:
  FifoFeed fifo_{"feed.fifo"};
  std::string encoded_;
  size_t cut_ = 0;
  size_t fed_ = 0;  // past the first half
};

// Takes the program from its menu to `moment` (a fatal failure where it
// does not get there). For MidDecode the program is the command line,
// reading `input`.
void bringTo(TmuxSession& tmux, Moment moment, pid_t pid, MidDecodeInput* input) {
  if (moment == Moment::MidDecode) {
    ASSERT_TRUE(input->feedHalf(pid));
    return;
  }
  if (moment == Moment::AtTheMenu) return;
  tmux.sendText("d");
  ASSERT_TRUE(tmux.waitFor("(I will add the .QVN) ?"));
  if (moment == Moment::InTheLineInput) {
    tmux.sendText("AB");
    tmux.sendKeys("Left");
    ASSERT_TRUE(eventually([&] { return tmux.format("#{cursor_x}") == "41"; }));
    return;
  }
  tmux.sendText("DATA");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("Would you like to extract 'BIG.BIN'"));
  if (moment == Moment::AtTheQuestion) return;
  tmux.sendText("y");
  ASSERT_TRUE(tmux.waitFor("Press a key..."));
}

// The program for `moment`, writing its process id to qvn.pid.
std::string programFor(Moment moment) {
  return moment == Moment::MidDecode ? programWritingPid("qvn.pid", MidDecodeInput::kArguments)
                                     : programWritingPid();
}

// ---------------------------------------------------------------- ending

struct EndingCase {
  const char* name;
  int signal;
  Moment moment;
  friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};

class EndingSignalTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  ScratchDir scratch;
};

// The shell sees the program killed by the signal (status 128 + N), and its
// next output starts on a row of its own, not after "Your choice: ". The
// output file holds what was decoded so far.
TEST_P(EndingSignalTest, EndsByTheSameSignalOnAFreshLine) {
  const EndingCase& c = GetParam();
  writeEncodedFor(c.moment);
  std::optional<MidDecodeInput> input;
  if (c.moment == Moment::MidDecode) input.emplace();
  TmuxSession tmux("ulimit -c 0; " + recordedRun(programFor(c.moment)), 80, 25);
  if (c.moment != Moment::MidDecode) {
    ASSERT_TRUE(tmux.waitFor("Your choice:"));
  }
  const pid_t pid = readPid();
  ASSERT_GT(pid, 0);
  ASSERT_NO_FATAL_FAILURE(bringTo(tmux, c.moment, pid, input ? &*input : nullptr));
  if (c.moment == Moment::MidDecode) {
    EXPECT_GT(pendingOutputSize(pid), 0) << "the extraction has begun";
  }
  ASSERT_EQ(::kill(pid, c.signal), 0);
  ASSERT_TRUE(tmux.waitFor("finished", std::chrono::seconds(30))) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(rowStarting(screen, "exit=" + std::to_string(128 + c.signal)), "") << screen;
  EXPECT_EQ(tmux.format("#{cursor_flag} #{wrap_flag}"), "1 1");
  EXPECT_TRUE(settingsRestored());
  switch (c.moment) {
    case Moment::AtTheMenu:
      EXPECT_EQ(rowStarting(screen, "Your choice:"), "Your choice:") << screen;
      break;
    case Moment::AtTheQuestion: EXPECT_FALSE(fileExists("BIG.BIN")); break;
    case Moment::MidDecode: {
      // The command line keeps no part of a FILE that an ending signal cut.
      EXPECT_FALSE(fileExists("BIG.BIN"));
      for (const std::string& entry : entriesBelow("."))
        EXPECT_FALSE(entry.starts_with(".qvncodes")) << entry;
      break;
    }
    case Moment::AtPressAKey: EXPECT_EQ(readFile("BIG.BIN"), "small"); break;
    case Moment::InTheLineInput: FAIL() << "no ending case is written for this moment";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    ::testing::Values(EndingCase{"TermAtTheMenu", SIGTERM, Moment::AtTheMenu},
                      EndingCase{"HupAtTheMenu", SIGHUP, Moment::AtTheMenu},
                      EndingCase{"IntAtTheMenu", SIGINT, Moment::AtTheMenu},
                      EndingCase{"QuitAtTheMenu", SIGQUIT, Moment::AtTheMenu},
                      EndingCase{"TermAtTheQuestion", SIGTERM, Moment::AtTheQuestion},
                      EndingCase{"TermMidDecode", SIGTERM, Moment::MidDecode},
                      EndingCase{"TermAtPressAKey", SIGTERM, Moment::AtPressAKey},
                      EndingCase{"HupAtTheQuestion", SIGHUP, Moment::AtTheQuestion},
                      EndingCase{"HupMidDecode", SIGHUP, Moment::MidDecode},
                      EndingCase{"HupAtPressAKey", SIGHUP, Moment::AtPressAKey}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------- ignored

class IgnoredSignalTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Under nohup a hang-up does not end the program: keys from a pipe, the
// final screen to a file, and a SIGHUP in between.
TEST_F(IgnoredSignalTest, NohupKeepsAHangUpFromEndingTheProgram) {
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(keys[0], 0);
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::close(keys[0]);
    ::close(keys[1]);
    ::execlp("nohup", "nohup", programCommand().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(keys[0]);
  // nohup has become the program.
  char program[PATH_MAX] = {};
  ASSERT_NE(::realpath(programCommand().c_str(), program), nullptr);
  ASSERT_TRUE(eventually([pid, &program] {
    char exe[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    return n > 0 && std::string(exe, static_cast<size_t>(n)) == program;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the hang-up ended the program";
  ASSERT_EQ(::write(keys[1], "q", 1), 1);
  ::close(keys[1]);
  status = waitForChild(pid, "the program under nohup");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile("out.txt"), "Thank you for using QVNCODES.\n");
}

// A background job of a shell without job control has SIGINT and SIGQUIT
// ignored; so has the program then, working on its terminal all the same.
TEST_F(IgnoredSignalTest, BackgroundJobOfAScriptKeepsInterruptAndQuitIgnored) {
  TmuxSession tmux("sh -c '" + programCommand() +
                       " < /dev/tty & echo $! > qvn.pid; wait $!; echo \"exit=$?\"'; sleep 60",
                   80, 25);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  const pid_t pid = readPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(::kill(pid, SIGQUIT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tmux.sendText("q");
  ASSERT_TRUE(tmux.waitFor("exit=")) << tmux.capture();
  EXPECT_TRUE(tmux.capture().starts_with("Thank you for using QVNCODES.\nexit=0\n"))
      << tmux.capture();
}

// ---------------------------------------------------------------- stop

struct StopCase {
  const char* name;
  Moment moment;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopAndFgTest : public ::testing::TestWithParam<StopCase> {
 protected:
  ScratchDir scratch;
};

// In an interactive shell: `kill -TSTP` stops the program, the shell gets
// its terminal back as it was (settings, cursor, line wrap), and `fg` brings
// the program back in raw mode with its screen redrawn, where it was.
TEST_P(StopAndFgTest, HandsTheTerminalBackAndTakesItAgain) {
  const StopCase& c = GetParam();
  writeEncodedFor(c.moment);
  std::optional<MidDecodeInput> input;
  if (c.moment == Moment::MidDecode) input.emplace();
  TmuxSession tmux("env PS1='ready$ ' bash --norc --noprofile -i", 80, 25);
  ASSERT_TRUE(tmux.waitFor("ready$"));
  tmux.sendText("stty -g > before.stty; " + programFor(c.moment));
  tmux.sendKeys("Enter");
  if (c.moment != Moment::MidDecode) {
    ASSERT_TRUE(tmux.waitFor("Your choice:"));
  }
  const pid_t pid = readPid();
  ASSERT_GT(pid, 0);
  ASSERT_NO_FATAL_FAILURE(bringTo(tmux, c.moment, pid, input ? &*input : nullptr));
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.capture();

  // The shell has the terminal as the user had it.
  EXPECT_EQ(tmux.format("#{cursor_flag} #{wrap_flag}"), "1 1") << "cursor shown, line wrap on";
  if (c.moment == Moment::MidDecode) {
    const off_t size = pendingOutputSize(pid);
    input->feedMore(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pendingOutputSize(pid), size) << "the extraction stands still while stopped";
    EXPECT_GT(size, 0) << "the extraction has begun";
    EXPECT_EQ(input->unread(), 1000u) << "nothing read while stopped";
    EXPECT_LT(size, static_cast<off_t>(input->payload.size)) << "stopped mid-extraction";
  }
  tmux.sendText("stty -g > stopped.stty");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(eventually([] { return readFile("stopped.stty").ends_with("\n"); }));
  EXPECT_EQ(readFile("stopped.stty"), readFile("before.stty"));

  tmux.sendText("fg");
  tmux.sendKeys("Enter");
  // Back with its screen redrawn; keys are read as they are typed.
  switch (c.moment) {
    case Moment::AtTheMenu:
      ASSERT_TRUE(eventually([&] { return tmux.capture().starts_with("QVNCODES - decoder"); }))
          << tmux.capture();
      EXPECT_NE(tmux.capture().find("Your choice:"), std::string::npos);
      EXPECT_EQ(tmux.format("#{cursor_flag} #{wrap_flag}"), "0 0");
      tmux.sendText("q");
      ASSERT_TRUE(tmux.waitFor("Thank you for using QVNCODES.")) << tmux.capture();
      break;
    case Moment::InTheLineInput:
      ASSERT_TRUE(eventually([&] { return tmux.capture().starts_with("QVNCODES - decoder"); }))
          << tmux.capture();
      EXPECT_NE(tmux.capture().find("(I will add the .QVN) ? AB"), std::string::npos)
          << tmux.capture();
      EXPECT_TRUE(eventually([&] {
        return tmux.format("#{cursor_flag} #{wrap_flag} #{cursor_x}") == "1 0 41";
      })) << tmux.format("#{cursor_flag} #{wrap_flag} #{cursor_x}");
      tmux.sendText("C");
      tmux.sendKeys("Enter");
      ASSERT_TRUE(tmux.waitFor("ERROR: Unable to access \"AC.QVN\"")) << tmux.capture();
      break;
    case Moment::MidDecode:
      // Back where it was: it reads on once there is more.
      ASSERT_TRUE(eventually([&] { return input->unread() == 0; }))
          << "the program does not read on";
      input->feedRest();
      ASSERT_TRUE(
          eventually([&] { return fileSize("BIG.BIN") == static_cast<off_t>(input->payload.size); },
                     std::chrono::seconds(60)));
      EXPECT_TRUE(readFile("BIG.BIN") == input->payload.bytes())
          << "the extraction went on where it was";
      break;
    case Moment::AtTheQuestion:
    case Moment::AtPressAKey: FAIL() << "no stop case is written for this moment";
  }
  ASSERT_TRUE(tmux.waitFor("ready$"));
  tmux.sendText("echo \"exit=$?\"; stty -g > after.stty; echo finished");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("\nfinished")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("\nexit=0\n"), std::string::npos) << tmux.capture();
  EXPECT_TRUE(settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(Moments, StopAndFgTest,
                         ::testing::Values(StopCase{"AtTheMenu", Moment::AtTheMenu},
                                           StopCase{"InTheLineInput", Moment::InTheLineInput},
                                           StopCase{"MidDecode", Moment::MidDecode}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------- continue

// A continue cancels a stop not yet acted on, as the system does with a
// pending stop signal: taken before the stop was, or while the stop was
// being acted on. Each case runs in a child of a process group of its own
// (in an orphaned one the system would discard the stop anyway); the test
// sees whether it stopped.
enum class StopOutcome { Exited, Stopped };

StopOutcome runStopCase(void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    installSignalHandlers();
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
    return StopOutcome::Stopped;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return StopOutcome::Exited;
}

TEST(ContinueTest, ACancelsAStopNotYetTaken) {
  EXPECT_EQ(runStopCase([] {
              raise(SIGTSTP);
              raise(SIGCONT);
              if (const int signal = takeStopSignal()) stopProcess(signal);
            }),
            StopOutcome::Exited);
}

TEST(ContinueTest, CancelsAStopTakenButNotYetActedOn) {
  EXPECT_EQ(runStopCase([] {
              raise(SIGTSTP);
              const int signal = takeStopSignal();
              if (signal != SIGTSTP) _exit(2);
              // The terminal is being handed back when the continue comes.
              raise(SIGCONT);
              stopProcess(signal);
            }),
            StopOutcome::Exited);
}

TEST(ContinueTest, AStopWithoutAContinueStops) {
  EXPECT_EQ(runStopCase([] {
              raise(SIGTSTP);
              if (const int signal = takeStopSignal()) stopProcess(signal);
            }),
            StopOutcome::Stopped);
}

// Two ending signals before the program acts on either: the first decides
// how it ends.
TEST(EndingSignalOrderTest, TheFirstOfTwoDecides) {
  const pid_t pid = fork();
  if (pid == 0) {
    installSignalHandlers();
    raise(SIGTERM);
    raise(SIGINT);
    reraiseEndingSignal();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// The process's state letter from /proc ('T' stopped), or 0 once it is gone.
char processState(pid_t pid) {
  const std::string text = processFile(pid, "stat");
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// How many threads process `pid` has.
size_t threadsOf(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tasks, error),
                                           std::filesystem::directory_iterator()));
}

// Watches `pid` until it ends: each time it stays stopped for a whole
// second it is counted, and continued so that the test can end.
int timesLeftStopped(pid_t pid) {
  int times = 0;
  for (;;) {
    if (eventually([pid] { return processState(pid) != 'T'; }, std::chrono::seconds(1))) {
      if (eventually(
              [pid] {
                const char s = processState(pid);
                return s == 0 || s == 'Z';
              },
              std::chrono::milliseconds(50))) {
        return times;
      }
      continue;
    }
    ++times;
    kill(pid, SIGCONT);
  }
}

// Blocks short enough that a large file is decoded on every processor
// allowed: every byte of a payload in blocks of kWorkersBlock takes 5
// encoded bytes or more ("[", 4 letters, "]", a digit at least, "^", a line
// break for 2 bytes), and 6 workers start from 5 to one on.
constexpr size_t kWorkersBlock = 2;

// How far the output file must have come before a test acts: every byte of
// a payload in blocks of kWorkersBlock takes more than 3 encoded bytes,
// so by then the decoding has passed the encoded file's first 2 MiB, where
// the workers start, and all of them have started. (At the first byte the
// decoding may stand just there, held by the slow writes: the writer's
// pieces end where the percentage changes.)
constexpr off_t kActAfter = off_t{1} << 20;

// Extracts `payload` from DATA.QVN into OUT.BIN with slow writes (the
// program waits for the disk between its looks at the signals), in a
// process group of its own; once the output holds kActAfter bytes, `act`
// signals the program from a thread of its own. Returns how many times the
// program was then left stopped; `threadsAtAct`, if given, is set to the
// program's threads just before `act`.
int timesLeftStoppedWhile(const BigPayload& payload, const std::vector<int>& ignored,
                          const std::function<void(pid_t)>& act, BinaryRun& run,
                          size_t* threadsAtAct = nullptr) {
  payload.writeEncoded("DATA.QVN");
  std::atomic<int> leftStopped{0};
  std::thread signaller;
  run = runBinary({.input = "dDATA\ny",
                   .fileFaults = {"QVN_FAULT_FILE=OUT.BIN", "QVN_FAULT_WRITE_US=20000"},
                   .ownProcessGroup = true,
                   .ignoredSignals = ignored,
                   .onStart = [&](pid_t pid) {
                     signaller = std::thread([pid, &act, &leftStopped, threadsAtAct] {
                       eventually([] { return fileSize("OUT.BIN") >= kActAfter; },
                                  std::chrono::seconds(30));
                       if (threadsAtAct != nullptr) *threadsAtAct = threadsOf(pid);
                       act(pid);
                       leftStopped = timesLeftStopped(pid);
                     });
                   }});
  signaller.join();
  return leftStopped.load();
}

// A stop and a continue sent together, over and over at random moments of
// an extraction: the program is never left stopped.
TEST(ContinueTest, AStopAndAContinueSentTogetherNeverLeaveTheProgramStopped) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  ScratchDir scratch;
  const BigPayload payload{16u << 20, 21, "OUT.BIN", kWorkersBlock};
  BinaryRun run;
  EXPECT_EQ(timesLeftStoppedWhile(
                payload, {},
                [](pid_t pid) {
                  std::mt19937 random(7);
                  for (int i = 0; i < 25; ++i) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
                    kill(pid, SIGTSTP);
                    // Sent at once, the continue would reach the system
                    // before the stop reached the program, and the system
                    // would discard the stop: a moment lets the program's
                    // handler see it first.
                    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 1500));
                    kill(pid, SIGCONT);
                  }
                },
                run),
            0);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.lastRow(), "Press a key...");
  EXPECT_TRUE(payload.startsWith(readFile("OUT.BIN")));
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(payload.size));
}

// Whether this process may trace a child of its own (a container may forbid
// it): a child that waits is seized and let go.
bool mayTraceChildren() {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  const bool seized = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
  if (seized) ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return seized;
}

// Signal `first` and then `second`, the second at the one moment where the
// system has taken the first for the program's handler and the handler has
// not run yet: the system then runs both handlers on the way back, the
// second's first unless it is held. The test makes the moment certain by
// tracing the program's main thread, the one that takes its signals: the
// first waits in the trace while the second is sent, and is then let
// through as the program's own. False if the program could not be brought
// there (it ended, or the trace failed).
bool secondBeforeTheFirstsHandlerRuns(pid_t pid, int first, int second) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) return false;
  kill(pid, first);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      return false;
    }
    // A SIGCONT to a traced program is first told to the tracer as an event.
    const bool event = (status >> 16) != 0;
    if (!event && WSTOPSIG(status) == first) break;
    // Any other signal the program takes meanwhile goes on to it.
    ptrace(PTRACE_CONT, pid, nullptr, event ? 0 : WSTOPSIG(status));
  }
  kill(pid, second);
  return ptrace(PTRACE_DETACH, pid, nullptr, first) == 0;
}

// Waits until OUT.BIN holds `size` bytes or the program is gone; each time
// the program stays stopped for a whole second meanwhile, it is counted and
// continued. Returns how many times it was left stopped.
int timesLeftStoppedUntil(pid_t pid, off_t size) {
  int times = 0;
  for (;;) {
    const bool goesOn = eventually(
        [&] {
          const char state = processState(pid);
          return state != 'T' || fileSize("OUT.BIN") >= size;
        },
        std::chrono::seconds(1));
    if (fileSize("OUT.BIN") >= size) return times;
    const char state = processState(pid);
    if (state == 0 || state == 'Z') return times;
    if (goesOn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ++times;
    kill(pid, SIGCONT);
  }
}

// The stop and continue at that moment, several times over while a large
// file is decoded on several processors: the program is never left stopped.
// Before each trial the output has come a tenth of the payload further, far
// more than the writes in hand when the program stops (a piece ends where
// the percentage changes, and the ring holds four), so the program has gone
// on from the trial before and not just finished its last writes.
TEST(ContinueTest, AContinueBeforeTheStopsHandlerRunsStillCancelsTheStop) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  if (!mayTraceChildren()) GTEST_SKIP() << "this system lets no process trace its children";
  ScratchDir scratch;
  const BigPayload payload{16u << 20, 24, "OUT.BIN", kWorkersBlock};
  constexpr int kTrials = 5;
  const off_t step = static_cast<off_t>(payload.size / 10);
  BinaryRun run;
  size_t threads = 0;
  int broughtThere = 0;
  int leftStoppedInTrials = 0;
  const int leftStoppedAfter = timesLeftStoppedWhile(
      payload, {},
      [&](pid_t pid) {
        for (int i = 0; i < kTrials; ++i) {
          const off_t next = fileSize("OUT.BIN") + step;
          if (secondBeforeTheFirstsHandlerRuns(pid, SIGTSTP, SIGCONT)) ++broughtThere;
          leftStoppedInTrials += timesLeftStoppedUntil(pid, next);
        }
      },
      run, &threads);
  EXPECT_EQ(broughtThere, kTrials);
  EXPECT_EQ(leftStoppedInTrials, 0) << "of " << kTrials << " trials";
  EXPECT_EQ(leftStoppedAfter, 0);
  const size_t workers = static_cast<size_t>(std::clamp(usableProcessors() - 1, 0, 6));
  EXPECT_GE(threads, 2 + (workers >= 2 ? workers : 0)) << "the workers ran when the signals came";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.lastRow(), "Press a key...");
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(payload.size));
  EXPECT_TRUE(payload.startsWith(readFile("OUT.BIN")));
}

// The other way round: a continue, and a stop that comes before the
// continue's handler has run. The stop came last: the program stops (and
// goes on once continued again).
TEST(ContinueTest, AStopBeforeTheContinuesHandlerRunsStillStops) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  if (!mayTraceChildren()) GTEST_SKIP() << "this system lets no process trace its children";
  ScratchDir scratch;
  const BigPayload payload{16u << 20, 25, "OUT.BIN", kWorkersBlock};
  BinaryRun run;
  bool broughtThere = false;
  bool stopped = false;
  timesLeftStoppedWhile(
      payload, {},
      [&](pid_t pid) {
        broughtThere = secondBeforeTheFirstsHandlerRuns(pid, SIGCONT, SIGTSTP);
        stopped = eventually([pid] { return processState(pid) == 'T'; });
        kill(pid, SIGCONT);
      },
      run);
  EXPECT_TRUE(broughtThere);
  EXPECT_TRUE(stopped) << "the stop was lost";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.lastRow(), "Press a key...");
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(payload.size));
}

// An ending signal while a large file is decoded on several processors
// (the workers decode chunks ahead while the slow disk holds the writer):
// the program ends by it, and the file holds the payload's start, every
// byte in order.
TEST(EndingSignalWhileWorkingTest, LeavesThePayloadsStartInTheFile) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  ScratchDir scratch;
  const BigPayload payload{16u << 20, 23, "OUT.BIN", kWorkersBlock};
  BinaryRun run;
  size_t threads = 0;
  EXPECT_EQ(timesLeftStoppedWhile(
                payload, {}, [](pid_t pid) { kill(pid, SIGTERM); }, run, &threads),
            0);
  // The main thread, the writer and every worker the processors allow (none
  // where fewer than two may run).
  const size_t workers = static_cast<size_t>(std::clamp(usableProcessors() - 1, 0, 6));
  EXPECT_GE(threads, 2 + (workers >= 2 ? workers : 0)) << "the workers ran when the signal came";
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.signal, SIGTERM);
  const std::string output = readFile("OUT.BIN");
  EXPECT_GT(output.size(), 0u);
  EXPECT_LT(output.size(), payload.size);
  EXPECT_TRUE(payload.startsWith(output));
}

// Stop signals that the parent left ignored (a shell without job control,
// say) stay ignored: sent while the program works, they stop nothing.
TEST(IgnoredStopTest, StopSignalsLeftIgnoredStopNothing) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  ScratchDir scratch;
  const BigPayload payload{4u << 20, 22, "OUT.BIN", kWorkersBlock};
  BinaryRun run;
  EXPECT_EQ(timesLeftStoppedWhile(
                payload, {SIGTSTP, SIGTTIN, SIGTTOU},
                [](pid_t pid) {
                  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
                    kill(pid, signal);
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                  }
                },
                run),
            0);
  EXPECT_EQ(run.lastRow(), "Press a key...");
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(payload.size));
}

}  // namespace
