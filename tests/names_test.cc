// The name rules on their own, no directory needed: the file system's form
// of a name as the screen shows it, where typed and stored names lead, and
// the case variant that stands in for a missing typed name.
#include "files/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Tables drive the tests here: a struct holds the input and the expected result, a fixture takes
// it as its parameter, and the instantiation lists the rows. The label does double duty as the
// printed parameter and, through the lambda closing each instantiation, as the end of the test
// name. So a label needs to be unique within its table and made of letters, digits or underscores,
// which GoogleTest requires of such names.
struct ConversionCase {
  const char* label;
  // One byte per character, in code page 437. The expected side below is UTF-8, so byte 0x82 here
  // matches the two bytes C3 A9 there.
  std::string shown;
  std::string fileSystem;
  // GoogleTest finds this by argument-dependent lookup. Printing the label alone keeps the control
  // bytes of some rows out of the test listings.
  friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }
};

class FileSystemNameTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(FileSystemNameTest, IsTheNameTheScreenShows) {
  EXPECT_EQ(fileSystemName(GetParam().shown), GetParam().fileSystem);
}

// Both separators pass through unchanged, because conversion does not split names. Control bytes
// turn into their screen glyphs: 0x1b becomes a left arrow, so "\x1b[2J" is no longer an escape
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FileSystemNameTest,
    ::testing::Values(
        ConversionCase{"PrintableAscii", " !AZaz09.~*?:", " !AZaz09.~*?:"},
        ConversionCase{"Separators", "a\\b/c", "a\\b/c"},
        ConversionCase{"EAcute", "caf\x82.TXT", "caf\u00e9.TXT"},
        ConversionCase{"Escape", "\x1b[2J", "\u2190[2J"}, ConversionCase{"Bell", "\x07", "\u2022"},
        ConversionCase{"SmileyAndTab", "\x01\x09", "\u263a\u25cb"},
        ConversionCase{"Delete", "\x7f", "\u2302"}, ConversionCase{"FirstHigh", "\x80", "\u00c7"},
        ConversionCase{"SharpS", "\xe1", "\u00df"},
        ConversionCase{"BoxDrawing", "\xc9\xcd\xbb", "\u2554\u2550\u2557"},
        ConversionCase{"NonBreakingSpace", "\xff", "\u00a0"}, ConversionCase{"Empty", "", ""}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The separators and the other rules look at ASCII bytes only; that they
// read the same after the conversion rests on this.
TEST(FileSystemNameTest, OnlyPrintableAsciiGivesAsciiBytes) {
  // The counter is an int because an unsigned char could never reach 256, and the loop would not
  // end. Byte 0 is left out; the path tables below cover names that hold it.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string name = fileSystemName(std::string(1, static_cast<char>(b)));
    const bool printable = b >= 32 && b < 127;
    if (printable) {
      EXPECT_EQ(name, std::string(1, static_cast<char>(b)));
    } else {
      // A character outside ASCII takes at least two bytes in UTF-8. The size has to be asserted
      // first, since an empty name would pass the loop below without a single check.
      ASSERT_GE(name.size(), 2u);
      // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
      // fail the comparison.
      for (unsigned char c : name) EXPECT_GE(c, 0x80);
    }
  }
}

struct PathCase {
  const char* label;
  std::string name;
  // Selects the rule set. "C:x" is refused as a stored name, while the typed "C:x.QVN" is an
  // ordinary file name in the current folder.
  NameOrigin origin;
  // Nothing: refused.
  std::optional<NamePath> path;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }
};

// Expected path for an accepted stored name. It starts at the current folder and lists each folder
// separately, with links not followed and no search for another case.
NamePath stored(std::vector<std::string> directories, std::string leaf) {
  return NamePath{.start = ".",
                  .directories = std::move(directories),
                  .leaf = std::move(leaf),
                  .followLinks = false,
                  .caseFallback = false};
}

// Expected path for an accepted typed name. The folder part stays whole in `start` and
// `directories` stays empty: "a/b/c.QVN" gives start "a/b" and leaf "c.QVN".
NamePath typedIn(std::string start, std::string leaf) {
  return NamePath{.start = std::move(start),
                  .directories = {},
                  .leaf = std::move(leaf),
                  .followLinks = true,
                  .caseFallback = true};
}

