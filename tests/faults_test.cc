// Real faults on the real program: a full disk (a file-size limit), files and
// folders that cannot be used, hostile entry names, oversized and
// unterminated fields in bounded memory, ending signals during an extraction
// and a terminal that goes away under the program.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

// A generous bound on the program's peak memory (a few megabytes in fact,
// with the sanitizers too).
constexpr long kMemoryBoundKb = 64 * 1024;

struct Child {
  std::string output;  // everything the program wrote to standard output
  bool exited = false;
  int status = -1;
  long maxRssKb = 0;
};

// Runs the program with `keys` on a pipe as standard input and standard
// output on a pipe, in the current directory; optionally with a file-size
// limit. Waits for it with wait4 to learn its peak memory.
Child runPiped(const std::string& keys, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (fileSizeLimit) {
      rlimit limit{*fileSizeLimit, *fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execl(QVNCODES_BINARY, QVNCODES_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("write keys");
  }
  close(in[1]);
  Child child;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) child.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  child.exited = WIFEXITED(status);
  child.status = child.exited ? WEXITSTATUS(status) : -1;
  child.maxRssKb = usage.ru_maxrss;
  return child;
}

// The last line of the final screen that is not empty.
std::string lastLine(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? "" : lines.back();
}

std::string patternBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

bool isPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Every entry below `dir`, as relative paths.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

// A scratch directory with the program's working directory one level down,
// so that the test can see whether anything changed outside it.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile("SENTINEL", "outside");
    fs::create_directory("work");
    ASSERT_EQ(chdir("work"), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(".."), 0); }
  // Nothing but the working directory and the sentinel outside it.
  void expectNothingOutside() {
    EXPECT_EQ(tree(scratch.path()).size(), tree(scratch.path() + "/work").size() + 2);
    EXPECT_EQ(readFile(scratch.path() + "/SENTINEL"), "outside");
  }
  ScratchDir scratch;
};

// ---------------------------------------------------------------------------
// A full disk: the file-size limit stops the output part way.

TEST_F(FaultTest, DiskFullKeepsEveryByteWrittenBeforeTheFailure) {
  const std::string payload = patternBytes(200000, 1);
  writeFile("DATA.QVN", encodeQvn(payload, {.name = "OUT.BIN"}));
  constexpr rlim_t kLimit = 70000;
  Child child = runPiped("dDATA\ny", kLimit);
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(lastLine(child.output), "ERROR: Problems accessing one of the files");
  const std::string output = readFile("OUT.BIN");
  EXPECT_EQ(output.size(), kLimit);
  EXPECT_TRUE(isPrefix(output, payload));
}

// ---------------------------------------------------------------------------
// Files and folders that cannot be used, each with its message.

struct FileFault {
  const char* label;
  std::string entryName;
  std::function<void()> prepare;  // run in the working directory
  std::string message;
  std::function<void()> check;    // afterwards, in the working directory
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const FileFault& c, std::ostream* os) { *os << c.label; }
};

