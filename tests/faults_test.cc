// Real faults on the real program: a full disk (a file-size limit), files and
// folders that cannot be used, hostile entry names, oversized and
// unterminated fields in bounded memory, and a terminal that goes away under
// the program. (Ending signals are in signals_test.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "support/big_payload.h"
#include "support/binary_runner.h"
#include "support/eventually.h"
#include "support/file_fixtures.h"
#include "support/pty_program.h"
#include "support/qvn_encoder.h"
#include "support/qvn_model.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A generous bound on the program's peak memory (a few megabytes in fact,
// with the sanitizers too).
constexpr long kMemoryBoundKb = 64 * 1024;

// The keys of one extraction: D, DATA, Enter, Y.
const std::string kExtract = "dDATA\ny";

// Decoded at full speed, the test draining the terminal as it goes: 64 MB
// leave time to close the terminal half way.
const BigPayload kSlowPayload{64u << 20, 7};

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
    EXPECT_EQ(entriesBelow(scratch.path()).size(),
              entriesBelow(scratch.path() + "/work").size() + 2);
    EXPECT_EQ(readFile(scratch.path() + "/SENTINEL"), "outside");
  }
  ScratchDir scratch;
};

// ---------------------------------------------------------------------------
// A full disk: the file-size limit stops the output part way.

TEST_F(FaultTest, DiskFullKeepsEveryByteWrittenBeforeTheFailure) {
  const std::string payload = randomBytes(200000, 1);
  writeFile("DATA.QVN", encodeQvn(payload, {.name = "OUT.BIN"}));
  constexpr rlim_t kLimit = 70000;
  const BinaryRun run = runBinary({.input = kExtract, .fileSizeLimit = kLimit});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lastRow(), "ERROR: Problems accessing one of the files");
  const std::string output = readFile("OUT.BIN");
  EXPECT_EQ(output.size(), kLimit);
  EXPECT_TRUE(payload.starts_with(output));
}

// ---------------------------------------------------------------------------
// A failing medium: the encoded file cannot be read from some offset on.
// Every byte before the bad spot is used, and the program ends as reading
// it byte by byte would: the bytes on disk are those whose pairs lie before
// the spot, and the screen is the one the plain model predicts.

// The rows of a screen written as text, trailing blanks removed.
std::vector<std::string> screenRows(const std::string& text) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
    start = end + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The report on a screen written as text: its rows from the last one that
// begins "ERROR: " on, put back together.
std::string reportOnScreen(const std::string& screen) {
  const std::vector<std::string> rows = screenRows(screen);
  size_t first = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].starts_with("ERROR: ")) first = i;
  }
  std::string report;
  for (size_t i = first; i < rows.size(); ++i) report += rows[i];
  return report;
}

struct ReadFault {
  const char* label;
  // The 0-based offset of the first byte that cannot be read, in `encoded`.
  std::function<size_t(const std::string& encoded)> badFrom;
  bool wholeRequestFails;  // a request that reaches the spot fails whole
  friend void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.label; }
};

class ReadFaultTest : public FaultTest, public ::testing::WithParamInterface<ReadFault> {};

const std::string& failingMediumPayload() {
  static const std::string payload = randomBytes(2000000, 15);
  return payload;
}

TEST_P(ReadFaultTest, KeepsEveryByteReadBeforeTheFailure) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  const ReadFault& c = GetParam();
  const std::string encoded = encodeQvn(failingMediumPayload(), {.name = "OUT.BIN"});
  writeFile("DATA.QVN", encoded);
  const size_t bad = c.badFrom(encoded);
  std::vector<std::string> faults{"QVN_FAULT_FILE=DATA.QVN",
                                  "QVN_FAULT_READ_AT=" + std::to_string(bad)};
  if (c.wholeRequestFails) faults.push_back("QVN_FAULT_WHOLE=1");
  const BinaryRun run = runBinary({.input = kExtract, .fileFaults = faults});
  const ModelOutcome model = modelExtraction(encoded, "DATA.QVN", static_cast<int64_t>(bad) + 1);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lastRow(), model.message);
  const std::vector<std::string> rows = screenRows(run.output);
  ASSERT_GE(rows.size(), model.finalRows.size());
  EXPECT_EQ(
      std::vector<std::string>(rows.end() - static_cast<long>(model.finalRows.size()), rows.end()),
      model.finalRows);
  if (model.outputOpened) {
    const std::string output = readFile("OUT.BIN");
    EXPECT_EQ(output.size(), model.output.size());
    EXPECT_TRUE(output == model.output) << "the decoded bytes differ";
  } else {
    EXPECT_FALSE(fileExists("OUT.BIN"));
  }
}

