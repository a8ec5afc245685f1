// The Decode command end to end on the screen model: the dialogue, every
// message at its place, the mended size rules and the file rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/binary_runner.h"
#include "support/file_fixtures.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

using ::testing::ElementsAre;

namespace {

// Runs the program on scripted keys against a screen model and checks the rows, colours and files
// that Decode leaves. A test writes an encoded file, joins its base name and answers into keys
// with extract(), passes them to runProgram(), then reads the returned screen and the disk. Files
// go by relative names, so the scratch directory has to be the working directory during the run.
// The parameterised fixtures below derive from this one and add a table of cases.
// UnremovableOldFileTest starts the real binary as another user instead, because the folder
// permissions it depends on do not bind root.
class DecodeTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Keys for: D, the base name, Enter, Y.
std::string extract(const std::string& base) { return "d" + base + "\ny"; }

TEST_F(DecodeTest, GoodRunShowsTheDialogueAndWritesTheFile) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n");
  ProgramRun run = runProgram(extract("ABC"));
  EXPECT_THAT(
      run.rowsFrom("Your choice:"),
      ElementsAre("Your choice: Decode", "", "", "File to decode: (I will add the .QVN) ? ABC", "",
                  "Would you like to extract 'ABC.TXT' of size 3 ?", "Working...  100 %", "",
                  "Okay.", "Press a key..."));
  EXPECT_EQ(run.screen.rowText(15).substr(0, 48),
            "Would you like to extract 'ABC.TXT' of size 3 ? ");
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
  EXPECT_EQ(run.accessName, "~");
}

TEST_F(DecodeTest, AfterAKeyTheMenuComesBackFullyRedrawn) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd/]109^");
  // The "x" answers "Press a key...". Without it the keys would end there and the menu would not
  // be drawn again.
  ProgramRun run = runProgram(extract("ABC") + "x");
  EXPECT_EQ(run.rows().back(), "Your choice:");
  EXPECT_EQ(run.rows().size(), 10u);
  // Row 20 lies well below the menu's ten rows, so its colour shows that the whole screen was
  // filled again, not just the rows with text.
  EXPECT_EQ(run.screen.cell(20, 1).attr, 0x71);
}

TEST_F(DecodeTest, DecliningClosesTheFileAndChangesNothing) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd/]109^");
  writeFile("ABC.TXT", "old contents");
  // Esc and Enter do nothing, n declines; D at the menu then starts again
  // with the same file, and the keys end at its question.
  ProgramRun run = runProgram("dABC\n\x1b\rndABC\n");
  EXPECT_EQ(readFile("ABC.TXT"), "old contents");
  // These rows belong to the second round. Reaching the question again shows that the encoded file
  // could be opened once more after the refusal, and the empty row 16 that no progress line was
  // begun.
  EXPECT_EQ(run.row(10), "Your choice: Decode");
  EXPECT_EQ(run.row(15), "Would you like to extract 'ABC.TXT' of size 3 ?");
  EXPECT_EQ(run.row(16), "");
}

struct MessageCase {
  const char* label;
  std::string content;
  std::vector<std::string> rows;  // from the question's row on (or the prompt's)
  // True for the errors found in the file's content, false for the two "Unable to access" errors,
  // which leave the screen's colours as they were.
  bool coloursReset;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }
};

class MessageTest : public DecodeTest, public ::testing::WithParamInterface<MessageCase> {};

// The rows are compared from the prompt to the last one, so a message that is a row too low, or
// followed by anything else, fails as well.
TEST_P(MessageTest, EndsWithItsMessageAtItsPlace) {
  const MessageCase& c = GetParam();
  writeFile("DATA.QVN", c.content);
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("File to decode:"), ::testing::ElementsAreArray(c.rows));
  EXPECT_EQ(run.screen.attribute(), c.coloursReset ? 0x07 : 0x71);
}