class FileFaultTest : public FaultTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FileFaultTest, EndsWithItsMessage) {
  const FileFault& c = GetParam();
  writeFile("DATA.QVN", encodeQvn("payload", {.name = c.entryName}));
  if (c.prepare) c.prepare();
  Child child = runPiped("dDATA\ny");
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(lastLine(child.output), c.message);
  if (c.check) c.check();
  expectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFaultTest,
    ::testing::Values(
        FileFault{"ReadOnlyOutputFile", "RO.TXT",
                  [] {
                    writeFile("RO.TXT", "keep me");
                    chmod("RO.TXT", 0444);
                  },
                  "ERROR: Problems accessing one of the files",
                  [] { EXPECT_EQ(readFile("RO.TXT"), "keep me"); }},
        FileFault{"MissingOutputFolder", "NOSUB\\X.TXT", nullptr,
                  "ERROR: Unable to access \"NOSUB\\X.TXT\"",
                  [] { EXPECT_FALSE(fileExists("NOSUB")); }},
        FileFault{"EntryNameIsAFolder", "DIR.TXT", [] { mkdir("DIR.TXT", 0777); },
                  "ERROR: Unable to access \"DIR.TXT\"",
                  [] { EXPECT_TRUE(fs::is_empty("DIR.TXT")); }},
        FileFault{"EncodedFileIsAFolder", "X.TXT",
                  [] {
                    fs::remove("DATA.QVN");
                    mkdir("DATA.QVN", 0777);
                  },
                  "ERROR: Unable to access \"DATA.QVN\"",
                  [] { EXPECT_FALSE(fileExists("X.TXT")); }},
        FileFault{"EncodedFileWithoutPermissions", "X.TXT", [] { chmod("DATA.QVN", 0); },
                  "ERROR: Unable to access \"DATA.QVN\"",
                  [] { EXPECT_FALSE(fileExists("X.TXT")); }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Hostile entry names: nothing outside the tree changes, and nothing but
// glyphs reaches the terminal.

struct HostileName {
  const char* label;
  std::string name;
  std::string message;  // the last line; "Press a key..." for an extraction
  // The output file's name as the screen shows it, when not `name` itself.
  std::string created = {};
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const HostileName& c, std::ostream* os) { *os << c.label; }
};

class HostileNameTest : public FaultTest, public ::testing::WithParamInterface<HostileName> {};

TEST_P(HostileNameTest, StaysInsideAndShowsOnlyGlyphs) {
  const HostileName& c = GetParam();
  const bool tmpXExisted = fileExists("/tmp/x");
  const std::string encoded = encodeQvn("payload", {.name = c.name});
  writeFile("DATA.QVN", encoded);
  Child child = runPiped("dDATA\ny");
  EXPECT_EQ(child.status, 0);
  const std::string last = lastLine(child.output);
  if (c.message.empty()) {
    // The report of a long name: its start has scrolled away.
    EXPECT_EQ(last, std::string(last.size() - 1, 'N') + "\"");
  } else {
    EXPECT_EQ(last, c.message);
  }
  EXPECT_EQ(child.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(child.output.find('\x07'), std::string::npos);
  EXPECT_EQ(child.output.find("\xc2\x9b"), std::string::npos);  // C1 CSI as a character
  EXPECT_EQ(child.output.find("\xc2\x9d"), std::string::npos);  // C1 OSC as a character
  EXPECT_EQ(readFile("DATA.QVN"), encoded);
  std::set<std::string> expected{"DATA.QVN"};
  if (c.message == "Press a key...") {
    const std::string created = c.created.empty() ? c.name : c.created;
    expected.insert(created);
    EXPECT_EQ(readFile(created), "payload");
  }
  EXPECT_EQ(tree("."), expected);
  if (!tmpXExisted) {
    EXPECT_FALSE(fileExists("/tmp/x"));
  }
  expectNothingOutside();
}

const std::string kControlName = "\x1b[2J\x07\x1b]0;title\x07\x9b" "31m\x9d" "0;t\x9c.TXT";

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(
        HostileName{"Parent", "../x", "ERROR: Unable to access \"../X\""},
        HostileName{"DeepParent", "a/../../x", "ERROR: Unable to access \"A/../../X\""},
        HostileName{"Absolute", "/tmp/x", "ERROR: Unable to access \"/TMP/X\""},
        HostileName{"BackslashRoot", "\\x", "ERROR: Unable to access \"\\X\""},
        HostileName{"Drive", "C:x", "ERROR: Unable to access \"C:X\""},
        HostileName{"DriveRoot", "C:\\x", "ERROR: Unable to access \"C:\\X\""},
        HostileName{"ControlSequences", kControlName, "Press a key...",
                    "\u2190[2J\u2022\u2190]0;title\u2022\u00a2" "31m\u00a5" "0;t\u00a3.TXT"},
        HostileName{"VeryLong", std::string(32000, 'n'), ""},
        HostileName{"Empty", "", "ERROR: Unable to access \"\""},
        HostileName{"Tilde", "~", "Press a key..."},
        HostileName{"Star", "*", "Press a key..."},
        HostileName{"QuestionMark", "?", "Press a key..."}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Bad input in bounded memory.

// The test writes big files a piece at a time: the program's peak memory as
// wait4 reports it includes what the test process held when it forked.
struct BadInput {
  const char* label;
  std::function<void()> writeEncoded;  // writes DATA.QVN
  std::string message;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }
};

class BadInputTest : public FaultTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, EndsWithItsMessageInBoundedMemory) {
  const BadInput& c = GetParam();
  c.writeEncoded();
  Child child = runPiped("dDATA\ny");
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(lastLine(child.output), c.message);
  RecordProperty("peak_rss_kb", std::to_string(child.maxRssKb));
  EXPECT_LT(child.maxRssKb, kMemoryBoundKb);
}

std::function<void()> encodedAs(std::string content) {
  return [content] { writeFile("DATA.QVN", content); };
}

std::string withSize(const std::string& size) {
  return encodeQvn("abc", {.name = "A.TXT", .sizeField = size});
}

// 100 MB of near misses: runs of four "&", markers, pairs; no header run.
void writeJunkWithoutHeaderRun() {
  std::string piece;
  while (piece.size() < (1u << 20)) piece += "&&&& *#^[Aa]/ ";
  std::ofstream out("DATA.QVN", std::ios::binary);
  for (size_t written = 0; written < (100u << 20); written += piece.size()) out << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadInput{"NameWithoutEnd", encodedAs("&&&&&*NAME"), "ERROR: Unable to access \"DATA.QVN\""},
        BadInput{"SizeWithoutEnd", encodedAs("&&&&&*A.TXT^#12"), "ERROR: Unable to access \"A.TXT\""},
        BadInput{"ChecksumWithoutEnd", encodedAs("&&&&&*A.TXT^#1^[Aa]256"),
                 "ERROR: Problems accessing one of the files"},
        BadInput{"HundredMegabytesWithoutHeaderRun", writeJunkWithoutHeaderRun,
                 "ERROR: This file contains no QVN-encoded information"},
        BadInput{"SizeBeyondADouble", encodedAs(withSize("1E400")), "ERROR: Unable to access \"A.TXT\""},
        BadInput{"HexBeyond32Bits", encodedAs(withSize("&HFFFFFFFFF")),
                 "ERROR: Unable to access \"A.TXT\""},
        BadInput{"SizeBeyondALong", encodedAs(withSize("2147483648")),
                 "ERROR: Unable to access \"A.TXT\""},
        BadInput{"NegativeSize", encodedAs(withSize("-1")), "Press a key..."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FaultTest, NegativeSizeWritesNothingAndSaysSo) {
  writeFile("DATA.QVN", withSize("-1"));
  Child child = runPiped("dDATA\ny");
  EXPECT_NE(child.output.find("Would you like to extract 'A.TXT' of size-1 ?\nWorking...  0 %\n"
                              "ERROR: Error in file size; output file truncated.\n\nOkay.\n"),
            std::string::npos)
      << child.output;
  EXPECT_EQ(readFile("A.TXT"), "");
}

// ---------------------------------------------------------------------------
// Ending signals and a terminal that goes away, during a long extraction.

// A payload that takes a while to decode: 64 MB of pseudo-random bytes,
// written as DATA.QVN under the entry name BIG.BIN a block at a time.
constexpr size_t kBigSize = 64u << 20;
constexpr unsigned kBigSeed = 7;

void writeBigEncoded() {
  std::ofstream out("DATA.QVN", std::ios::binary);
  out << "&&&&&*BIG.BIN^#" << kBigSize << "^\r\n";
  std::mt19937 rng(kBigSeed);
  int checksum = 0;
  std::string block;
  constexpr size_t kBlock = 60;
  for (size_t at = 0; at < kBigSize; at += kBlock) {
    block = "[";
    for (size_t i = 0; i < kBlock && at + i < kBigSize; ++i) {
      const auto byte = static_cast<unsigned char>(static_cast<char>(rng()));
      block += letterPair(byte);
      checksum = (2 * checksum - byte + 256) % 10000;
    }
    out << block << "]" << checksum % 1000 << "^\r\n";
  }
  out << "[/]" << checksum % 1000 << "^\r\n";
}

// Whether the output file holds the start of the big payload, and how much.
struct Prefix {
  size_t size = 0;
  bool matches = false;
};
Prefix bigOutput() {
  const std::string output = readFile("BIG.BIN");
  return {output.size(), output.size() <= kBigSize && output == patternBytes(output.size(), kBigSeed)};
}

// Waits until `path` holds some bytes, calling `between` while it waits;
// false after 30 seconds.
bool waitForBytes(const std::string& path, const std::function<void()>& between = {}) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

pid_t readPid(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readFile(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

enum class Moment { AtQuestion, MidDecode, AtPressAKey };
void PrintTo(Moment m, std::ostream* os) {
  *os << (m == Moment::AtQuestion ? "AtQuestion" : m == Moment::MidDecode ? "MidDecode" : "AtPressAKey");
}

struct SignalCase {
  const char* label;
  int signal;
  Moment moment;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }
};

class SignalTest : public FaultTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsWithTheOutputSoFarAndTheTerminalRestored) {
  const SignalCase& c = GetParam();
  const bool big = c.moment == Moment::MidDecode;
  if (big) {
    writeBigEncoded();
  } else {
    writeFile("DATA.QVN", encodeQvn("small", {.name = "BIG.BIN"}));
  }
  // The inner shell writes its process id and becomes the program.
  const std::string command = "stty -g > ../before.stty; sh -c 'echo $$ > ../qvn.pid; exec " +
                              std::string(QVNCODES_BINARY) +
                              "'; echo \"exit=$?\"; stty -g > ../after.stty; echo finished; sleep 60";
  TmuxSession tmux(command, 80, 25);
  ASSERT_TRUE(tmux.waitFor("Your choice:"));
  const pid_t pid = readPid("../qvn.pid");
  ASSERT_GT(pid, 0);
  tmux.sendText("d");
  ASSERT_TRUE(tmux.waitFor("(I will add the .QVN) ?"));
  tmux.sendText("DATA");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("Would you like to extract 'BIG.BIN'"));
  if (c.moment != Moment::AtQuestion) tmux.sendText("y");
  if (c.moment == Moment::MidDecode) {
    ASSERT_TRUE(waitForBytes("BIG.BIN"));
  } else if (c.moment == Moment::AtPressAKey) {
    ASSERT_TRUE(tmux.waitFor("Press a key..."));
  }
  ASSERT_EQ(kill(pid, c.signal), 0);
  ASSERT_TRUE(tmux.waitFor("exit=", std::chrono::seconds(30))) << tmux.capture();
  // Ended by the signal itself, as its parent sees it.
  EXPECT_NE(tmux.capture().find("exit=" + std::to_string(128 + c.signal)), std::string::npos) << tmux.capture();
  ASSERT_TRUE(tmux.waitFor("finished"));
  EXPECT_EQ(readFile("../before.stty"), readFile("../after.stty"));
  switch (c.moment) {
    case Moment::AtQuestion:
      EXPECT_FALSE(fileExists("BIG.BIN"));
      break;
    case Moment::MidDecode: {
      const Prefix output = bigOutput();
      EXPECT_GT(output.size, 0u);
      EXPECT_LT(output.size, kBigSize) << "the signal came after the end";
      EXPECT_TRUE(output.matches);
      break;
    }
    case Moment::AtPressAKey:
      EXPECT_EQ(readFile("BIG.BIN"), "small");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"TermAtQuestion", SIGTERM, Moment::AtQuestion},
                      SignalCase{"TermMidDecode", SIGTERM, Moment::MidDecode},
                      SignalCase{"TermAtPressAKey", SIGTERM, Moment::AtPressAKey},
                      SignalCase{"HupAtQuestion", SIGHUP, Moment::AtQuestion},
                      SignalCase{"HupMidDecode", SIGHUP, Moment::MidDecode},
                      SignalCase{"HupAtPressAKey", SIGHUP, Moment::AtPressAKey}),
    [](const auto& info) { return std::string(info.param.label); });

// The program on a pseudo-terminal of the test's own; the test reads what it
// draws and can close the terminal under it.
class PtyProgram {
 public:
  PtyProgram() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execl(QVNCODES_BINARY, QVNCODES_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("forkpty");
  }
  ~PtyProgram() {
    closeTerminal();
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("write to the terminal");
    }
  }
  // Reads what the program draws until `text` has come; false after 10 s.
  // The drawing moves the cursor over blanks, so `text` is best one word.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (drawn_.find(text) != std::string::npos) return true;
      drain(50);
    }
    return drawn_.find(text) != std::string::npos;
  }
  // Reads what is there to read, for at most `ms` milliseconds.
  void drain(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[65536];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) drawn_.append(buffer, static_cast<size_t>(n));
  }
  const std::string& drawn() const { return drawn_; }
  void closeTerminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Whether the program has ended within `limit`, and its exit status as a
  // shell gives it (128 + N when signal N ended it).
  std::optional<int> waitForEnd(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string drawn_;
};