// Offsets in the encoded file, found in its text.
size_t nth(const std::string& encoded, char marker, int n) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) at = encoded.find(marker, at + 1);
  return at;
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadFaultTest,
    ::testing::Values(
        ReadFault{"InTheHeader", [](const std::string&) { return size_t{3}; }, false},
        ReadFault{"InTheName", [](const std::string& e) { return e.find('*') + 2; }, false},
        ReadFault{"BeforeTheFirstBlock", [](const std::string& e) { return e.find('['); }, false},
        ReadFault{"InsideAPair", [](const std::string& e) { return nth(e, '[', 3) + 8; }, false},
        ReadFault{"AtAPairStart", [](const std::string& e) { return nth(e, '[', 3) + 9; }, false},
        ReadFault{"AtABlockEnd", [](const std::string& e) { return nth(e, ']', 400); }, false},
        ReadFault{"InAChecksumField", [](const std::string& e) { return nth(e, ']', 400) + 2; },
                  false},
        ReadFault{"PastOneMebibyte", [](const std::string&) { return size_t{1536 * 1024 + 5}; },
                  false},
        ReadFault{"PastOneMebibyteWholeRequest",
                  [](const std::string&) { return size_t{1536 * 1024 + 5}; }, true},
        ReadFault{"InTheFirstReadWholeRequest", [](const std::string&) { return size_t{30000}; },
                  true},
        ReadFault{"AtTheLastByte", [](const std::string& e) { return e.size() - 1; }, false},
        ReadFault{"AtTheLastByteWholeRequest", [](const std::string& e) { return e.size() - 1; },
                  true}),
    [](const auto& instance) { return std::string(instance.param.label); });

// ---------------------------------------------------------------------------
// Little memory: under a tight limit on its address space the program makes
// do with fewer and smaller buffers, down to no writer thread, and extracts
// whenever it can start at all (below some 4 MiB the system cannot even
// load it).

// A write fails once, and the medium takes writes again after it (full for
// a moment). The first failed write is the last: the file holds what came
// before it, and nothing that was decoded after it, though the writer thread
// had those pieces in hand and a write of them would now succeed.
TEST_F(FaultTest, NothingIsWrittenAfterTheFirstFailedWrite) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  // Large enough for the writer thread and many of its pieces.
  const std::string payload = randomBytes(6'000'000, 31);
  writeFile("DATA.QVN", encodeQvn(payload, {.name = "OUT.BIN"}));
  constexpr size_t kFailsAt = 1'500'000;
  const BinaryRun run = runBinary(
      {.input = "dDATA\ny",
       .fileFaults = {"QVN_FAULT_FILE=OUT.BIN", "QVN_FAULT_WRITE_AT=" + std::to_string(kFailsAt)}});
  EXPECT_EQ(run.lastRow(), "ERROR: Problems accessing one of the files");
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(kFailsAt));
  EXPECT_TRUE(readFile("OUT.BIN") == payload.substr(0, kFailsAt));
}