const std::string kPrompt = "File to decode: (I will add the .QVN) ? DATA";

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTest,
    ::testing::Values(MessageCase{"NoHeaderRun",
                                  "*A.TXT^#1^[Aa/]256^",
                                  {kPrompt, "ERROR: This file contains no QVN-encoded information"},
                                  true},
                      MessageCase{"EndAfterName",
                                  "&&&&&*A.TXT^",
                                  {kPrompt, "ERROR: Unexpected end of file"},
                                  true},
                      MessageCase{"ChecksumMismatch",
                                  "&&&&&*HI.TXT^#2^[EiGj/]518^",
                                  {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                                   "Working...  100 %", "ERROR: Checksum error at file offset  28"},
                                  true},
                      MessageCase{"BlankInsideABlock",
                                  "&&&&&*HI.TXT^#2^[Ei Gj/]519^",
                                  {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                                   "Working...  50 %", "ERROR: Error in input file at offset  22"},
                                  true},
                      MessageCase{"EndOfFileInsideABlock",
                                  "&&&&&*HI.TXT^#2^[EiGj",
                                  {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                                   "Working...  100 %", "ERROR: Error in input file at offset  24"},
                                  true},
                      MessageCase{"SizeTooLargeForLong",
                                  "&&&&&*BIG.TXT^#2147483648^[/]0^",
                                  {kPrompt, "ERROR: Unable to access \"BIG.TXT\""},
                                  false},
                      MessageCase{"UnterminatedName",
                                  "&&&&&*NAME",
                                  {kPrompt, "ERROR: Unable to access \"DATA.QVN\""},
                                  false}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The prompt keeps the name as typed; only the error message shows it in upper case.
TEST_F(DecodeTest, MissingFileIsNamedUpperCased) {
  ProgramRun run = runProgram(extract("data"));
  EXPECT_THAT(run.rowsFrom("File to decode:"),
              ElementsAre("File to decode: (I will add the .QVN) ? data",
                          "ERROR: Unable to access \"DATA.QVN\""));
  EXPECT_EQ(run.screen.attribute(), 0x71);
}

// The line input takes 255 characters and ".QVN" is added: a report of the
// longest typed names shows them whole, wrapped over rows of 80 after
// "ERROR: Unable to access " and the quote. A longer entry is refused with
// a beep and leaves the name at 255.
TEST_F(DecodeTest, TheLongestTypedNamesAreShownWholeWhenMissing) {
  for (const size_t length : {size_t{252}, size_t{253}, size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(std::to_string(length) + " characters typed");
    std::string typedName;
    for (size_t i = 0; i < length; ++i) typedName += static_cast<char>('a' + i % 26);
    const size_t kept = std::min<size_t>(length, 255);
    std::string shown;
    for (size_t i = 0; i < kept; ++i) shown += static_cast<char>('A' + i % 26);
    shown += ".QVN\"";
    std::vector<std::string> expected{"ERROR: Unable to access \""};
    for (size_t at = 0; at < shown.size(); at += 80) expected.push_back(shown.substr(at, 80));
    ProgramRun run = runProgram(extract(typedName));
    EXPECT_THAT(run.rowsFrom("ERROR:"), ::testing::ElementsAreArray(expected));
  }
}

TEST_F(DecodeTest, LowerCaseFileIsFoundForATypedName) {
  writeFile("data.qvn", encodeQvn("hello", {.name = "HELLO.TXT"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("HELLO.TXT"), "hello");
}

TEST_F(DecodeTest, TypedAccentedLettersFindTheirUtf8Name) {
  // The keyboard gives the screen's code page: é is byte 130.
  writeFile("caf\u00e9.QVN", encodeQvn("coffee", {.name = "CAFE.TXT"}));
  runProgram(extract("caf\x82"));
  EXPECT_EQ(readFile("CAFE.TXT"), "coffee");
}

// The declared size rules what is written, whatever the data hold.
struct SizeCase {
  const char* label;
  std::string encoded;
  std::string file;               // the output file's name
  std::vector<std::string> rows;  // from the question on
  std::string output;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }
};

class DeclaredSizeTest : public DecodeTest, public ::testing::WithParamInterface<SizeCase> {};

// The size field decides how many bytes are written, and the rows tell whether that cut the data
// short.
TEST_P(DeclaredSizeTest, DecidesWhatIsWritten) {
  const SizeCase& c = GetParam();
  writeFile("DATA.QVN", c.encoded);
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("Would you"), ::testing::ElementsAreArray(c.rows));
  // Existence is checked on its own because two cases expect an empty file: a size of zero or less
  // still creates the output.
  ASSERT_TRUE(fileExists(c.file));
  EXPECT_EQ(readFile(c.file), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeclaredSizeTest,
    ::testing::Values(
        SizeCase{
            "DataLongerThanDeclaredIsCutAtTheDeclaredSize",
            encodeQvn("abc", {.name = "A.TXT", .sizeField = "2"}),
            "A.TXT",
            {"Would you like to extract 'A.TXT' of size 2 ?", "Working...  100 %",
             "ERROR: Error in file size; output file truncated.", "", "Okay.", "Press a key..."},
            "ab"},
        SizeCase{"ZeroIsAnEmptyFile",
                 "&&&&&*EMPTY.TXT^#0^[/]0^",
                 "EMPTY.TXT",
                 {"Would you like to extract 'EMPTY.TXT' of size 0 ?", "Working...  100 %", "",
                  "Okay.", "Press a key..."},
                 ""},
        SizeCase{
            "NegativeWritesNothing",
            encodeQvn("abc", {.name = "NEG.TXT", .sizeField = "-1"}),
            "NEG.TXT",
            {"Would you like to extract 'NEG.TXT' of size-1 ?", "Working...  0 %",
             "ERROR: Error in file size; output file truncated.", "", "Okay.", "Press a key..."},
            ""}),
    [](const auto& instance) { return std::string(instance.param.label); });

// A stored name is created, and an old file of it removed, under the name the
// screen shows. The old file keeps a second link, so that its bytes show it
// was removed and not emptied in place.
TEST_F(DecodeTest, AnOldFileUnderTheShownNameIsRemovedAndReplaced) {
  struct Case {
    std::string entry;   // as stored
    std::string onDisk;  // the file's name
  };
  // The control bytes must reach both the screen and the file name as glyphs, so "\x1b[2J" is a
  // visible arrow and three characters, not an escape sequence. A backslash becomes the folder
  // separator on disk.
  const std::vector<Case> cases = {
      {"OUT.TXT", "OUT.TXT"},
      {"caf\x82.TXT", "caf\u00e9.TXT"},
      {"\x1b[2J\x07", "\u2190[2J\u2022"},
      {"\x7f\x01\xff", "\u2302\u263a\u00a0"},
      {"SUB\\\x82t\x82.TXT", "SUB/\u00e9t\u00e9.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + c.onDisk);
    // A new directory for each round, so that files of the round before cannot appear in the exact
    // listing at its end.
    ScratchDir round;
    mkdir("SUB", 0777);
    const std::string encoded = encodeQvn("new", {.name = c.entry});
    writeFile("DATA.QVN", encoded);
    writeFile(c.onDisk, "a much longer old file");
    ASSERT_EQ(link(c.onDisk.c_str(), "OLD.LNK"), 0);
    ProgramRun run = runProgram(extract("DATA"));
    // The screen model holds code page bytes, so the question is compared with the stored entry
    // and not with its UTF-8 form.
    EXPECT_EQ(run.row(15), "Would you like to extract '" + c.entry + "' of size 3 ?");
    EXPECT_EQ(run.rows().back(), "Press a key...");
    EXPECT_EQ(readFile(c.onDisk), "new");
    EXPECT_EQ(readFile("OLD.LNK"), "a much longer old file");
    EXPECT_EQ(readFile("DATA.QVN"), encoded);
    // The listing has to match exactly, so a file created under the raw stored bytes as well as
    // the shown name would fail here.
    std::set<std::string> expected{"DATA.QVN", "OLD.LNK", "SUB", c.onDisk};
    EXPECT_EQ(entriesBelow("."), expected);
  }
}

TEST_F(DecodeTest, ReadOnlyOutputFileIsAProblemAccessingTheFiles) {
  writeFile("DATA.QVN", encodeQvn("new", {.name = "RO.TXT"}));
  writeFile("RO.TXT", "keep me");
  // Removing a file depends on its folder's mode, not on its own, so 0444 alone would not keep it
  // from being removed and replaced. The test requires the old file to survive all the same.
  chmod("RO.TXT", 0444);
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Problems accessing one of the files");
  EXPECT_EQ(readFile("RO.TXT"), "keep me");
}

// The real program run by an ordinary user, for whom an old file may be
// impossible to remove and yet open for writing. The machine's tests run as
// root, which sets the files up and then gives the run up to user and group
// 65534.
constexpr uid_t kRunner = 65534;
// Must differ from kRunner: in a sticky folder a file's owner may remove it.
constexpr uid_t kOtherUser = 65533;

// Two ways to make removal fail while writing still works. A sticky folder lets only the owner of
// the file or of the folder, or root, remove an entry; a folder without write permission lets no
// ordinary user do so.
enum class Folder {
  Sticky,    // world-writable and sticky, like /tmp; the old file is another user's
  ReadOnly,  // not writable by the runner; the old file is the runner's own
};

struct OldFileCase {
  const char* label;
  Folder folder;
  std::string entry;   // as stored
  std::string onDisk;  // the old file: the entry as the screen shows it
  // "Press a key..." where the old file is overwritten, an error where the entry turns out to be
  // the encoded file itself.
  std::string lastRow;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const OldFileCase& c, std::ostream* os) { *os << c.label; }
};

class UnremovableOldFileTest : public DecodeTest,
                               public ::testing::WithParamInterface<OldFileCase> {};

TEST_P(UnremovableOldFileTest, HoldsExactlyTheDecodedBytes) {
  if (getuid() != 0) GTEST_SKIP() << "setting up another user's files needs root";
  const OldFileCase& c = GetParam();
  // The runner may enter the scratch directory but not write to it.
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("shared", 0755), 0);
  const std::string encoded = encodeQvn("new", {.name = c.entry});
  writeFile("shared/DATA.QVN", encoded);
  // Writable by everyone: only the program's own check keeps it whole. Its
  // second name is the one a stored DAT\x8f.QVN shows as.
  ASSERT_EQ(chmod("shared/DATA.QVN", 0666), 0);
  ASSERT_EQ(link("shared/DATA.QVN", "shared/DAT\u00c5.QVN"), 0);
  const std::string old = "shared/" + c.onDisk;
  const bool oldIsEncoded = fileExists(old);
  if (!oldIsEncoded) {
    writeFile(old, "a much longer old file");
    const uid_t owner = c.folder == Folder::Sticky ? kOtherUser : kRunner;
    ASSERT_EQ(chown(old.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(old.c_str(), c.folder == Folder::Sticky ? 0666 : 0644), 0);
  }
  ASSERT_EQ(chmod("shared", c.folder == Folder::Sticky ? 01777 : 0555), 0);

  // The final screen as text, glyphs in UTF-8.
  const BinaryRun run =
      runBinary({.input = extract("DATA"), .directory = "shared", .user = kRunner});
  ASSERT_TRUE(run.exited) << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("\nWould you like to extract '" + c.onDisk + "' of size 3 ?\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.lastRow(), c.lastRow);
  EXPECT_EQ(readFile("shared/DATA.QVN"), encoded);
  EXPECT_EQ(readFile("shared/DAT\u00c5.QVN"), encoded);
  if (!oldIsEncoded) {
    EXPECT_EQ(readFile(old), "new");
  }
  EXPECT_EQ(entriesBelow("shared"), (std::set<std::string>{"DATA.QVN", "DAT\u00c5.QVN", c.onDisk}));
}

INSTANTIATE_TEST_SUITE_P(
    OldFiles, UnremovableOldFileTest,
    ::testing::Values(
        OldFileCase{"StickyFolder", Folder::Sticky, "OUT.TXT", "OUT.TXT", "Press a key..."},
        OldFileCase{"ReadOnlyFolder", Folder::ReadOnly, "OUT.TXT", "OUT.TXT", "Press a key..."},
        OldFileCase{"StickyFolderShownName", Folder::Sticky, "caf\x82.TXT", "caf\u00e9.TXT",
                    "Press a key..."},
        OldFileCase{"ReadOnlyFolderShownName", Folder::ReadOnly, "\x1b[1m", "\u2190[1m",
                    "Press a key..."},
        OldFileCase{"StickyFolderTheEncodedFile", Folder::Sticky, "DAT\x8f.QVN", "DAT\u00c5.QVN",
                    "ERROR: Unable to access \"DAT\u00c5.QVN\""},
        OldFileCase{"ReadOnlyFolderTheEncodedFile", Folder::ReadOnly, "DATA.QVN", "DATA.QVN",
                    "ERROR: Unable to access \"DATA.QVN\""}),
    [](const auto& instance) { return std::string(instance.param.label); });

TEST_F(DecodeTest, BackslashSeparatesFolders) {
  mkdir("SUB", 0777);
  // The folder exists beforehand. The MissingFolder case below shows that a name in an absent one
  // is refused.
  writeFile("DATA.QVN", encodeQvn("inside", {.name = "SUB\\FILE.TXT"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("SUB/FILE.TXT"), "inside");
}

struct RefusedName {
  const char* label;
  std::string entry;
  // The entry with its ASCII letters in upper case, still in the screen's code page.
  std::string report;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.label; }
};

class RefusedNameTest : public DecodeTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNameTest, IsReportedAndNothingIsWritten) {
  const RefusedName& c = GetParam();
  const std::string encoded = encodeQvn("payload", {.name = c.entry});
  writeFile("DATA.QVN", encoded);
  // Three more ways to reach the encoded file: a hard link, a symbolic link and the name under
  // which a stored "DAT\x8f.QVN" is shown. Comparing name strings would miss them, and opening any
  // of them as the output would overwrite the input.
  link("DATA.QVN", "LINK.QVN");
  symlink("DATA.QVN", "SYM.QVN");
  link("DATA.QVN", "DAT\u00c5.QVN");
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Unable to access \"" + c.report + "\"");
  EXPECT_EQ(readFile("DATA.QVN"), encoded);
  // "../x" is where the Parent and DeepParent entries lead. A plain "x" would appear if a root or
  // drive prefix were dropped instead of refused.
  EXPECT_FALSE(fileExists("../x"));
  EXPECT_FALSE(fileExists("x"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        RefusedName{"Parent", "../x", "../X"}, RefusedName{"DeepParent", "a/../../x", "A/../../X"},
        RefusedName{"Absolute", "/tmp/x", "/TMP/X"}, RefusedName{"BackslashRoot", "\\x", "\\X"},
        RefusedName{"Drive", "C:x", "C:X"}, RefusedName{"DriveRoot", "C:\\x", "C:\\X"},
        RefusedName{"Empty", "", ""}, RefusedName{"MissingFolder", "NOSUB\\x", "NOSUB\\X"},
        RefusedName{"ItselfByName", "DATA.QVN", "DATA.QVN"},
        RefusedName{"ItselfByHardLink", "LINK.QVN", "LINK.QVN"},
        RefusedName{"ItselfBySymlink", "SYM.QVN", "SYM.QVN"},
        RefusedName{"ItselfByTheShownName", "DAT\x8f.QVN", "DAT\x8f.QVN"}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The old file of the entry's name is removed only when it is an ordinary
// file or a symbolic link: a FIFO, a socket or a device stays, and the
// entry cannot be opened.
TEST_F(DecodeTest, AnEntryThatIsNoOrdinaryFileIsKeptAndNotAccessed) {
  ASSERT_EQ(mkfifo("FIFO", 0666), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCK");
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listener);
  std::vector<std::string> names = {"FIFO", "SOCK"};
  if (geteuid() == 0) {
    ASSERT_EQ(mknod("NULL", S_IFCHR | 0666, makedev(1, 3)), 0);
    names.push_back("NULL");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    struct stat before {};
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    writeFile("DATA.QVN", encodeQvn("abc", {.name = name}));
    ProgramRun run = runProgram(extract("DATA"));
    EXPECT_EQ(run.rows().back(), "ERROR: Unable to access \"" + name + "\"");
    struct stat after {};
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST_F(DecodeTest, PatternNamesAreOrdinaryNames) {
  // Removing an old output by pattern would take this file along with "*".
  writeFile("OTHER.TXT", "untouched");
  writeFile("DATA.QVN", encodeQvn("star", {.name = "*"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("*"), "star");
  EXPECT_EQ(readFile("OTHER.TXT"), "untouched");
}

TEST_F(DecodeTest, EntryNamedTildeThatCannotBeCreatedIsAGeneralProblem) {
  // A folder of that name keeps the file from being created. The failing name then equals the mark
  // for both files being open, so the message is the general one.
  mkdir("~", 0777);
  writeFile("DATA.QVN", encodeQvn("x", {.name = "~"}));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Problems accessing one of the files");
}

TEST_F(DecodeTest, AFailureInASecondDecodeIsStillReported) {
  writeFile("DATA.QVN", encodeQvn("abc", {.name = "A.TXT"}));
  // The "x" leaves the first run's last question. The second run must replace the "~" left by the
  // first as the access name, or its failure would not name MISSING.QVN.
  ProgramRun run = runProgram(extract("DATA") + "x" + extract("MISSING"));
  EXPECT_EQ(readFile("A.TXT"), "abc");
  EXPECT_EQ(run.rows().back(), "ERROR: Unable to access \"MISSING.QVN\"");
}

struct RoundTrip {
  const char* label;
  std::string data;
  EncodeOptions options;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.label; }
};

std::string allByteValues() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

class RoundTripTest : public DecodeTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, DecodesToTheOriginalBytes) {
  // A copy, since the output name is filled in here and the parameter is const.
  RoundTrip c = GetParam();
  c.options.name = "OUT.BIN";
  writeFile("DATA.QVN", encodeQvn(c.data, c.options));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "Press a key...");
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(readFile("OUT.BIN") == c.data) << "decoded file differs";
}

INSTANTIATE_TEST_SUITE_P(Data, RoundTripTest,
                         ::testing::Values(RoundTrip{"AllByteValues", allByteValues(), {}},
                                           RoundTrip{"AllByteValuesOneBlockEndingInside",
                                                     allByteValues(),
                                                     {.blockLength = 0, .endInLastBlock = true}},
                                           RoundTrip{"JunkBetweenBlocks",
                                                     randomBytes(5000, 1),
                                                     {.blockLength = 37,
                                                      .leading = "From: someone\n\n",
                                                      .betweenBlocks = "\n-- junk / &&& --\n"}},
                                           RoundTrip{"ThreeMegabytesInManyBlocks",
                                                     randomBytes(3 << 20, 2),
                                                     {.blockLength = 36}},
                                           RoundTrip{
                                               "LargeBlocks",
                                               randomBytes(1 << 20, 3),
                                               {.blockLength = 100000, .endInLastBlock = true}},
                                           RoundTrip{"Empty", "", {}}),
                         [](const auto& instance) { return std::string(instance.param.label); });

TEST_F(DecodeTest, RealBinaryRoundTrips) {
  const std::string original = readFile(qvncodesBinary());
  // Guards the comparison below: if the binary could not be read, two empty strings would compare
  // equal.
  ASSERT_GT(original.size(), 10000u);
  writeFile("DATA.QVN", encodeQvn(original, {.name = "COPY"}));
  runProgram(extract("DATA"));
  EXPECT_TRUE(readFile("COPY") == original);
}

}  // namespace