class ClosedTerminalTest : public FaultTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(ClosedTerminalTest, ProgramEndsInsteadOfSpinning) {
  const bool midDecode = GetParam() == Moment::MidDecode;
  if (midDecode) {
    writeBigEncoded();
  } else {
    writeFile("DATA.QVN", encodeQvn("small", {.name = "BIG.BIN"}));
  }
  PtyProgram program;
  ASSERT_TRUE(program.waitFor("Your choice:"));
  program.send("d");
  ASSERT_TRUE(program.waitFor(".QVN)")) << program.drawn();
  program.send("DATA\r");
  ASSERT_TRUE(program.waitFor("extract")) << program.drawn();
  if (midDecode) {
    program.send("y");
    ASSERT_TRUE(waitForBytes("BIG.BIN", [&] { program.drain(1); }));
  }
  program.closeTerminal();
  // A second is plenty; the bound is generous for slow machines.
  std::optional<int> status = program.waitForEnd(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "the program is still running";
  EXPECT_EQ(*status, 128 + SIGHUP) << "ended by the terminal's hang-up";
  if (midDecode) {
    const Prefix output = bigOutput();
    EXPECT_LT(output.size, kBigSize) << "the terminal closed after the end";
    EXPECT_TRUE(output.matches);
  } else {
    EXPECT_FALSE(fileExists("BIG.BIN"));
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosedTerminalTest,
                         ::testing::Values(Moment::AtQuestion, Moment::MidDecode),
                         [](const auto& info) {
                           return std::string(info.param == Moment::MidDecode ? "MidDecode"
                                                                              : "AtQuestion");
                         });

}  // namespace