TEST_F(FaultTest, ExtractsUnderEveryAddressSpaceLimitItStartsUnder) {
  if (!addressSpaceLimitsWork()) GTEST_SKIP() << "the sanitizers reserve vast shadow memory";
  const std::string payload = randomBytes(3000000, 16);
  writeFile("DATA.QVN", encodeQvn(payload, {.name = "OUT.BIN"}));
  int started = 0;
  for (rlim_t mib = 2; mib <= 64; mib += mib < 24 ? 1 : 8) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    fs::remove("OUT.BIN");
    const BinaryRun run = runBinary({.input = kExtract, .addressSpaceLimit = mib << 20});
    if (run.exited && run.status == 127 && run.output.empty()) {
      EXPECT_NE(run.errors.find("error while loading shared libraries"), std::string::npos)
          << run.errors;
      continue;
    }
    ++started;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lastRow(), "Press a key...");
    EXPECT_TRUE(readFile("OUT.BIN") == payload) << "the decoded file differs";
  }
  EXPECT_GT(started, 0);
}

// ---------------------------------------------------------------------------
// Files and folders that cannot be used, each with its message.

struct FileFault {
  const char* label;
  std::string entryName;
  std::function<void()> prepare;  // run in the working directory
  std::string message;
  std::function<void()> check;  // afterwards, in the working directory
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const FileFault& c, std::ostream* os) { *os << c.label; }
};

class FileFaultTest : public FaultTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FileFaultTest, EndsWithItsMessage) {
  const FileFault& c = GetParam();
  writeFile("DATA.QVN", encodeQvn("payload", {.name = c.entryName}));
  if (c.prepare) c.prepare();
  const BinaryRun run = runBinary({.input = kExtract});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lastRow(), c.message);
  if (c.check) c.check();
  expectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFaultTest,
    ::testing::Values(FileFault{"ReadOnlyOutputFile", "RO.TXT",
                                [] {
                                  writeFile("RO.TXT", "keep me");
                                  chmod("RO.TXT", 0444);
                                },
                                "ERROR: Problems accessing one of the files",
                                [] { EXPECT_EQ(readFile("RO.TXT"), "keep me"); }},
                      FileFault{"ReadOnlyOutputFileAndNoData", "RO.TXT",
                                [] {
                                  writeFile("DATA.QVN", encodeQvn("", {.name = "RO.TXT"}));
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
                      FileFault{"EncodedFileWithoutPermissions", "X.TXT",
                                [] { chmod("DATA.QVN", 0); },
                                "ERROR: Unable to access \"DATA.QVN\"",
                                [] { EXPECT_FALSE(fileExists("X.TXT")); }}),
    [](const auto& instance) { return std::string(instance.param.label); });

// ---------------------------------------------------------------------------
// A stored name that is the file of standard input, output or error: the
// screen goes there, or the keys come from there. It is refused like the
// encoded file's own name, and nothing is written to it.

struct StreamCase {
  const char* label;
  std::string name;  // the stored name, and the file the stream is
  int stream;        // 0, 1 or 2
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }
};

