// The command line of the real program: each option, each failure with its
// exact line on standard error and its exit status, batches, pipes in and
// out, the progress line on a terminal, and the dialogue's final screen that
// cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/big_payload.h"
#include "support/binary_runner.h"
#include "support/eventually.h"
#include "support/file_fixtures.h"
#include "support/pty_program.h"
#include "support/qvn_encoder.h"
#include "support/qvn_model.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace {

// "abc" stored as ABC.TXT, in two blocks.
const std::string kAbc = "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n";
const std::string kTry = "Try 'qvncodes --help'.\n";

using Files = std::vector<std::pair<std::string, std::string>>;

struct CommandCase {
  const char* label;
  Files before;  // files written before the run
  std::vector<std::string> arguments;
  std::string input;  // standard input
  int status;
  std::string errors;               // standard error, whole
  std::string output;               // standard output, whole
  Files after;                      // files expected after the run, with their bytes
  std::vector<std::string> absent;  // names that must not exist after it
  std::function<void()> prepare;    // anything more before the run
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(CommandLineTest, DoesWhatItSaysAndSaysWhatWentWrong) {
  const CommandCase& c = GetParam();
  for (const auto& [name, bytes] : c.before) writeFile(name, bytes);
  if (c.prepare) c.prepare();
  const BinaryRun run = runBinary({.arguments = c.arguments, .input = c.input});
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.errors, c.errors);
  EXPECT_EQ(run.output, c.output);
  for (const auto& [name, bytes] : c.after) {
    EXPECT_TRUE(fileExists(name)) << name;
    EXPECT_EQ(readFile(name), bytes) << name;
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(fileExists(name)) << name;
}

std::string usage(const std::string& line) { return "qvncodes: " + line + "\n" + kTry; }

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLineTest,
    ::testing::Values(
        // What each option does.
        CommandCase{
            "Extracts", {{"ABC.QVN", kAbc}}, {"ABC.QVN"}, "", 0, "", "", {{"ABC.TXT", "abc"}}},
        CommandCase{"AnyFolderNoExtensionAdded",
                    {{"abc.data", kAbc}},
                    {"./abc.data"},
                    "",
                    0,
                    "",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"ReplacesAnOldFile",
                    {{"ABC.QVN", kAbc}, {"ABC.TXT", "an older, longer file"}},
                    {"ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"Verbose",
                    {{"ABC.QVN", kAbc}},
                    {"-v", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"ABC.TXT\", 3 bytes\n",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"VerboseLong",
                    {{"ABC.QVN", kAbc}},
                    {"ABC.QVN", "--verbose"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"ABC.TXT\", 3 bytes\n",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"Quiet",
                    {{"ABC.QVN", kAbc}},
                    {"-q", "--quiet", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"Directory",
                    {{"ABC.QVN", kAbc}},
                    {"-C", "out", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"out/ABC.TXT", "abc"}},
                    {"ABC.TXT"},
                    [] { mkdir("out", 0777); }},
        CommandCase{"DirectoryJoinedAndLong",
                    {{"ABC.QVN", kAbc}},
                    {"-Cout", "--directory=out2", "-v", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"out2/ABC.TXT\", 3 bytes\n",
                    "",
                    {{"out2/ABC.TXT", "abc"}},
                    {"ABC.TXT", "out/ABC.TXT"},
                    [] {
                      mkdir("out", 0777);
                      mkdir("out2", 0777);
                    }},
        CommandCase{"Output",
                    {{"ABC.QVN", kAbc}},
                    {"-o", "mine.txt", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"mine.txt", "abc"}},
                    {"ABC.TXT"}},
        CommandCase{"OutputLong",
                    {{"ABC.QVN", kAbc}},
                    {"--output=sub/mine.txt", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"sub/mine.txt", "abc"}},
                    {"ABC.TXT"},
                    [] { mkdir("sub", 0777); }},
        CommandCase{"OutputToStandardOutput",
                    {{"ABC.QVN", kAbc}},
                    {"-v", "-o", "-", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"standard output\", 3 bytes\n",
                    "abc",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"FromStandardInput", {}, {"-"}, kAbc, 0, "", "", {{"ABC.TXT", "abc"}}},
        CommandCase{"StandardInputToStandardOutput",
                    {},
                    {"-o", "-", "-"},
                    kAbc,
                    0,
                    "",
                    "abc",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"NoClobberNewFile",
                    {{"ABC.QVN", kAbc}},
                    {"-n", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"ABC.TXT", "abc"}}},
        CommandCase{"NoClobberKeepsAnOldFile",
                    {{"ABC.QVN", kAbc}, {"ABC.TXT", "old"}},
                    {"--no-clobber", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"ABC.TXT\": File exists\n",
                    "",
                    {{"ABC.TXT", "old"}}},
        CommandCase{"NoClobberKeepsASymbolicLink",
                    {{"ABC.QVN", kAbc}},
                    {"-n", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"ABC.TXT\": File exists\n",
                    "",
                    {},
                    {"gone"},
                    [] { symlink("gone", "ABC.TXT"); }},
        CommandCase{"Test", {{"ABC.QVN", kAbc}}, {"-t", "ABC.QVN"}, "", 0, "", "", {}, {"ABC.TXT"}},
        CommandCase{"TestVerbose",
                    {{"ABC.QVN", kAbc}},
                    {"--test", "-v", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: OK, \"ABC.TXT\", 3 bytes\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"TestLeavesAnOldFile",
                    {{"ABC.QVN", kAbc}, {"ABC.TXT", "old"}},
                    {"-tv", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: OK, \"ABC.TXT\", 3 bytes\n",
                    "",
                    {{"ABC.TXT", "old"}}},
        CommandCase{"TestFindsABadChecksum",
                    {{"BAD.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]108^"}},
                    {"-t", "BAD.QVN"},
                    "",
                    1,
                    "qvncodes: BAD.QVN: Checksum error at file offset 30\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"List",
                    {{"ABC.QVN", kAbc}, {"CAFE.QVN", encodeQvn("x", {.name = "caf\x82\x1b.TXT"})}},
                    {"-l", "ABC.QVN", "CAFE.QVN"},
                    "",
                    0,
                    "",
                    "3\tABC.TXT\n1\tcaf\u00e9\u2190.TXT\n",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"ListReadsOnlyTheHeader",
                    {{"HEAD.QVN", "&&&&&*HEAD.TXT^#1234^ not a block"}},
                    {"--list", "HEAD.QVN", "-"},
                    "&&&&&*-.TXT^#-5^",
                    0,
                    "",
                    "1234\tHEAD.TXT\n-5\t-.TXT\n"},
        CommandCase{
            "EndOfOptions", {{"-t", kAbc}}, {"--", "-t"}, "", 0, "", "", {{"ABC.TXT", "abc"}}},

        // Each failure: its line and status.
        CommandCase{
            "Missing",
            {},
            {"NOPE.QVN"},
            "",
            1,
            "qvncodes: NOPE.QVN: Unable to access \"NOPE.QVN\": No such file or directory\n"},
        CommandCase{
            "MissingFolder",
            {},
            {"no/ABC.QVN"},
            "",
            1,
            "qvncodes: no/ABC.QVN: Unable to access \"no/ABC.QVN\": No such file or directory\n"},
        CommandCase{
            "AFolder", {}, {"."}, "", 1, "qvncodes: .: Unable to access \".\": Is a directory\n"},
        CommandCase{"AFifo",
                    {},
                    {"fifo"},
                    "",
                    1,
                    "qvncodes: fifo: Unable to access \"fifo\": Not an ordinary file\n",
                    "",
                    {},
                    {},
                    [] { mkfifo("fifo", 0666); }},
        CommandCase{"Unreadable",
                    {{"ABC.QVN", kAbc}},
                    {"ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"ABC.QVN\": Permission denied\n",
                    "",
                    {},
                    {"ABC.TXT"},
                    [] { chmod("ABC.QVN", 0); }},
        CommandCase{
            "EmptyName", {}, {""}, "", 1, "qvncodes: : Unable to access \"\": Invalid file name\n"},
        CommandCase{"NoCaseFallback",
                    {{"abc.qvn", kAbc}},
                    {"ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"ABC.QVN\": No such file or directory\n"},
        CommandCase{"NotEncoded",
                    {{"X.QVN", "plain text"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: This file contains no QVN-encoded information\n"},
        CommandCase{"UnexpectedEnd",
                    {{"X.QVN", "&&&&&*X^#3^"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unexpected end of file; nothing written (--salvage keeps "
                    "what can be decoded)\n",
                    "",
                    {},
                    {"X"}},
        CommandCase{"Checksum",
                    {{"BAD.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]108^"}},
                    {"BAD.QVN"},
                    "",
                    1,
                    "qvncodes: BAD.QVN: Checksum error at file offset 30; nothing written "
                    "(--salvage keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"BadPair",
                    {{"X.QVN", "&&&&&*ABC.TXT^#3^[GbGc Gd/]0^"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Error in input file at offset 25; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"BadPairFromAPipe",
                    {},
                    {"-"},
                    "&&&&&*ABC.TXT^#3^[GbGc Gd/]0^",
                    1,
                    "qvncodes: -: Error in input file at offset 25; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"Longer",
                    {{"L.QVN", "&&&&&*ABC.TXT^#2^[GbGcGd/]109^"}},
                    {"L.QVN"},
                    "",
                    1,
                    "qvncodes: L.QVN: Error in file size; nothing written (--salvage keeps what "
                    "can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"Shorter",
                    {{"S.QVN", "&&&&&*ABC.TXT^#4^[GbGcGd/]109^"}},
                    {"S.QVN"},
                    "",
                    1,
                    "qvncodes: S.QVN: Data shorter than the declared size (3 of 4 bytes); nothing "
                    "written (--salvage keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"SizeTooLarge",
                    {{"X.QVN", "&&&&&*ABC.TXT^#9E99^[/]0^"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"ABC.TXT\": Number out of range\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"RefusedStoredName",
                    {{"X.QVN", encodeQvn("abc", {.name = "../x"})}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"../X\": Refused name\n",
                    "",
                    {},
                    {"../x", "x"}},
        CommandCase{"RefusedNameShownInGlyphs",
                    {{"X.QVN", encodeQvn("abc", {.name = "..\\\x1b[2J\x82"})}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"..\\\u2190[2J\u00e9\": Refused name\n",
                    "",
                    {},
                    {}},
        CommandCase{"StoredNameIsTheEncodedFile",
                    {{"X.QVN", encodeQvn("abc", {.name = "X.QVN"})}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"X.QVN\": Same file as the encoded file\n",
                    "",
                    {{"X.QVN", encodeQvn("abc", {.name = "X.QVN"})}}},
        // The missing folders of a stored name are made, inside the target
        // folder only, never through a link; -v names them.
        CommandCase{"StoredNameInAMissingFolder",
                    {{"X.QVN", encodeQvn("abc", {.name = "NOSUB\\x"})}},
                    {"X.QVN"},
                    "",
                    0,
                    "",
                    "",
                    {{"NOSUB/x", "abc"}}},
        CommandCase{"MissingFoldersNamedByVerbose",
                    {{"X.QVN", encodeQvn("abc", {.name = "DOCS\\SUB/NOTE.TXT"})}},
                    {"-v", "X.QVN"},
                    "",
                    0,
                    "qvncodes: X.QVN: created folder \"DOCS\"\nqvncodes: X.QVN: created folder "
                    "\"DOCS/SUB\"\n"
                    "qvncodes: X.QVN: wrote \"DOCS\\SUB/NOTE.TXT\", 3 bytes\n",
                    "",
                    {{"DOCS/SUB/NOTE.TXT", "abc"}}},
        CommandCase{"MissingFoldersInTheDirectory",
                    {{"X.QVN", encodeQvn("abc", {.name = "DOCS\\NOTE.TXT"})}},
                    {"-v", "-C", "out", "X.QVN"},
                    "",
                    0,
                    "qvncodes: X.QVN: created folder \"out/DOCS\"\n"
                    "qvncodes: X.QVN: wrote \"out/DOCS\\NOTE.TXT\", 3 bytes\n",
                    "",
                    {{"out/DOCS/NOTE.TXT", "abc"}},
                    {"DOCS"},
                    [] { mkdir("out", 0777); }},
        CommandCase{"NoFolderMadeThroughALink",
                    {{"X.QVN", encodeQvn("abc", {.name = "DOCS\\NOTE.TXT"})}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"DOCS\\NOTE.TXT\": Not a directory\n",
                    "",
                    {},
                    {"gone", "gone/NOTE.TXT"},
                    [] { symlink("gone", "DOCS"); }},
        // A FILE with a problem leaves the old file as it was.
        CommandCase{
            "ADamagedFileKeepsTheOldFile",
            {{"BAD.QVN", "&&&&&*ABC.TXT^#6^[GbGcGdGbGcGd]108^"}, {"ABC.TXT", "the good copy"}},
            {"BAD.QVN"},
            "",
            1,
            "qvncodes: BAD.QVN: Checksum error at file offset 36; nothing written (--salvage keeps "
            "what can be decoded)\n",
            "",
            {{"ABC.TXT", "the good copy"}}},
        CommandCase{
            "ADamagedFileKeepsTheOldOutput",
            {{"BAD.QVN", "&&&&&*ABC.TXT^#6^[GbGcGdGbGcGd]108^"}, {"keep.bin", "the good copy"}},
            {"-o", "keep.bin", "BAD.QVN"},
            "",
            1,
            "qvncodes: BAD.QVN: Checksum error at file offset 36; nothing written (--salvage keeps "
            "what can be decoded)\n",
            "",
            {{"keep.bin", "the good copy"}},
            {"ABC.TXT"}},
        CommandCase{"ATooShortFileKeepsTheOldFile",
                    {{"S.QVN", "&&&&&*ABC.TXT^#4^[GbGcGd/]109^"}, {"ABC.TXT", "the good copy"}},
                    {"S.QVN"},
                    "",
                    1,
                    "qvncodes: S.QVN: Data shorter than the declared size (3 of 4 bytes); nothing "
                    "written (--salvage keeps what can be decoded)\n",
                    "",
                    {{"ABC.TXT", "the good copy"}}},
        CommandCase{"SalvagePutsItsOutputInPlace",
                    {{"BAD.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]108^"}, {"ABC.TXT", "the old copy"}},
                    {"-S", "BAD.QVN"},
                    "",
                    1,
                    "qvncodes: BAD.QVN: damaged: encoded bytes 18-29, decoded bytes 1-3: Checksum "
                    "error at file offset 30\n"
                    "qvncodes: BAD.QVN: salvaged: 3 bytes decoded, 3 of them in damaged blocks, 0 "
                    "declared bytes missing\n",
                    "",
                    {{"ABC.TXT", "abc"}}},
        // -o onto a FIFO or device writes to it; a stored name is never one.
        CommandCase{"StoredNameIsAFifo",
                    {{"X.QVN", encodeQvn("abc", {.name = "fifo"})}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"FIFO\": Not an ordinary file\n",
                    "",
                    {},
                    {},
                    [] { mkfifo("fifo", 0666); }},
        CommandCase{"OutputIsAFolder",
                    {{"ABC.QVN", kAbc}},
                    {"-o", "sub", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"sub\": Is a directory\n",
                    "",
                    {},
                    {},
                    [] { mkdir("sub", 0777); }},
        CommandCase{"DirectoryMissing",
                    {{"ABC.QVN", kAbc}},
                    {"-C", "nodir", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: -C \"nodir\": No such file or directory\n",
                    "",
                    {},
                    {"ABC.TXT", "nodir"}},
        // Many FILEs: a problem with one, the others still done.
        CommandCase{"BadFileInTheMiddle",
                    {{"A.QVN", encodeQvn("first", {.name = "A.TXT"})},
                     {"C.QVN", encodeQvn("third", {.name = "C.TXT"})}},
                    {"-v", "A.QVN", "B.QVN", "C.QVN"},
                    "",
                    1,
                    "qvncodes: A.QVN: wrote \"A.TXT\", 5 bytes\n"
                    "qvncodes: B.QVN: Unable to access \"B.QVN\": No such file or directory\n"
                    "qvncodes: C.QVN: wrote \"C.TXT\", 5 bytes\n",
                    "",
                    {{"A.TXT", "first"}, {"C.TXT", "third"}}},
        CommandCase{"DamagedFileInTheMiddle",
                    {{"A.QVN", encodeQvn("first", {.name = "A.TXT"})},
                     {"B.QVN", "&&&&&*B.TXT^#3^[GbGcGd]108^"},
                     {"C.QVN", encodeQvn("third", {.name = "C.TXT"})}},
                    {"A.QVN", "B.QVN", "C.QVN"},
                    "",
                    1,
                    "qvncodes: B.QVN: Checksum error at file offset 28; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {{"A.TXT", "first"}, {"C.TXT", "third"}},
                    {"B.TXT"}},
        CommandCase{"ListWithABadFile",
                    {{"ABC.QVN", kAbc}, {"X.QVN", "plain"}},
                    {"-l", "X.QVN", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: This file contains no QVN-encoded information\n",
                    "3\tABC.TXT\n"},

        // -t fails as the extraction would on a stored name that can be
        // written nowhere, whatever the folder.
        CommandCase{"TestRefusesAParentInTheStoredName",
                    {{"X.QVN", encodeQvn("abc", {.name = "..\\EVIL.TXT"})}},
                    {"-t", "X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"..\\EVIL.TXT\": Refused name\n"},
        CommandCase{"SalvageTestRefusesADriveLetter",
                    {{"X.QVN", encodeQvn("abc", {.name = "c:x"})}},
                    {"-S", "-t", "X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"C:X\": Refused name\n"},
        CommandCase{"TestRefusesAnEmptyStoredName",
                    {{"X.QVN", encodeQvn("abc", {.name = ""})}},
                    {"-t", "X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"\": Refused name\n"},
        CommandCase{"TestRefusesAStoredNameTooLong",
                    {{"X.QVN", encodeQvn("abc", {.name = std::string(300, 'a')})}},
                    {"-t", "X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"" + std::string(128, 'A') + "..." +
                        std::string(128, 'A') + "\": File name too long\n"},
        CommandCase{"TestTakesAFolderThatMayBeMissing",
                    {{"X.QVN", encodeQvn("abc", {.name = "NOSUB\\x"})}},
                    {"-tv", "X.QVN"},
                    "",
                    0,
                    "qvncodes: X.QVN: OK, \"NOSUB\\x\", 3 bytes\n"},

        // Names given on the command line are shown as given.
        CommandCase{"AFolderAsGiven",
                    {},
                    {"Arch"},
                    "",
                    1,
                    "qvncodes: Arch: Unable to access \"Arch\": Is a directory\n",
                    "",
                    {},
                    {},
                    [] { mkdir("Arch", 0777); }},
        CommandCase{"OutputIsAFolderAsGiven",
                    {{"ABC.QVN", kAbc}},
                    {"-o", "Sub", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"Sub\": Is a directory\n",
                    "",
                    {},
                    {},
                    [] { mkdir("Sub", 0777); }},
        CommandCase{"NoClobberKeepsAnOutputAsGiven",
                    {{"ABC.QVN", kAbc}, {"Keep.bin", "old"}},
                    {"-n", "-o", "Keep.bin", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: ABC.QVN: Unable to access \"Keep.bin\": File exists\n",
                    "",
                    {{"Keep.bin", "old"}}},
        CommandCase{"NoClobberNamesThePathInItsFolder",
                    {{"X.QVN", encodeQvn("abc", {.name = "abc.txt"})}},
                    {"-n", "-C", "out", "X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Unable to access \"out/abc.txt\": File exists\n",
                    "",
                    {{"out/abc.txt", "old"}},
                    {},
                    [] {
                      mkdir("out", 0777);
                      writeFile("out/abc.txt", "old");
                    }},
        CommandCase{"SalvageVerboseSaysWhatItWrote",
                    {{"ABC.QVN", kAbc}},
                    {"-S", "-v", "-C", "out", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: salvaged: 3 bytes decoded, 0 of them in damaged blocks, 0 "
                    "declared bytes missing\n"
                    "qvncodes: ABC.QVN: wrote \"out/ABC.TXT\", 3 bytes\n",
                    "",
                    {{"out/ABC.TXT", "abc"}},
                    {},
                    [] { mkdir("out", 0777); }},

        // A letter pair that lies past the file's end: the file was cut.
        CommandCase{"CutInsideABlock",
                    {{"X.QVN", "&&&&&*ABC.TXT^#3^[GbGc"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Error in input file at offset 25: the file ends before its "
                    "data; nothing written (--salvage keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{
            "CutInsideAPair",
            {{"X.QVN", "&&&&&*ABC.TXT^#3^[GbGcG"}},
            {"-t", "X.QVN"},
            "",
            1,
            "qvncodes: X.QVN: Error in input file at offset 25: the file ends before its data\n"},
        CommandCase{"CutStreamInsideABlock",
                    {},
                    {"-"},
                    "&&&&&*ABC.TXT^#3^[GbGc",
                    1,
                    "qvncodes: -: Error in input file at offset 25: the file ends before its data; "
                    "nothing written (--salvage keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"BadPairAtTheLastByte",
                    {{"X.QVN", "&&&&&*ABC.TXT^#3^[GbGcG!"}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Error in input file at offset 25; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"BadPairAtTheLastByteOfAStream",
                    {},
                    {"-"},
                    "&&&&&*ABC.TXT^#3^[GbGcG!",
                    1,
                    "qvncodes: -: Error in input file at offset 25; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"NulBytesInsideTheFile",
                    {{"X.QVN", std::string("&&&&&*ABC.TXT^#3^[GbGc\0\0", 24)}},
                    {"X.QVN"},
                    "",
                    1,
                    "qvncodes: X.QVN: Error in input file at offset 25; nothing written (--salvage "
                    "keeps what can be decoded)\n",
                    "",
                    {},
                    {"ABC.TXT"}},

        // Arguments with control bytes: shown as glyphs, never given to the
        // terminal as they are.
        CommandCase{
            "ControlBytesInAFile",
            {},
            {"no\x1b[2Jsuch\nfile"},
            "",
            1,
            "qvncodes: no\u2190[2Jsuch\u25d9file: Unable to access \"no\u2190[2Jsuch\u25d9file\": "
            "No such file or directory\n"},
        CommandCase{"ControlBytesInTheFolder",
                    {{"ABC.QVN", kAbc}},
                    {"-C", "d\x1b]0;x\x07", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: -C \"d\u2190]0;x\u2022\": No such file or directory\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"ControlBytesInTheOutputName",
                    {{"ABC.QVN", kAbc}},
                    {"-v", "-o", "a\tb", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"a\u25cbb\", 3 bytes\n",
                    "",
                    {{"a\tb", "abc"}}},
        CommandCase{"ControlBytesInAnOption",
                    {{"ABC.QVN", kAbc}},
                    {"-\x1b", "ABC.QVN"},
                    "",
                    2,
                    usage("unknown option '-\u2190'"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"Utf8NamesAsTheyAre",
                    {},
                    {"caf\u00e9.qvn"},
                    "",
                    1,
                    "qvncodes: caf\u00e9.qvn: Unable to access \"caf\u00e9.qvn\": No such file or "
                    "directory\n"},

        // -C's failure names the option and its value.
        CommandCase{"DirectoryEmpty",
                    {{"ABC.QVN", kAbc}},
                    {"-C", "", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: -C \"\": No such file or directory\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"DirectoryLongMissing",
                    {{"ABC.QVN", kAbc}},
                    {"--directory=nodir", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: --directory \"nodir\": No such file or directory\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"DirectoryIsAFile",
                    {{"ABC.QVN", kAbc}},
                    {"-C", "ABC.QVN", "ABC.QVN"},
                    "",
                    1,
                    "qvncodes: -C \"ABC.QVN\": Not a directory\n",
                    "",
                    {},
                    {"ABC.TXT"}},
        // gzip's -c.
        CommandCase{"StdoutShort",
                    {{"ABC.QVN", kAbc}},
                    {"-c", "ABC.QVN"},
                    "",
                    0,
                    "",
                    "abc",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"StdoutLong",
                    {{"ABC.QVN", kAbc}},
                    {"--stdout", "-v", "ABC.QVN"},
                    "",
                    0,
                    "qvncodes: ABC.QVN: wrote \"standard output\", 3 bytes\n",
                    "abc",
                    {},
                    {"ABC.TXT"}},

        // Usage errors: status 2, nothing done.
        CommandCase{"OutputWithTwoFiles",
                    {{"ABC.QVN", kAbc}},
                    {"-o", "x", "ABC.QVN", "ABC.QVN"},
                    "",
                    2,
                    usage("--output takes one FILE only"),
                    "",
                    {},
                    {"x", "ABC.TXT"}},
        CommandCase{"OutputAndDirectory",
                    {{"ABC.QVN", kAbc}},
                    {"-o", "x", "-C", ".", "ABC.QVN"},
                    "",
                    2,
                    usage("--output and --directory cannot be used together"),
                    "",
                    {},
                    {"x", "ABC.TXT"}},
        CommandCase{"TestAndList",
                    {{"ABC.QVN", kAbc}},
                    {"-t", "-l", "ABC.QVN"},
                    "",
                    2,
                    usage("--test and --list cannot be used together")},
        CommandCase{"TestWithOutput",
                    {{"ABC.QVN", kAbc}},
                    {"-t", "-o", "x", "ABC.QVN"},
                    "",
                    2,
                    usage("--output and --directory do not go with --test or --list"),
                    "",
                    {},
                    {"x"}},
        CommandCase{"NoFile", {}, {"-v"}, "", 2, usage("no FILE given")},
        CommandCase{"OnlyEndOfOptions", {}, {"--"}, "", 2, usage("no FILE given")},
        CommandCase{"StandardInputTwice",
                    {},
                    {"-", "-"},
                    kAbc,
                    2,
                    usage("standard input ('-') can be read only once"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"MissingArgument",
                    {},
                    {"ABC.QVN", "-C"},
                    "",
                    2,
                    usage("option '-C' needs an argument")},
        CommandCase{"MissingArgumentLong",
                    {},
                    {"ABC.QVN", "--output"},
                    "",
                    2,
                    usage("option '--output' needs an argument")},
        CommandCase{"ArgumentNotTaken",
                    {},
                    {"--test=yes", "ABC.QVN"},
                    "",
                    2,
                    usage("option '--test' takes no argument")},
        CommandCase{"UnknownShort",
                    {{"ABC.QVN", kAbc}},
                    {"-tx", "ABC.QVN"},
                    "",
                    2,
                    usage("unknown option '-x'")},
        CommandCase{"ThreadsNotANumber",
                    {{"ABC.QVN", kAbc}},
                    {"-T", "two", "ABC.QVN"},
                    "",
                    2,
                    usage("option '-T' takes a whole number from 0 to 16384, not 'two'"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"ThreadsTooMany",
                    {{"ABC.QVN", kAbc}},
                    {"--threads=20000", "ABC.QVN"},
                    "",
                    2,
                    usage("option '--threads' takes a whole number from 0 to 16384, not '20000'"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"ThreadsMissingArgument",
                    {},
                    {"ABC.QVN", "--threads"},
                    "",
                    2,
                    usage("option '--threads' needs an argument")},
        CommandCase{"UnknownLong",
                    {{"ABC.QVN", kAbc}},
                    {"ABC.QVN", "--bogus"},
                    "",
                    2,
                    usage("unknown option '--bogus'"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"UnknownLongWithAValue",
                    {{"ABC.QVN", kAbc}},
                    {"--thread=3", "ABC.QVN"},
                    "",
                    2,
                    usage("unknown option '--thread'"),
                    "",
                    {},
                    {"ABC.TXT"}},
        CommandCase{"ThreadsOfAHundredThousandDigits",
                    {{"ABC.QVN", kAbc}},
                    {"-T" + std::string(100000, '1'), "ABC.QVN"},
                    "",
                    2,
                    usage("option '-T' takes a whole number from 0 to 16384, not '" +
                          std::string(40, '1') + "...'"),
                    "",
                    {},
                    {"ABC.TXT"}}),
    [](const auto& instance) { return std::string(instance.param.label); });

TEST(CommandLineHelpTest, ShortAndLongAndAfterFiles) {
  ScratchDir scratch;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-h"}, {"--help"}, {"DATA", "--help"}, {"-v", "-h", "DATA"}}) {
    const BinaryRun run = runBinary({.arguments = arguments});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.output.starts_with("Usage: qvncodes\n       qvncodes [OPTION]... FILE...\n"))
        << run.output;
  }
  const std::string help = runBinary({.arguments = {"--help"}}).output;
  for (const char* option :
       {"-C, --directory=DIR", "-o, --output=NAME", "-n, --no-clobber", "-t, --test", "-l, --list",
        "-v, --verbose", "-q, --quiet", "-h, --help", "--version", "--  ", "-c, --stdout"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// -t says what extracting would say about a stored name that can be
// written nowhere: the same line, the same status.
TEST(CommandLineTestActionTest, FailsOnAStoredNameAsExtractionDoes) {
  ScratchDir scratch;
  for (const std::string& name :
       {std::string("../x"), std::string("\\ROOT.TXT"), std::string("SUB\\.."), std::string("A:B"),
        std::string("DIR\\"), std::string("."), std::string(256, '\x82'),
        std::string(256, 'd') + "\\x"}) {
    writeFile("X.QVN", encodeQvn("abc", {.name = name}));
    const BinaryRun extracted = runBinary({.arguments = {"X.QVN"}});
    const BinaryRun tested = runBinary({.arguments = {"-t", "X.QVN"}});
    EXPECT_EQ(extracted.status, 1) << name;
    EXPECT_EQ(tested.status, 1) << name;
    EXPECT_EQ(tested.errors, extracted.errors) << name;
  }
}

// The encoded file is only read: it is never opened for writing, so that
// tools that watch files see no file closed after writing.
TEST(CommandLineEncodedFileTest, IsOpenedForReadingOnly) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, "ABC.QVN", IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  // The command line, and the dialogue, which opens it the same way.
  EXPECT_EQ(runBinary({.arguments = {"-t", "ABC.QVN"}}).status, 0);
  EXPECT_EQ(runBinary({.input = "dABC\ny"}).status, 0);
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
  int writes = 0;
  int reads = 0;
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  while ((got = read(watch, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_CLOSE_WRITE) ++writes;
      if (event->mask & IN_CLOSE_NOWRITE) ++reads;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  // (Identical events in a row are given as one.)
  if (writes == 0 && reads == 0) GTEST_SKIP() << "inotify sees no events on this file system";
  EXPECT_EQ(writes, 0);
}

// The dialogue keeps its own message for a file cut inside a block.
TEST(CommandLineEncodedFileTest, TheDialogueSaysACutFileAsBefore) {
  ScratchDir scratch;
  writeFile("X.QVN", "&&&&&*ABC.TXT^#3^[GbGc");
  const BinaryRun run = runBinary({.input = "dX\ny"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lastRow(), "ERROR: Error in input file at offset  25");
}

// Runs `command` with sh in the current directory; its exit status.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard streams on the command line: a stored name may not replace
// the file that standard output or error goes to (the dialogue's rule), but
// with -o - standard output is the target by request.
TEST(CommandLineStreamsTest, AStoredNameIsNotTheFileOfStandardError) {
  ScratchDir scratch;
  writeFile("X.QVN", encodeQvn("abc", {.name = "err.txt"}));
  const BinaryRun run = runBinary({.arguments = {"X.QVN"}, .errorFile = "err.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("err.txt"),
            "qvncodes: X.QVN: Unable to access \"ERR.TXT\": Same file as standard input, output or "
            "error\n");
}

TEST(CommandLineStreamsTest, AStoredNameIsNotTheFileOfStandardInput) {
  ScratchDir scratch;
  const std::string encoded = encodeQvn("abc", {.name = "X.QVN"});
  writeFile("X.QVN", encoded);
  const BinaryRun run = runBinary({.arguments = {"-"}, .inputFile = "X.QVN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "qvncodes: -: Unable to access \"X.QVN\": Same file as the encoded file\n");
  EXPECT_EQ(readFile("X.QVN"), encoded);
}

TEST(CommandLineStreamsTest, StandardOutputToAFileIsTheTargetByRequest) {
  ScratchDir scratch;
  writeFile("X.QVN", encodeQvn("abc", {.name = "out.txt"}));
  writeFile("out.txt", "an old, longer text");
  const BinaryRun run = runBinary({.arguments = {"-o", "-", "X.QVN"}, .outputFile = "out.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile("out.txt"), "abc");
}

TEST(CommandLineStreamsTest, StandardOutputIsNotTheEncodedFile) {
  ScratchDir scratch;
  const std::string encoded = encodeQvn("abc", {.name = "ABC.TXT"});
  writeFile("X.QVN", encoded);
  EXPECT_EQ(shell(std::string(qvncodesBinary()) + " -o - X.QVN >> X.QVN 2> err.txt"), 1);
  EXPECT_EQ(readFile("err.txt"),
            "qvncodes: X.QVN: Unable to access \"-\": Same file as the encoded file\n");
  EXPECT_EQ(readFile("X.QVN"), encoded);
}

TEST(CommandLineStreamsTest, OutputIsNotTheFileOfStandardOutputOrError) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  ASSERT_EQ(symlink("log.txt", "log.link"), 0);
  // Through a symbolic link too: what it leads to is standard error's file.
  for (const char* name : {"log.txt", "log.link"}) {
    SCOPED_TRACE(name);
    const BinaryRun run =
        runBinary({.arguments = {"-v", "-o", name, "ABC.QVN"}, .errorFile = "log.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile("log.txt"), "qvncodes: ABC.QVN: Unable to access \"" + std::string(name) +
                                       "\": Same file as standard input, output or error\n");
  }
  const BinaryRun run =
      runBinary({.arguments = {"-o", "out.txt", "ABC.QVN"}, .outputFile = "out.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "qvncodes: ABC.QVN: Unable to access \"out.txt\": Same file as standard input, output "
            "or error\n");
  EXPECT_EQ(readFile("out.txt"), "");
}

// The type of the entry `name` leads to, symbolic links not followed; 0 if none.
mode_t entryType(const std::string& name) {
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// An existing entry that is no ordinary file is never removed or replaced:
// -o writes a FIFO or a character device as a stream; anything else, and
// every such entry as a stored name, is refused and left as it was.
TEST(CommandLineOutputTest, AnEntryThatIsNoOrdinaryFileIsNeverReplaced) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "sock");
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listener);
  struct Entry {
    std::string name;
    bool written;  // by -o
  };
  std::vector<Entry> entries = {{"fifo", true}, {"sock", false}};
  // Devices of their own (a copy of /dev/null, a loop device) where the test
  // may make them; else the system's /dev/null, which no one but root could
  // remove.
  if (geteuid() == 0) {
    ASSERT_EQ(mknod("null", S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod("blk", S_IFBLK | 0600, makedev(7, 200)), 0);
    entries.push_back({"null", true});
    entries.push_back({"blk", false});
  } else {
    entries.push_back({"/dev/null", true});
  }
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    const mode_t type = entryType(entry.name);
    // A stored name is shown as the dialogue shows it, a -o name as given.
    std::string upper = entry.name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return std::toupper(c); });
    const std::string refused = "Unable to access \"" + upper + "\": Not an ordinary file\n";
    const std::string refusedAsGiven =
        "Unable to access \"" + entry.name + "\": Not an ordinary file\n";
    if (entry.name[0] != '/') {
      writeFile("X.QVN", encodeQvn("abc", {.name = entry.name}));
      const BinaryRun stored = runBinary({.arguments = {"X.QVN"}});
      EXPECT_EQ(stored.status, 1);
      EXPECT_EQ(stored.errors, "qvncodes: X.QVN: " + refused);
      EXPECT_EQ(entryType(entry.name), type) << "the stored name's entry is kept";
    }
    // A reader holds the FIFO open, so the program's open does not wait;
    // what it wrote is then in the pipe.
    const int reader = entry.name == "fifo" ? open("fifo", O_RDONLY | O_NONBLOCK) : -1;
    const BinaryRun given = runBinary({.arguments = {"-v", "-o", entry.name, "ABC.QVN"}});
    if (entry.written) {
      EXPECT_EQ(given.status, 0);
      EXPECT_EQ(given.errors, "qvncodes: ABC.QVN: wrote \"" + entry.name + "\", 3 bytes\n");
    } else {
      EXPECT_EQ(given.status, 1);
      EXPECT_EQ(given.errors, "qvncodes: ABC.QVN: " + refusedAsGiven);
    }
    if (reader >= 0) {
      char bytes[16] = {};
      EXPECT_EQ(read(reader, bytes, sizeof bytes), 3);
      EXPECT_EQ(std::string(bytes), "abc");
      close(reader);
    }
    EXPECT_EQ(entryType(entry.name), type) << "the entry -o names is kept";
  }
}

// A FILE that fails leaves the old file exactly as it was: the same file,
// bytes, mode and times, and nothing beside it.
TEST(CommandLineOldFileTest, AFailedFileLeavesTheOldFileExactlyAsItWas) {
  ScratchDir scratch;
  writeFile("BAD.QVN", "&&&&&*ABC.TXT^#6^[GbGcGdGbGcGd]108^");
  writeFile("ABC.TXT", "the good copy");
  ASSERT_EQ(chmod("ABC.TXT", 0640), 0);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "ABC.TXT", times, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat("ABC.TXT", &before), 0);
  EXPECT_EQ(runBinary({.arguments = {"BAD.QVN"}}).status, 1);
  struct stat after {};
  ASSERT_EQ(stat("ABC.TXT", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(readFile("ABC.TXT"), "the good copy");
  EXPECT_EQ(entriesBelow("."), (std::set<std::string>{"ABC.TXT", "BAD.QVN"}));
}

// A new file and a made folder take 0666 and 0777 less the umask; the old
// file is replaced by the new one, and nothing else is left.
TEST(CommandLineOldFileTest, NewFilesAndFoldersTakeTheUmask) {
  ScratchDir scratch;
  writeFile("X.QVN", encodeQvn("abc", {.name = "DOCS\\NOTE.TXT"}));
  writeFile("ABC.QVN", kAbc);
  writeFile("ABC.TXT", "an old, longer file");
  ASSERT_EQ(chmod("ABC.TXT", 0600), 0);
  const mode_t old = umask(027);
  const BinaryRun run = runBinary({.arguments = {"X.QVN", "ABC.QVN"}});
  umask(old);
  EXPECT_EQ(run.status, 0);
  struct stat status {};
  ASSERT_EQ(stat("DOCS", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  ASSERT_EQ(stat("DOCS/NOTE.TXT", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(stat("ABC.TXT", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
  EXPECT_EQ(entriesBelow("."),
            (std::set<std::string>{"ABC.QVN", "ABC.TXT", "DOCS", "DOCS/NOTE.TXT", "X.QVN"}));
}

// A failing medium: every byte read before the failure is decoded, as in the
// dialogue, and the reason is the system's.
TEST(CommandLineFaultTest, AReadFailureKeepsTheBytesBeforeItAndSaysWhy) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  ScratchDir scratch;
  const std::string payload = randomBytes(2000000, 15);
  const std::string encoded = encodeQvn(payload, {.name = "OUT.BIN"});
  writeFile("DATA.QVN", encoded);
  for (const size_t bad : {size_t{3}, size_t{1536 * 1024 + 5}}) {
    const BinaryRun run = runBinary(
        {.arguments = {"DATA.QVN"},
         .fileFaults = {"QVN_FAULT_FILE=DATA.QVN", "QVN_FAULT_READ_AT=" + std::to_string(bad)}});
    const ModelOutcome model = modelExtraction(encoded, "DATA.QVN", static_cast<int64_t>(bad) + 1);
    ASSERT_TRUE(model.message.starts_with("ERROR: ")) << model.message;
    EXPECT_EQ(run.status, 1);
    // Once the output is open, a failure leaves nothing written.
    EXPECT_EQ(
        run.errors,
        "qvncodes: DATA.QVN: " + model.message.substr(7) + ": Input/output error" +
            (model.outputOpened ? "; nothing written (--salvage keeps what can be decoded)" : "") +
            "\n");
    EXPECT_FALSE(fileExists("OUT.BIN"));
  }
}

TEST(CommandLinePipeTest, DataFromAPipeAndToAPipe) {
  ScratchDir scratch;
  const std::string payload = randomBytes(300000, 7);
  writeFile("BIG.QVN", encodeQvn(payload, {.name = "BIG.BIN"}));
  const std::string program = qvncodesBinary();
  EXPECT_EQ(shell("cat BIG.QVN | " + program + " -o - - | cat > out.bin 2> err.txt"), 0);
  EXPECT_EQ(readFile("out.bin"), payload);
  EXPECT_EQ(readFile("err.txt"), "");
  EXPECT_FALSE(fileExists("BIG.BIN"));
}

// Starts the program with its standard output a pipe whose reading end is
// closed already, standard input from `input` and standard error to
// err.txt, SIGPIPE at its default action or, with `pipeSignalIgnored`,
// ignored; returns its exit status, 128 + N for signal N.
int runIntoAClosedPipe(const std::vector<std::string>& arguments, const std::string& input,
                       bool pipeSignalIgnored = false) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, pipeSignalIgnored ? SIG_IGN : SIG_DFL);
    const int in = open(input.c_str(), O_RDONLY);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(err, 2);
    std::vector<std::string> words{qvncodesBinary()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  const int status = waitForChild(pid, "the program into a closed pipe");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A closed pipe is no failure to report: as cat does, the program ends by
// SIGPIPE, saying nothing, and begins no further FILE.
TEST(CommandLinePipeTest, AClosedPipeEndsQuietlyBySigpipe) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  // Large enough for the thread that writes behind the decoding.
  writeFile("BIG.QVN", encodeQvn(randomBytes(3'000'000, 21), {.name = "BIG.BIN"}));
  const std::vector<std::vector<std::string>> runs{
      {"-o", "-", "ABC.QVN"}, {"-c", "BIG.QVN"}, {"-l", "ABC.QVN", "BIG.QVN"}};
  for (const std::vector<std::string>& arguments : runs) {
    EXPECT_EQ(runIntoAClosedPipe(arguments, "/dev/null"), 128 + SIGPIPE) << arguments[1];
    EXPECT_EQ(readFile("err.txt"), "") << arguments[1];
  }
  EXPECT_FALSE(fileExists("ABC.TXT"));
  EXPECT_FALSE(fileExists("BIG.BIN"));
}

// With SIGPIPE left ignored by the parent, a closed pipe is a failed write,
// said as any other.
TEST(CommandLinePipeTest, AClosedPipeWithSigpipeIgnoredIsAFailure) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  EXPECT_EQ(runIntoAClosedPipe({"-o", "-", "ABC.QVN"}, "/dev/null", true), 1);
  EXPECT_EQ(readFile("err.txt"),
            "qvncodes: ABC.QVN: Problems accessing one of the files: Broken pipe\n");
  EXPECT_EQ(runIntoAClosedPipe({"-l", "ABC.QVN"}, "/dev/null", true), 1);
  EXPECT_EQ(readFile("err.txt"), "qvncodes: cannot write to standard output: Broken pipe\n");
  // The listing stops at the first row that cannot be written.
  EXPECT_EQ(runIntoAClosedPipe({"-l", "ABC.QVN", "ABC.QVN"}, "/dev/null", true), 1);
  EXPECT_EQ(readFile("err.txt"), "qvncodes: cannot write to standard output: Broken pipe\n");
}

// A pipe that nobody reads: once it is full, every write to it waits. An
// ending signal then ends the program all the same, by that signal, while
// the writer thread is waiting in its write.
TEST(CommandLinePipeTest, AnEndingSignalEndsARunWhoseOutputPipeTakesNothing) {
  ScratchDir scratch;
  // Larger than the pipe and the writer's ring together, and than the size
  // from which the writer has a thread of its own.
  writeFile("BIG.QVN", encodeQvn(randomBytes(8'000'000, 12), {.name = "BIG.BIN"}));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fds[1], 1);
    dup2(err, 2);
    close(fds[0]);
    execl(qvncodesBinary(), qvncodesBinary(), "-o", "-", "BIG.QVN", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The decoding is under way: the pipe holds half of what it takes (the
  // program may enlarge it). From then on the program has more to write than
  // the pipe will ever take, whenever the signal comes.
  EXPECT_TRUE(eventually([&] {
    int held = 0;
    return ioctl(fds[0], FIONREAD, &held) == 0 && held > 0 &&
           held >= fcntl(fds[0], F_GETPIPE_SZ) / 2;
  }));
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  EXPECT_TRUE(ended) << "still waiting for the pipe";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The write that the signal cut short is no failure to report.
  EXPECT_EQ(readFile("err.txt"), "");
}

// The writer thread waiting in a write to a pipe that was full before the
// program started, so that the write has taken nothing: an ending signal
// must cut that write short too (a write that took nothing is restarted
// after a signal whose handler asks for it).
TEST(CommandLinePipeTest, AnEndingSignalEndsAWriteThatTookNothing) {
  ScratchDir scratch;
  writeFile("BIG.QVN", encodeQvn(randomBytes(8'000'000, 12), {.name = "BIG.BIN"}));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string fill(4096, 'x');
  while (write(fds[1], fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fds[1], 1);
    dup2(err, 2);
    close(fds[0]);
    execl(qvncodesBinary(), qvncodesBinary(), "-o", "-", "BIG.QVN", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // A thread of it waits in a write to the pipe (through its own copy of
  // standard output): /proc gives the call's number and its arguments.
  const auto inWrite = [pid] {
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
      std::istringstream call(readFile((task.path() / "syscall").string()));
      long number = -1;
      std::string fd;
      if (!(call >> number >> fd) || number != SYS_write) continue;
      const std::filesystem::path target = std::filesystem::read_symlink(
          process + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), error);
      if (!error && target.string().starts_with("pipe:")) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(inWrite)) << "no thread came to write";
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended =
      eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  EXPECT_TRUE(ended) << "still waiting in the write";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(readFile("err.txt"), "");
}

// -T: how many threads an extraction runs on. The output goes to a FIFO
// that the test reads the first mebibyte of and then leaves unread while it
// counts the program's threads. Those bytes were decoded past the encoded
// file's first 2 MiB (2 or more encoded bytes to each), where the workers
// start if they do, so by then the extraction has started every thread it
// will have; and it cannot end, so none has ended, before the test reads
// the rest, which is more than the writer holds.
struct ThreadedRun {
  BinaryRun run;
  size_t threads = 0;  // the program's threads in the middle of the extraction
  std::string output;
};

ThreadedRun extractCountingThreads(const std::vector<std::string>& options,
                                   const std::string& file) {
  std::filesystem::remove("out.fifo");
  if (mkfifo("out.fifo", 0666) != 0) return {};
  ThreadedRun result;
  std::thread reader;
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-o", "-", file});
  result.run = runBinary(
      {.arguments = arguments, .outputFile = "out.fifo", .onStart = [&](pid_t pid) {
         reader = std::thread([&result, pid] {
           const int fd = open("out.fifo", O_RDONLY);
           if (fd < 0) return;
           char buffer[65536];
           ssize_t got = 0;
           constexpr size_t kCountAfter = size_t{1} << 20;
           while (result.output.size() < kCountAfter &&
                  (got = read(fd, buffer,
                              std::min(sizeof buffer, kCountAfter - result.output.size()))) > 0) {
             result.output.append(buffer, static_cast<size_t>(got));
           }
           const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
           result.threads = static_cast<size_t>(std::distance(
               std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator()));
           while ((got = read(fd, buffer, sizeof buffer)) > 0)
             result.output.append(buffer, static_cast<size_t>(got));
           close(fd);
         });
       }});
  if (reader.joinable()) reader.join();
  return result;
}

// The processors the program may run on (it inherits the test's affinity).
int processorsAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

TEST(CommandLineThreadsTest, EachNumberOfThreadsGivesTheSameOutput) {
  ScratchDir scratch;
  // Large enough for the decoding workers (from 4 MiB declared on), in
  // blocks short enough (2 bytes, 5 or more encoded bytes to each) that
  // every worker allowed is started.
  const BigPayload payload{6u << 20, 31, "BIG.BIN", 2};
  payload.writeEncoded("BIG.QVN");
  const std::string bytes = payload.bytes();
  const std::vector<std::vector<std::string>> settings{
      {}, {"-T0"}, {"-T1"}, {"--threads=2"}, {"-T", "3"}};
  std::vector<size_t> threads;
  for (const std::vector<std::string>& options : settings) {
    const std::string shown = options.empty() ? "no -T" : options.back();
    const ThreadedRun run = extractCountingThreads(options, "BIG.QVN");
    ASSERT_TRUE(run.run.exited) << shown << ": signal " << run.run.signal;
    EXPECT_EQ(run.run.status, 0) << shown;
    EXPECT_EQ(run.run.errors, "") << shown;
    EXPECT_TRUE(run.output == bytes)
        << shown << ": " << run.output.size() << " bytes of " << bytes.size();
    threads.push_back(run.threads);
  }
  // The sanitizers' runtimes may start a thread of their own beside the
  // program's first one: the counts are compared with each other, apart
  // from the one thread's, which starts none.
  const size_t workers = static_cast<size_t>(std::clamp(processorsAllowed() - 1, 0, 6));
  const size_t writerOnly = threads[3];
  EXPECT_EQ(threads[2], 1u) << "-T1: the main thread alone";
  EXPECT_GE(writerOnly, 2u) << "-T2: the writer thread beside it";
  EXPECT_EQ(threads[4], writerOnly) << "-T3: one worker at most, and one alone is none";
  EXPECT_EQ(threads[0], writerOnly + (workers >= 2 ? workers : 0))
      << "no -T: a worker for each processor but one, 6 at most";
  EXPECT_EQ(threads[1], threads[0]) << "-T0 as without -T";
  // Long blocks, whose decoding nearly keeps up with the writing: two.
  const BigPayload longBlocks{6u << 20, 32, "LONG.BIN", 60};
  longBlocks.writeEncoded("LONG.QVN");
  const ThreadedRun run = extractCountingThreads({}, "LONG.QVN");
  EXPECT_EQ(run.run.status, 0);
  EXPECT_TRUE(run.output == longBlocks.bytes());
  EXPECT_EQ(run.threads, writerOnly + (workers >= 2 ? 2 : 0)) << "long blocks: two workers";
}

// On two processors one worker is all there would be room for, and one
// alone is none: the main thread and the writer run the extraction.
TEST(CommandLineThreadsTest, TwoProcessorsRunNoWorkers) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "fewer than two processors";
  ScratchDir scratch;
  const BigPayload payload{6u << 20, 31, "BIG.BIN", 2};
  payload.writeEncoded("BIG.QVN");
  const ThreadedRun writerOnly = extractCountingThreads({"-T2"}, "BIG.QVN");
  // The program inherits the affinity of the test's thread that starts it.
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, chosen = 0; chosen < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++chosen;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const ThreadedRun run = extractCountingThreads({}, "BIG.QVN");
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(run.run.status, 0);
  EXPECT_TRUE(run.output == payload.bytes());
  EXPECT_EQ(run.threads, writerOnly.threads);
}

TEST(CommandLineThreadsTest, InTheHelp) {
  const std::string help = runBinary({.arguments = {"--help"}}).output;
  EXPECT_NE(help.find("  -T, --threads=N      "), std::string::npos) << help;
}

// The dialogue's final screen that cannot be written is reported.
TEST(FinalScreenTest, ToAFullDeviceIsReportedWithStatusOne) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  writeFile("keys", "dABC\ny");
  EXPECT_EQ(shell(std::string(qvncodesBinary()) + " < keys > /dev/full 2> err.txt"), 1);
  EXPECT_EQ(
      readFile("err.txt"),
      "qvncodes: cannot write the final screen to standard output: No space left on device\n");
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
}

TEST(FinalScreenTest, ToAClosedPipeIsReportedWithStatusOne) {
  ScratchDir scratch;
  writeFile("ABC.QVN", kAbc);
  writeFile("keys", "dABC\ny");
  EXPECT_EQ(runIntoAClosedPipe({}, "keys"), 1);
  EXPECT_EQ(readFile("err.txt"),
            "qvncodes: cannot write the final screen to standard output: Broken pipe\n");
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
}

TEST(FinalScreenTest, WrittenScreenStillEndsWithStatusZero) {
  ScratchDir scratch;
  writeFile("X.QVN", "plain");
  const BinaryRun run = runBinary({.input = "dX\n"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_NE(run.output.find("ERROR: This file contains no QVN-encoded information"),
            std::string::npos);
}

// The progress line. The encoded data come through a pipe that the test
// feeds in three parts, waiting between them, so that the program is
// certainly still in the middle of the FILE after more than half a second,
// whatever the machine's speed.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload = randomBytes(3'000'000, 11);
    encoded = encodeQvn(payload, {.name = "BIG.BIN"});
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
  }
  // Writes encoded bytes up to `end` into the pipe, as fast as the program
  // reads them.
  void feedUpTo(size_t end) {
    while (fed < end) {
      const ssize_t n = write(fds[1], encoded.data() + fed, end - fed);
      if (n <= 0) return;
      fed += static_cast<size_t>(n);
    }
  }
  void closeFeed() {
    close(fds[1]);
    fds[1] = -1;
  }
  // A third, a wait longer than the progress line's delay, the rest.
  void feedWithAPause() {
    feedUpTo(encoded.size() / 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    feedUpTo(encoded.size());
    closeFeed();
  }

  ScratchDir scratch;
  std::string payload;
  std::string encoded;
  int fds[2] = {-1, -1};
  size_t fed = 0;
};

// The last percentage drawn for `label` in `drawn` ("\r", the label, ": ",
// the digits, "%", and the erasing of the line's rest); -1 if none.
int lastPercent(const std::string& drawn, const std::string& label) {
  const std::string start = "\r" + label + ": ";
  int last = -1;
  for (size_t at = drawn.find(start); at != std::string::npos; at = drawn.find(start, at + 1)) {
    const size_t digits = at + start.size();
    const size_t end = drawn.find_first_not_of("0123456789", digits);
    if (end == digits || end == std::string::npos || drawn.compare(end, 4, "%\x1b[K") != 0)
      continue;
    last = std::stoi(drawn.substr(digits, end - digits));
  }
  return last;
}

TEST_F(ProgressTest, ShownOnATerminalNeverAheadOfTheFileAndErased) {
  PtyProgram program({"-"}, fds[0]);
  close(fds[0]);
  // Part one, then a wait longer than the delay: the next part's
  // percentages are drawn.
  feedUpTo(encoded.size() / 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  feedUpTo(encoded.size() * 2 / 3);
  ASSERT_TRUE(program.waitFor("%\x1b[K")) << program.drawn();
  // The program waits for the last part: whatever it shows is in the file.
  program.drain(300);
  const int shown = lastPercent(program.drawn(), "-");
  ASSERT_GE(shown, 0) << program.drawn();
  EXPECT_LT(shown, 100);
  EXPECT_GE(pendingOutputSize(program.pid()), static_cast<off_t>(payload.size()) * shown / 100)
      << shown;
  feedUpTo(encoded.size());
  closeFeed();
  ASSERT_EQ(program.waitForEnd(std::chrono::seconds(10)), 0);
  program.drain(100);
  EXPECT_TRUE(program.drawn().ends_with("\r\x1b[K")) << "erased at the end";
  EXPECT_EQ(readFile("BIG.BIN"), payload);
}

TEST_F(ProgressTest, NothingDrawnWhenStandardErrorIsAFile) {
  PtyProgram program({"-"}, fds[0], "err.txt");
  close(fds[0]);
  feedWithAPause();
  ASSERT_EQ(program.waitForEnd(std::chrono::seconds(10)), 0);
  program.drain(100);
  EXPECT_EQ(program.drawn(), "");
  EXPECT_EQ(readFile("err.txt"), "");
  EXPECT_EQ(readFile("BIG.BIN"), payload);
}

TEST_F(ProgressTest, QuietDrawsNothing) {
  PtyProgram program({"-q", "-"}, fds[0]);
  close(fds[0]);
  feedWithAPause();
  ASSERT_EQ(program.waitForEnd(std::chrono::seconds(10)), 0);
  program.drain(100);
  EXPECT_EQ(program.drawn(), "");
  EXPECT_EQ(readFile("BIG.BIN"), payload);
}

// An ending signal in the middle of a batch: the old file is left as it
// was, nothing of the new one stays, no further FILE is begun, and the
// program ends by the signal. SIGKILL too leaves nothing behind.
TEST_F(ProgressTest, AnEndingSignalEndsTheBatchByThatSignal) {
  writeFile("ABC.QVN", kAbc);
  writeFile("BIG.BIN", "the good copy");
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    if (signal == SIGKILL) {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      fed = 0;
    }
    PtyProgram program({"-", "ABC.QVN"}, fds[0]);
    close(fds[0]);
    feedUpTo(encoded.size() / 3);
    ASSERT_TRUE(eventually([&] { return pendingOutputSize(program.pid()) > 0; }));
    kill(program.pid(), signal);
    EXPECT_EQ(program.waitForEnd(std::chrono::seconds(10)), 128 + signal);
    closeFeed();
    EXPECT_EQ(readFile("BIG.BIN"), "the good copy");
    EXPECT_EQ(entriesBelow("."), (std::set<std::string>{"ABC.QVN", "BIG.BIN"}));
  }
}

}  // namespace