constexpr NameOrigin kStored = NameOrigin::Stored;
constexpr NameOrigin kTyped = NameOrigin::Typed;

// Shared by the Stored and Typed instantiations; their prefixes keep labels such as Plain and
// Empty apart.
class NamePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NamePathTest, LeadsWhereTheRulesSay) {
  const PathCase& c = GetParam();
  const std::optional<NamePath> path = namePath(c.name, c.origin);
  // This must stop the test on a mismatch: past the return below, both optionals are dereferenced.
  ASSERT_EQ(path.has_value(), c.path.has_value());
  if (!path) return;
  EXPECT_EQ(path->start, c.path->start);
  EXPECT_EQ(path->directories, c.path->directories);
  EXPECT_EQ(path->leaf, c.path->leaf);
  EXPECT_EQ(path->followLinks, c.path->followLinks);
  EXPECT_EQ(path->caseFallback, c.path->caseFallback);
}

// Slash and backslash both separate. Empty and "." parts before the leaf drop out, so "./sub//.\y"
// gives folder "sub" and leaf "y", but a lone "." stays as the leaf. A part that is exactly ".."
// is refused, while "..b" and "..." pass. A drive is one ASCII letter and then a colon, so "1:x",
// "ab:c" and an accented letter before the colon are plain names. The rows with a zero byte give
// an explicit length, as the literal would otherwise end there.
INSTANTIATE_TEST_SUITE_P(
    Stored, NamePathTest,
    ::testing::Values(
        PathCase{"Plain", "a.txt", kStored, stored({}, "a.txt")},
        PathCase{"Tilde", "~", kStored, stored({}, "~")},
        PathCase{"Patterns", "*?", kStored, stored({}, "*?")},
        PathCase{"Dot", ".", kStored, stored({}, ".")},
        PathCase{"DotsInALeaf", "a/..b", kStored, stored({"a"}, "..b")},
        PathCase{"ThreeDots", "...", kStored, stored({}, "...")},
        PathCase{"Backslash", "SUB\\FILE.TXT", kStored, stored({"SUB"}, "FILE.TXT")},
        PathCase{"Slash", "sub/x", kStored, stored({"sub"}, "x")},
        PathCase{"EmptyAndDotParts", "./sub//.\\y", kStored, stored({"sub"}, "y")},
        PathCase{"ColonNotAfterALetter", "1:x", kStored, stored({}, "1:x")},
        PathCase{"ColonLater", "ab:c", kStored, stored({}, "ab:c")},
        PathCase{"ColonAfterAnAccent", "\x82:x", kStored, stored({}, "\u00e9:x")},
        PathCase{"HighBytes", "caf\x82.TXT", kStored, stored({}, "caf\u00e9.TXT")},
        PathCase{"ControlBytes", "\x1b[2J\x07", kStored, stored({}, "\u2190[2J\u2022")},
        PathCase{"HighBytesInAFolder", "\x8f\\\x82\\B", kStored, stored({"\u00c5", "\u00e9"}, "B")},
        PathCase{"DotsThenAnAccent", "..\x82", kStored, stored({}, "..\u00e9")},
        PathCase{"Parent", "../x", kStored, std::nullopt},
        PathCase{"DeepParent", "a/../../x", kStored, std::nullopt},
        PathCase{"BackslashParent", "sub\\..\\..\\x", kStored, std::nullopt},
        PathCase{"JustParent", "..", kStored, std::nullopt},
        PathCase{"ParentLast", "a\\..", kStored, std::nullopt},
        PathCase{"Absolute", "/tmp/x", kStored, std::nullopt},
        PathCase{"BackslashRoot", "\\x", kStored, std::nullopt},
        PathCase{"Drive", "C:x", kStored, std::nullopt},
        PathCase{"DriveRoot", "C:\\x", kStored, std::nullopt},
        PathCase{"LowerDrive", "c:x", kStored, std::nullopt},
        PathCase{"DriveAlone", "x:", kStored, std::nullopt},
        PathCase{"Empty", "", kStored, std::nullopt},
        PathCase{"TrailingSlash", "dir/", kStored, std::nullopt},
        PathCase{"TrailingBackslash", "dir\\", kStored, std::nullopt},
        PathCase{"Nul", std::string("x\0y", 3), kStored, std::nullopt},
        PathCase{"JustNul", std::string(1, '\0'), kStored, std::nullopt}),
    [](const auto& instance) { return std::string(instance.param.label); });