class StreamNameTest : public FaultTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamNameTest, IsRefusedAndKeptAsItIs) {
  const StreamCase& c = GetParam();
  writeFile("DATA.QVN", encodeQvn("decoded bytes", {.name = c.name}));
  BinaryOptions options{.input = kExtract};
  std::string before;
  if (c.stream == 0) {
    writeFile(c.name, kExtract);
    before = kExtract;
    options.input.clear();
    options.inputFile = c.name;
  } else if (c.stream == 1) {
    options.outputFile = c.name;
  } else {
    options.errorFile = c.name;
  }
  const BinaryRun run = runBinary(options);
  EXPECT_EQ(run.status, 0);
  const std::string report = "ERROR: Unable to access \"" + c.name + "\"";
  const std::string after = readFile(c.name);
  EXPECT_EQ(after.find("decoded bytes"), std::string::npos);
  if (c.stream == 0) {
    EXPECT_EQ(run.lastRow(), report);
    EXPECT_EQ(after, before);
  } else if (c.stream == 1) {
    EXPECT_EQ(screenRows(after).back(), report);
  } else {
    EXPECT_EQ(run.lastRow(), report);
    EXPECT_EQ(after, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamNameTest,
                         ::testing::Values(StreamCase{"Input", "KEYS.TXT", 0},
                                           StreamCase{"Output", "SCREEN.TXT", 1},
                                           StreamCase{"Error", "ERRORS.TXT", 2}),
                         [](const auto& instance) { return std::string(instance.param.label); });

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
  const BinaryRun run = runBinary({.input = kExtract});
  EXPECT_EQ(run.status, 0);
  if (c.message.starts_with("ERROR: ")) {
    // The whole report is on the screen, however many rows it takes.
    EXPECT_EQ(reportOnScreen(run.output), c.message);
  } else {
    EXPECT_EQ(run.lastRow(), c.message);
  }
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.output.find('\x07'), std::string::npos);
  EXPECT_EQ(run.output.find("\xc2\x9b"), std::string::npos);  // C1 CSI as a character
  EXPECT_EQ(run.output.find("\xc2\x9d"), std::string::npos);  // C1 OSC as a character
  EXPECT_EQ(readFile("DATA.QVN"), encoded);
  std::set<std::string> expected{"DATA.QVN"};
  if (c.message == "Press a key...") {
    const std::string created = c.created.empty() ? c.name : c.created;
    expected.insert(created);
    EXPECT_EQ(readFile(created), "payload");
  }
  EXPECT_EQ(entriesBelow("."), expected);
  if (!tmpXExisted) {
    EXPECT_FALSE(fileExists("/tmp/x"));
  }
  expectNothingOutside();
}

// The report for a name of N's too long to show whole, longer than any
// typed name gives: its first 128 and its last 128 with "..." between.
const std::string kShortenedReport =
    "ERROR: Unable to access \"" + std::string(128, 'N') + "..." + std::string(128, 'N') + "\"";

const std::string kControlName =
    "\x1b[2J\x07\x1b]0;title\x07\x9b"
    "31m\x9d"
    "0;t\x9c.TXT";

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(HostileName{"Parent", "../x", "ERROR: Unable to access \"../X\""},
                      HostileName{"DeepParent", "a/../../x",
                                  "ERROR: Unable to access \"A/../../X\""},
                      HostileName{"Absolute", "/tmp/x", "ERROR: Unable to access \"/TMP/X\""},
                      HostileName{"BackslashRoot", "\\x", "ERROR: Unable to access \"\\X\""},
                      HostileName{"Drive", "C:x", "ERROR: Unable to access \"C:X\""},
                      HostileName{"DriveRoot", "C:\\x", "ERROR: Unable to access \"C:\\X\""},
                      HostileName{"ControlSequences", kControlName, "Press a key...",
                                  "\u2190[2J\u2022\u2190]0;title\u2022\u00a2"
                                  "31m\u00a5"
                                  "0;t\u00a3.TXT"},
                      HostileName{"LongPathShownWhole", std::string(250, 'n') + "\\x",
                                  "ERROR: Unable to access \"" + std::string(250, 'N') + "\\X\""},
                      HostileName{"LongerThanAFileName", std::string(256, 'n'),
                                  "ERROR: Unable to access \"" + std::string(256, 'N') + "\""},
                      HostileName{"AsLongAsATypedName", std::string(259, 'n'),
                                  "ERROR: Unable to access \"" + std::string(259, 'N') + "\""},
                      HostileName{"LongerThanATypedName", std::string(260, 'n'), kShortenedReport},
                      HostileName{"ThreeThousand", std::string(3000, 'n'), kShortenedReport},
                      HostileName{"VeryLong", std::string(32000, 'n'), kShortenedReport},
                      HostileName{"Empty", "", "ERROR: Unable to access \"\""},
                      HostileName{"Tilde", "~", "Press a key..."},
                      HostileName{"Star", "*", "Press a key..."},
                      HostileName{"QuestionMark", "?", "Press a key..."}),
    [](const auto& instance) { return std::string(instance.param.label); });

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
  const BinaryRun run = runBinary({.input = kExtract});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lastRow(), c.message);
  RecordProperty("peak_rss_kb", std::to_string(run.maxRssKb));
  EXPECT_LT(run.maxRssKb, kMemoryBoundKb);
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
    ::testing::Values(BadInput{"NameWithoutEnd", encodedAs("&&&&&*NAME"),
                               "ERROR: Unable to access \"DATA.QVN\""},
                      BadInput{"SizeWithoutEnd", encodedAs("&&&&&*A.TXT^#12"),
                               "ERROR: Unable to access \"A.TXT\""},
                      BadInput{"ChecksumWithoutEnd", encodedAs("&&&&&*A.TXT^#1^[Aa]256"),
                               "ERROR: Problems accessing one of the files"},
                      BadInput{"HundredMegabytesWithoutHeaderRun", writeJunkWithoutHeaderRun,
                               "ERROR: This file contains no QVN-encoded information"},
                      BadInput{"SizeBeyondADouble", encodedAs(withSize("1E400")),
                               "ERROR: Unable to access \"A.TXT\""},
                      BadInput{"HexBeyond32Bits", encodedAs(withSize("&HFFFFFFFFF")),
                               "ERROR: Unable to access \"A.TXT\""},
                      BadInput{"SizeBeyondALong", encodedAs(withSize("2147483648")),
                               "ERROR: Unable to access \"A.TXT\""},
                      BadInput{"NegativeSize", encodedAs(withSize("-1")), "Press a key..."}),
    [](const auto& instance) { return std::string(instance.param.label); });