// Only the slash separates here; a backslash or a drive colon belongs to the leaf. Parent and
// absolute folders are accepted, and "/x.QVN" keeps "/" as its start rather than an empty string.
// A name without a leaf, such as "dir/" or "/", is still refused.
INSTANTIATE_TEST_SUITE_P(
    Typed, NamePathTest,
    ::testing::Values(PathCase{"Plain", "DATA.QVN", kTyped, typedIn(".", "DATA.QVN")},
                      PathCase{"InAFolder", "sub/data.QVN", kTyped, typedIn("sub", "data.QVN")},
                      PathCase{"DeepFolder", "a/b/c.QVN", kTyped, typedIn("a/b", "c.QVN")},
                      PathCase{"Absolute", "/tmp/x.QVN", kTyped, typedIn("/tmp", "x.QVN")},
                      PathCase{"InTheRoot", "/x.QVN", kTyped, typedIn("/", "x.QVN")},
                      PathCase{"Parent", "../x.QVN", kTyped, typedIn("..", "x.QVN")},
                      PathCase{"BackslashIsALetter", "a\\b.QVN", kTyped, typedIn(".", "a\\b.QVN")},
                      PathCase{"DriveIsALetter", "C:x.QVN", kTyped, typedIn(".", "C:x.QVN")},
                      PathCase{"Accent", "caf\x82.QVN", kTyped, typedIn(".", "caf\u00e9.QVN")},
                      PathCase{"AccentedFolder", "\x82t\x82/x.QVN", kTyped,
                               typedIn("\u00e9t\u00e9", "x.QVN")},
                      PathCase{"OnlyTheExtension", ".QVN", kTyped, typedIn(".", ".QVN")},
                      PathCase{"Empty", "", kTyped, std::nullopt},
                      PathCase{"TrailingSlash", "dir/", kTyped, std::nullopt},
                      PathCase{"Root", "/", kTyped, std::nullopt},
                      PathCase{"Nul", std::string("x\0y.QVN", 7), kTyped, std::nullopt}),
    [](const auto& instance) { return std::string(instance.param.label); });

// A word of the command line as a message shows it: what prints stays,
// every other byte shows as its code page 437 glyph.
struct VisibleCase {
  const char* label;
  std::string text;
  std::string shown;
  friend void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.label; }
};

class VisibleTextTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextTest, NoByteActsOnTheTerminal) {
  EXPECT_EQ(visibleText(GetParam().text), GetParam().shown);
}

// Bytes that are not valid UTF-8 convert one at a time, and reading resumes at the next byte: in
// "\xe2(x" only the first changes. Overlong forms and surrogates count as invalid. C2 9B is well
// formed but encodes a control character, so both of its bytes become glyphs. Some literals are
// split because a hex escape takes in every hex digit that follows: "\x07c" would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Words, VisibleTextTest,
    ::testing::Values(VisibleCase{"PrintableAscii", "arch/x.qvn -C \\ ~", "arch/x.qvn -C \\ ~"},
                      VisibleCase{"Utf8Stays", "caf\u00e9/\u65e5\u672c/\U0001F600",
                                  "caf\u00e9/\u65e5\u672c/\U0001F600"},
                      VisibleCase{"EscapeAndClearScreen", "no\x1b[2Jsuch", "no\u2190[2Jsuch"},
                      VisibleCase{"LineFeedBellTab",
                                  "a\nb\x07"
                                  "c\td\r",
                                  "a\u25d9b\u2022c\u25cbd\u266a"},
                      VisibleCase{"Delete", "x\x7f", "x\u2302"},
                      VisibleCase{"C1ControlInUtf8",
                                  "a\xc2\x9b"
                                  "2J",
                                  "a\u252c\u00a22J"},
                      VisibleCase{"LoneLatin1Byte", "caf\xe9", "caf\u0398"},
                      VisibleCase{"Overlong", "\xc0\xaf", "\u2514\u00bb"},
                      VisibleCase{"CutShort", "x\xe2\x82", "x\u0393\u00e9"},
                      VisibleCase{"Surrogate", "\xed\xa0\x80", "\u03c6\u00e1\u00c7"},
                      VisibleCase{"LeadWithoutItsContinuation", "\xe2(x", "\u0393(x"}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The stored names that fail wherever they are written, and why, in the
// file services' words.
struct FaultCase {
  const char* label;
  std::string name;
  // Empty when the name has no fault; otherwise the exact message.
  std::optional<std::string> fault;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }
};

class StoredNameFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StoredNameFaultTest, SaysWhyItFailsEverywhere) {
  EXPECT_EQ(storedNameFault(GetParam().name), GetParam().fault);
}

// The limit of 255 bytes applies to each part, not the whole name, so two parts of 255 pass. It is
// measured after conversion: 128 bytes of 0x82 become 256 and fail. A leaf of "." has a fault here
// although namePath accepts it.
INSTANTIATE_TEST_SUITE_P(
    Names, StoredNameFaultTest,
    ::testing::Values(
        FaultCase{"Plain", "README.TXT", std::nullopt},
        FaultCase{"InAFolder", "SUB\\DOC/README.TXT", std::nullopt},
        FaultCase{"DotFolders", ".\\SUB\\.\\A", std::nullopt},
        FaultCase{"PatternCharacters", "*?.TXT", std::nullopt},
        FaultCase{"LongestName", std::string(255, 'A'), std::nullopt},
        FaultCase{"LongestNameInAFolder", std::string(255, 'B') + "\\" + std::string(255, 'A'),
                  std::nullopt},
        FaultCase{"Empty", "", "Refused name"},
        FaultCase{"Absolute", "\\WINDOWS\\X", "Refused name"},
        FaultCase{"AbsoluteSlash", "/etc/x", "Refused name"},
        FaultCase{"DriveLetter", "C:X.TXT", "Refused name"},
        FaultCase{"Parent", "..\\EVIL.TXT", "Refused name"},
        FaultCase{"ParentInside", "A\\..\\..\\B", "Refused name"},
        FaultCase{"EndsInASeparator", "SUB\\", "Refused name"},
        FaultCase{"NulByte", std::string("A\0B", 3), "Refused name"},
        FaultCase{"NameTooLong", std::string(256, 'A'), "File name too long"},
        FaultCase{"FolderTooLong", std::string(256, 'B') + "\\A", "File name too long"},
        // 128 bytes 130, each an "\u00e9" of two bytes in the file system.
        FaultCase{"TooLongInTheFileSystemsForm", std::string(128, '\x82'), "File name too long"},
        FaultCase{"Dot", ".", "Is a directory"},
        FaultCase{"DotInAFolder", "SUB\\.", "Is a directory"}),
    [](const auto& instance) { return std::string(instance.param.label); });

// A variant is returned only when exactly one other entry matches; with two candidates the result
// is empty rather than a guess.
TEST(CaseVariantTest, IsTheOneNameDifferingOnlyInAsciiCase) {
  struct Case {
    std::string leaf;
    // Bare names as a folder listing gives them, "." and ".." included.
    std::vector<std::string> entries;
    std::optional<std::string> variant;
  };
  const std::vector<Case> cases = {
      {"data.QVN", {"data.qvn"}, "data.qvn"},
      {"data.QVN", {"DATA.QVN"}, "DATA.QVN"},
      {"data.QVN", {".", "..", "other", "Data.Qvn", "x"}, "Data.Qvn"},
      {"data.QVN", {"data.QVN", "DATA.QVN"}, "DATA.QVN"},  // the name itself does not count
      {"data.QVN", {"data.QVN"}, std::nullopt},
      {"data.QVN", {"data.qvn", "DATA.QVN"}, std::nullopt},
      {"data.QVN", {"other.qvn"}, std::nullopt},
      {"data.QVN", {"data.qvn "}, std::nullopt},
      {"data.QVN", {}, std::nullopt},
      {"CAF\u00e9.QVN", {"caf\u00e9.qvn"}, "caf\u00e9.qvn"},
      {"caf\u00c9.QVN", {"caf\u00e9.QVN"}, std::nullopt},  // only ASCII letters
  };
  for (const Case& c : cases) {
    // These rows have no label, so the leaf and the number of entries identify a failing one.
    SCOPED_TRACE("leaf \"" + c.leaf + "\", " + std::to_string(c.entries.size()) + " entries");
    EXPECT_EQ(caseVariant(c.leaf, c.entries), c.variant);
  }
}

}  // namespace