TEST_F(FaultTest, NegativeSizeWritesNothingAndSaysSo) {
  writeFile("DATA.QVN", withSize("-1"));
  const BinaryRun run = runBinary({.input = kExtract});
  EXPECT_NE(run.output.find("Would you like to extract 'A.TXT' of size-1 ?\nWorking...  0 %\n"
                            "ERROR: Error in file size; output file truncated.\n\nOkay.\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile("A.TXT"), "");
}

// ---------------------------------------------------------------------------
// A terminal that goes away, at the question and during a long extraction.

enum class Moment { AtQuestion, MidDecode };
void PrintTo(Moment m, std::ostream* os) {
  *os << (m == Moment::AtQuestion ? "AtQuestion" : "MidDecode");
}

class ClosedTerminalTest : public FaultTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(ClosedTerminalTest, ProgramEndsInsteadOfSpinning) {
  const bool midDecode = GetParam() == Moment::MidDecode;
  if (midDecode) {
    kSlowPayload.writeEncoded("DATA.QVN");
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
    ASSERT_TRUE(eventually(
        [&] {
          program.drain(1);
          return fileSize("BIG.BIN") > 0;
        },
        std::chrono::seconds(30)));
  }
  program.closeTerminal();
  // A second is plenty; the bound is generous for slow machines.
  std::optional<int> status = program.waitForEnd(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "the program is still running";
  EXPECT_EQ(*status, 128 + SIGHUP) << "ended by the terminal's hang-up";
  if (midDecode) {
    const std::string output = readFile("BIG.BIN");
    EXPECT_LT(output.size(), kSlowPayload.size) << "the terminal closed after the end";
    EXPECT_TRUE(kSlowPayload.startsWith(output));
  } else {
    EXPECT_FALSE(fileExists("BIG.BIN"));
  }
}

// A terminal that is not the program's controlling terminal sends it no
// SIGHUP when it hangs up: the program ends as if it had.
TEST_F(FaultTest, AHungUpTerminalThatDoesNotControlTheProgramEndsItAsASigHup) {
  PtyProgram program({}, -1, "", false);
  ASSERT_TRUE(program.waitFor("Your choice:"));
  program.closeTerminal();
  std::optional<int> status = program.waitForEnd(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "the program is still running";
  EXPECT_EQ(*status, 128 + SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosedTerminalTest,
                         ::testing::Values(Moment::AtQuestion, Moment::MidDecode),
                         [](const auto& instance) {
                           return std::string(instance.param == Moment::MidDecode ? "MidDecode"
                                                                                  : "AtQuestion");
                         });

}  // namespace
