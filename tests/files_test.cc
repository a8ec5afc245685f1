/*
 * Drives the numbered-file layer against real files: names are resolved, opened, read, written,
 * emptied, replaced and removed, and the result is checked on disk as well as through the open
 * file. A scratch directory is the current directory of each test, so relative names land there
 * and a listing of it shows stray files. Refusals are expected as RuntimeFailure, mostly followed
 * by a check that the number stayed free or the old bytes survived. Many tests run a table of
 * cases in which one case must close its file or use a fresh directory before the next can start.
 * The permission cases rely on an ordinary user, since root passes over the mode bits.
 */
#include "files/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "support/file_fixtures.h"
#include "support/file_numbers.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"
#include "terminal/screen.h"

namespace fs = std::filesystem;
namespace {

// The two numbers a file can be opened under here; 0, 3 and -1 are expected to be refused.
constexpr int kEncoded = 1;
constexpr int kOutput = 2;

// Positions count from 1 and a read that returns 0 bytes marks the end. A file of 300 bytes is
// read as 256 bytes at position 1, 44 at position 257, then 0 at position 301.
std::string readAll(Files& files, int number) {
  std::string content;
  uint8_t buffer[256];
  int64_t position = 1;
  while (size_t got = files.readAt(number, position, buffer, sizeof buffer)) {
    content.append(reinterpret_cast<const char*>(buffer), got);
    // Advances by what was read, not by the buffer size, so a short read leaves no hole in the
    // result.
    position += static_cast<int64_t>(got);
  }
  return content;
}

// The length comes from size(), so no terminating zero reaches the file and a zero byte inside the
// text would not cut it.
void writeText(Files& files, int number, int64_t position, const std::string& text) {
  files.writeAt(number, position, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The console is given the screen, display and keys, so it follows them, and the failure object
// follows the console. The scratch directory comes first and thus outlives the open files.
class FilesTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;  // none: the input has ended
  Console console{screen, display, keys};
  Failure failure{console};
  Files files;
  // The program's wiring closes the files at its end.
  void SetUp() override {
    // The action captures this fixture, so it may run only while the fixture lives.
    // TheEndActionsCloseEveryFile runs it by hand.
    failure.atProgramEnd([this] { files.closeAllFiles(); });
  }
};

// --- Names ---

// Stored names are used from a directory "work" inside the scratch directory,
// so that anything reaching out of it would show up next to "work".
TEST_F(FilesTest, StoredNamesStayInsideTheCurrentDirectory) {
  // SUB and sub must be two directories, so a case-sensitive file system is needed. Without "a"
  // and "sub" in place, "a/../../x" and "sub\..\..\x" would fail merely because a folder is
  // missing, and not because they lead outside.
  fs::create_directories("work/SUB");
  fs::create_directories("work/sub");
  fs::create_directories("work/dir");
  fs::create_directories("work/a");
  // Written before the chdir, so it lies next to "work" as the file that "../x" would hit.
  writeFile("x", "outside");
  ASSERT_EQ(chdir("work"), 0);

  struct Case {
    std::string name;
    std::string createdAs;  // empty: the name is invalid
  };
  // Both slashes separate components, and "." and empty components in the middle drop out:
  // "./sub//.\y" gives "sub/y". Bytes outside plain ASCII text become the characters shown for
  // them, 0x82 turning into é and 0x1b into a left arrow. The last name needs its explicit length
  // of 3, or the literal would end at the zero byte as plain "x".
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"SUB\\FILE.TXT", "SUB/FILE.TXT"},
      {"sub/x", "sub/x"},
      {"./sub//.\\y", "sub/y"},
      {"~", "~"},
      {"caf\x82.txt", "caf\u00e9.txt"},  // as the screen shows it
      {"SUB\\\x1b\x7f", "SUB/\u2190\u2302"},
      {"../x", ""},
      {"a/../../x", ""},
      {"sub\\..\\..\\x", ""},
      {"..", ""},
      {scratch.path() + "/x", ""},
      {"/tmp/x", ""},
      {"\\x", ""},
      {"C:x", ""},
      {"C:\\x", ""},
      {"c:x", ""},
      {"", ""},
      {"dir/", ""},
      {"dir\\", ""},
      {std::string("x\0y", 3), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    if (c.createdAs.empty()) {
      // Each of the three ways in has to refuse the name by itself. The number must stay free
      // afterwards, or the next valid case could not open its file.
      EXPECT_THROW(files.openPositioned(c.name, kOutput, NameOrigin::Stored), RuntimeFailure);
      EXPECT_THROW(files.openForReading(c.name, kOutput, NameOrigin::Stored), RuntimeFailure);
      EXPECT_THROW(files.removeFile(c.name, NameOrigin::Stored), RuntimeFailure);
      EXPECT_FALSE(numberInUse(files, kOutput));
    } else {
      files.openPositioned(c.name, kOutput, NameOrigin::Stored);
      // The byte ties the name to the path: finding "z" under createdAs proves that this path was
      // reached.
      writeByte(files, kOutput, 1, 'z');
      files.closeFile(kOutput);
      EXPECT_EQ(readFile(c.createdAs), "z");
    }
  }
  EXPECT_EQ(readFile(scratch.path() + "/x"), "outside");
  // Comparing the whole tree also catches a file created in an unexpected place, which checks of
  // single names would miss.
  EXPECT_EQ(entriesBelow(scratch.path()),
            (std::set<std::string>{"x", "work", "work/SUB", "work/sub", "work/dir", "work/a",
                                   "work/a.txt", "work/SUB/FILE.TXT", "work/sub/x", "work/sub/y",
                                   "work/~", "work/caf\u00e9.txt", "work/SUB/\u2190\u2302"}));

  // A second pass, because the listing above needs all the created files still present.
  for (const Case& c : cases) {
    if (c.createdAs.empty()) continue;
    SCOPED_TRACE("name \"" + c.name + "\"");
    files.removeFile(c.name, NameOrigin::Stored);
    EXPECT_FALSE(fileExists(c.createdAs));
  }
}

// Here the link is a folder in the middle of the path, not the last component. Both separators are
// tried, and "link\new" checks that nothing is created through the link either.
TEST_F(FilesTest, StoredNameRefusesASymbolicLinkOnTheWay) {
  fs::create_directories("real");
  writeFile("real/f", "kept");
  ASSERT_EQ(symlink("real", "link"), 0);

  EXPECT_THROW(files.openForReading("link/f", kEncoded, NameOrigin::Stored), RuntimeFailure);
  EXPECT_THROW(files.openPositioned("link/f", kOutput, NameOrigin::Stored), RuntimeFailure);
  EXPECT_THROW(files.openPositioned("link\\new", kOutput, NameOrigin::Stored), RuntimeFailure);
  EXPECT_THROW(files.removeFile("link\\f", NameOrigin::Stored), RuntimeFailure);
  EXPECT_EQ(readFile("real/f"), "kept");
  EXPECT_FALSE(fileExists("real/new"));
  // The same path typed by the user follows the link.
  files.openForReading("link/f", kEncoded, NameOrigin::Typed);
  EXPECT_EQ(readAll(files, kEncoded), "kept");
}

// Opening would go through the link to its target, while removing acts on the link itself, so only
// the former is refused and the target keeps its bytes.
TEST_F(FilesTest, StoredNameDoesNotOpenASymbolicLinkButRemovesIt) {
  writeFile("target.txt", "kept");
  ASSERT_EQ(symlink("target.txt", "link.txt"), 0);

  EXPECT_THROW(files.openForReading("link.txt", kEncoded, NameOrigin::Stored), RuntimeFailure);
  EXPECT_THROW(files.openPositioned("link.txt", kOutput, NameOrigin::Stored), RuntimeFailure);
  files.removeFile("link.txt", NameOrigin::Stored);
  EXPECT_FALSE(fileExists("link.txt"));
  EXPECT_EQ(readFile("target.txt"), "kept");
}

TEST_F(FilesTest, TypedNameFallsBackToTheOneNameDifferingInCase) {
  struct Case {
    std::vector<std::string> present;
    std::string typed;
    std::string reached;  // empty: the open fails
  };
  // An exact match wins even when other spellings exist. Without one, a single candidate is taken,
  // but two, such as "data.qvn" and "DATA.QVN", leave the choice open and the open fails.
  const std::vector<Case> cases = {
      {{"data.qvn"}, "data.QVN", "data.qvn"},
      {{"DATA.QVN"}, "data.QVN", "DATA.QVN"},
      {{"data.QVN", "DATA.QVN", "data.qvn"}, "data.QVN", "data.QVN"},
      {{"data.qvn", "DATA.QVN"}, "data.QVN", ""},
      {{"other.qvn"}, "data.QVN", ""},
      {{"sub/Data.Qvn"}, "sub/data.QVN", "sub/Data.Qvn"},
      {{"SUB/data.qvn"}, "sub/data.QVN", ""},  // only the last component
      {{}, ".QVN", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    // A new directory for each case keeps the files of earlier cases from counting as further
    // candidates.
    const std::string dir = "round" + std::to_string(++round);
    fs::create_directories(dir);
    for (const std::string& name : c.present) {
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      // Each file holds its own name, so the bytes read back tell which of the spellings was
      // opened.
      writeFile(dir + "/" + name, name);
    }
    const std::string typed = dir + "/" + c.typed;
    if (c.reached.empty()) {
      EXPECT_THROW(files.openForReading(typed, kEncoded, NameOrigin::Typed), RuntimeFailure);
      EXPECT_FALSE(numberInUse(files, kEncoded));
      continue;
    }
    files.openForReading(typed, kEncoded, NameOrigin::Typed);
    EXPECT_EQ(readAll(files, kEncoded), c.reached);
    files.closeFile(kEncoded);
    // The positioned open reaches the same file and creates none.
    const std::set<std::string> before = entriesBelow(dir);
    files.openPositioned(typed, kEncoded, NameOrigin::Typed);
    EXPECT_EQ(readAll(files, kEncoded), c.reached);
    files.closeFile(kEncoded);
    // Had the open missed the existing file, it would have created "data.QVN" beside it and the
    // listing would have grown.
    EXPECT_EQ(entriesBelow(dir), before);
  }
}

TEST_F(FilesTest, TypedEmptyNameFails) {
  EXPECT_THROW(files.openForReading("", kEncoded, NameOrigin::Typed), RuntimeFailure);
  EXPECT_THROW(files.openPositioned("", kEncoded, NameOrigin::Typed), RuntimeFailure);
  EXPECT_THROW(files.removeFile("", NameOrigin::Typed), RuntimeFailure);
}

// --- Opening ---

TEST_F(FilesTest, OpenFailures) {
  fs::create_directories("dir");
  // A plain blocking open of a FIFO for reading waits until a writer appears, so a mistake here
  // would show as a hanging test and not as a failed check.
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  writeFile("unreadable", "x");
  ASSERT_EQ(chmod("unreadable", 0), 0);

  struct Case {
    std::string name;
    NameOrigin origin;
    // False for a missing file in an existing directory: openPositioned creates such a file
    // instead of failing.
    bool positionedToo;
  };
  const std::vector<Case> cases = {
      {"missing.qvn", NameOrigin::Typed, false}, {"nodir/file.qvn", NameOrigin::Typed, true},
      {"nodir\\file", NameOrigin::Stored, true}, {"dir", NameOrigin::Typed, true},
      {"dir", NameOrigin::Stored, true},         {"dir/", NameOrigin::Typed, true},
      {".", NameOrigin::Stored, true},           {"fifo", NameOrigin::Typed, true},
      {"fifo", NameOrigin::Stored, true},        {"/dev/null", NameOrigin::Typed, true},
      {"unreadable", NameOrigin::Typed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_THROW(files.openForReading(c.name, kEncoded, c.origin), RuntimeFailure);
    EXPECT_FALSE(numberInUse(files, kEncoded));
    if (c.positionedToo) {
      EXPECT_THROW(files.openPositioned(c.name, kOutput, c.origin), RuntimeFailure);
      EXPECT_FALSE(numberInUse(files, kOutput));
    }
  }
  // A failed open must leave nothing behind, neither the file asked for nor the folder missing on
  // its way.
  EXPECT_FALSE(fileExists("missing.qvn"));
  EXPECT_FALSE(fileExists("nodir"));
}

TEST_F(FilesTest, OpenPositionedCreatesAnEmptyFile) {
  files.openPositioned("NEW.TXT", kOutput, NameOrigin::Stored);
  EXPECT_TRUE(fileExists("NEW.TXT"));
  files.closeFile(kOutput);
  EXPECT_EQ(fileSize("NEW.TXT"), 0);
  struct stat status {};
  ASSERT_EQ(stat("NEW.TXT", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // Only the owner's write bit is checked, because the umask of the process decides about those of
  // group and others.
  EXPECT_NE(status.st_mode & 0200, 0u);
}

// Opening does not cut the file: three bytes written at position 1 replace "012" and the other
// seven stay.
TEST_F(FilesTest, OpenPositionedKeepsTheRestOfAnExistingFile) {
  writeFile("OLD.TXT", "0123456789");
  files.openPositioned("OLD.TXT", kOutput, NameOrigin::Stored);
  writeText(files, kOutput, 1, "abc");
  files.closeFile(kOutput);
  EXPECT_EQ(readFile("OLD.TXT"), "abc3456789");
}

TEST_F(FilesTest, NumberInUseOrOutOfRangeFails) {
  writeFile("a", "a");
  writeFile("b", "b");
  files.openForReading("a", kEncoded, NameOrigin::Typed);
  // The refused open must not disturb the file that already holds the number, which the byte read
  // below confirms.
  EXPECT_THROW(files.openForReading("b", kEncoded, NameOrigin::Typed), RuntimeFailure);
  EXPECT_THROW(files.openPositioned("b", kEncoded, NameOrigin::Typed), RuntimeFailure);
  EXPECT_EQ(byteAt(files, kEncoded, 1), 'a');  // still the first file
  for (int number : {0, 3, -1}) {
    EXPECT_THROW(files.openForReading("b", number, NameOrigin::Typed), RuntimeFailure);
    EXPECT_THROW(files.openPositioned("b", number, NameOrigin::Typed), RuntimeFailure);
  }
}

// The encoded file, open as file 1, may not be reached as file 2 or removed,
// whatever name leads to it.
TEST_F(FilesTest, TheOpenFileCannotBeReachedUnderAnotherName) {
  writeFile("DATA.QVN", "encoded");
  // A hard link is a second name of equal rank for the same file, so neither comparing names nor
  // resolving links can reveal it; only the identity of the file itself does.
  ASSERT_EQ(link("DATA.QVN", "hard.txt"), 0);
  ASSERT_EQ(symlink("DATA.QVN", "soft.txt"), 0);
  files.openPositioned("DATA.QVN", kEncoded, NameOrigin::Typed);

  struct Case {
    std::string name;
    NameOrigin origin;
  };
  // "data.qvn" gets to the open file through the fallback on case. "soft.txt" as a stored name
  // could be removed as a mere link if its target were not open, as shown further up; here even
  // that is refused.
  const std::vector<Case> cases = {
      {"DATA.QVN", NameOrigin::Stored}, {"DATA.QVN", NameOrigin::Typed},
      {"data.qvn", NameOrigin::Typed},  {"hard.txt", NameOrigin::Stored},
      {"hard.txt", NameOrigin::Typed},  {"soft.txt", NameOrigin::Stored},
      {"soft.txt", NameOrigin::Typed},  {"./hard.txt", NameOrigin::Stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_THROW(files.openPositioned(c.name, kOutput, c.origin), RuntimeFailure);
    EXPECT_FALSE(numberInUse(files, kOutput));
    EXPECT_THROW(files.removeFile(c.name, c.origin), RuntimeFailure);
  }
  EXPECT_EQ(readFile("DATA.QVN"), "encoded");
  EXPECT_TRUE(fileExists("hard.txt"));
  EXPECT_TRUE(fileExists("soft.txt"));
  EXPECT_EQ(readAll(files, kEncoded), "encoded");
}

// --- Reading ---

TEST_F(FilesTest, ReadsGiveZeroAtAndPastTheEnd) {
  // The bytes of "abc" have the positions 1 to 3. From byteAt a 0 may be a stored zero byte or the
  // end of the file; the count returned by readAt tells them apart, 2 from position 2 and 0 from
  // position 4.
  writeFile("EMPTY", "");
  writeFile("ABC", "abc");
  files.openForReading("EMPTY", kEncoded, NameOrigin::Typed);
  files.openPositioned("ABC", kOutput, NameOrigin::Typed);
  EXPECT_EQ(byteAt(files, kEncoded, 1), 0);
  EXPECT_EQ(byteAt(files, kOutput, 1), 'a');
  EXPECT_EQ(byteAt(files, kOutput, 3), 'c');
  EXPECT_EQ(byteAt(files, kOutput, 4), 0);
  EXPECT_EQ(byteAt(files, kOutput, 1000000), 0);

  uint8_t buffer[8] = {};
  EXPECT_EQ(files.readAt(kOutput, 2, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "bc");
  EXPECT_EQ(files.readAt(kOutput, 4, buffer, sizeof buffer), 0u);
}

// Reading past the end is no failure, but a position below 1, a number with no open file and a
// number out of range are.
TEST_F(FilesTest, BadReadsFail) {
  writeFile("ABC", "abc");
  files.openForReading("ABC", kEncoded, NameOrigin::Typed);
  EXPECT_THROW(byteAt(files, kEncoded, 0), RuntimeFailure);
  EXPECT_THROW(byteAt(files, kEncoded, -1), RuntimeFailure);
  EXPECT_THROW(byteAt(files, kOutput, 1), RuntimeFailure);  // not open
  EXPECT_THROW(byteAt(files, 3, 1), RuntimeFailure);
}

// --- Writing ---

// Nothing waits anywhere: after every write the file on disk, and a read
// through the open file, hold every byte written so far.
TEST_F(FilesTest, EveryWriteIsOnDiskAtOnce) {
  struct Write {
    int64_t position;
    std::string bytes;
    std::string onDisk;  // the whole file right after this write
  };
  struct Case {
    const char* label;
    std::string old;  // the file before the open; empty: none
    std::vector<Write> writes;
  };
  // 204807 bytes, so readAll needs 800 full buffers of 256 and one of 7, and the write that
  // follows goes to position 204808.
  const std::string large(200 * 1024 + 7, 'q');
  // In AGap the file has 2 bytes when position 6 is written, so positions 3 to 5 must read as
  // zero. The expected string gives its length of 6, since the literal alone would end after "ab".
  const std::vector<Case> cases = {
      {"OneRun", "", {{1, "ab", "ab"}, {3, "c", "abc"}, {4, "xyz", "abcxyz"}}},
      {"OneByteAtATime", "", {{1, "a", "a"}, {2, "b", "ab"}}},
      {"AGap", "", {{1, "ab", "ab"}, {6, "z", std::string("ab\0\0\0z", 6)}}},
      {"OverWrittenBytes", "", {{1, "abc", "abc"}, {2, "X", "aXc"}}},
      {"OverAnOldFile", "0123456789", {{1, "abc", "abc3456789"}}},
      {"Large",
       "",
       {{1, large, large}, {static_cast<int64_t>(large.size()) + 1, "e", large + "e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.label) + ".OUT";
    if (!c.old.empty()) writeFile(name, c.old);
    files.openPositioned(name, kOutput, NameOrigin::Stored);
    for (const Write& w : c.writes) {
      writeText(files, kOutput, w.position, w.bytes);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which are over
      // 200 KB each in the Large case.
      EXPECT_TRUE(readFile(name) == w.onDisk) << "on disk after the write at " << w.position;
      EXPECT_TRUE(readAll(files, kOutput) == w.onDisk)
          << "read back after the write at " << w.position;
      EXPECT_EQ(byteAt(files, kOutput, w.position), static_cast<uint8_t>(w.bytes[0]));
    }
    files.closeFile(kOutput);
    EXPECT_TRUE(readFile(name) == c.writes.back().onDisk) << "after the close";
  }
}

// The open succeeds for reading alone, and the lack of write permission shows only at a write.
// Such a refusal leaves the file open and readable, unlike a write that the file system cannot
// take, which closes it.
TEST_F(FilesTest, AReadOnlyFileOpensAndRefusesTheFirstWrite) {
  writeFile("RO.TXT", "old");
  ASSERT_EQ(chmod("RO.TXT", 0444), 0);
  files.openPositioned("RO.TXT", kOutput, NameOrigin::Stored);
  EXPECT_THROW(writeByte(files, kOutput, 1, 'n'), RuntimeFailure);
  EXPECT_THROW(writeText(files, kOutput, 1, "new"), RuntimeFailure);
  EXPECT_TRUE(numberInUse(files, kOutput));
  EXPECT_EQ(byteAt(files, kOutput, 1), 'o');
  files.closeFile(kOutput);
  EXPECT_EQ(readFile("RO.TXT"), "old");
}

TEST_F(FilesTest, WritingToAFileNotOpenFails) {
  EXPECT_THROW(writeByte(files, kOutput, 1, 'a'), RuntimeFailure);
  files.openPositioned("OUT", kOutput, NameOrigin::Stored);
  EXPECT_THROW(writeByte(files, kOutput, 0, 'a'), RuntimeFailure);
  EXPECT_THROW(writeByte(files, 3, 1, 'a'), RuntimeFailure);
}

// A file-size limit stands in for a full disk. It applies to the whole
// process, so it is set in a child; the child reports by its exit status.
// The write that meets the limit fails and closes the file, which keeps
// every byte the file system took, that write's first ones included.
TEST_F(FilesTest, AWriteTheFileSystemCannotTakeClosesTheFile) {
  struct Write {
    int64_t position;
    std::string bytes;
  };
  struct Case {
    const char* label;
    std::vector<Write> writes;  // the last one meets the limit of 10 bytes
    std::string onDisk;
  };
  // The bytes that fit are kept: six bytes at position 6 would end at 11, so five of them land and
  // the sixth meets the limit. A write starting at position 20 has no byte that fits, and the file
  // must not grow to fill the gap either, so it stays at "0123".
  const std::vector<Case> cases = {
      {"OneWriteAcrossTheLimit", {{1, "0123456789abcdefghij"}}, "0123456789"},
      {"TheWriteAfterTheLast", {{1, "0123456789"}, {11, "a"}}, "0123456789"},
      {"ByteAfterByte",
       {{1, "0"},
        {2, "1"},
        {3, "2"},
        {4, "3"},
        {5, "4"},
        {6, "5"},
        {7, "6"},
        {8, "7"},
        {9, "8"},
        {10, "9"},
        {11, "a"}},
       "0123456789"},
      {"AWriteEndingJustPastTheLimit", {{1, "01234"}, {6, "56789a"}}, "0123456789"},
      {"AWriteBeyondTheLimit", {{1, "0123"}, {20, "x"}}, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = c.label;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on every path. Returning would carry on with the
    // remaining tests in a second process and run the destructors of the fixture on the scratch
    // directory the parent still uses.
    if (child == 0) {
      // By default SIGXFSZ kills the process. Once it is ignored, the write call returns an error
      // instead, which can be turned into a RuntimeFailure.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{10, 10};
      // The exit status names the step that went wrong: 10 the limit could not be set, 11 the last
      // write succeeded, 12 an earlier write failed, 13 the number is still in use, 14 a write
      // after the failure was accepted.
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      files.openPositioned(name, kOutput, NameOrigin::Stored);
      for (size_t i = 0; i < c.writes.size(); ++i) {
        const Write& w = c.writes[i];
        const bool last = i + 1 == c.writes.size();
        try {
          writeText(files, kOutput, w.position, w.bytes);
          if (last) _exit(11);  // the limit was not met
        } catch (const RuntimeFailure&) {
          if (!last) _exit(12);  // met too early
        }
      }
      if (numberInUse(files, kOutput)) _exit(13);
      // The number is free: further writes fail, a close is ignored.
      try {
        writeByte(files, kOutput, 11, 'x');
        _exit(14);
      } catch (const RuntimeFailure&) {
      }
      files.closeFile(kOutput);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent looks at the file after the child has ended; the limit was set in the child
    // alone.
    EXPECT_EQ(readFile(name), c.onDisk);
  }
}

// An old file that could not be removed is emptied before the first write,
// once it is open; one that opened for reading only is left as it is.
TEST_F(FilesTest, MakeEmptyCutsAFileOpenForWriting) {
  struct Case {
    const char* name;
    mode_t mode;
    bool emptied;
  };
  // WRITEONLY can be opened although reading it is denied, and is emptied like READWRITE. For
  // READONLY makeEmpty returns false and does not throw, so the caller learns that the old bytes
  // are still there.
  const std::vector<Case> cases = {
      {"READWRITE", 0644, true},
      {"WRITEONLY", 0200, true},
      {"READONLY", 0444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.name, "0123456789");
    ASSERT_EQ(chmod(c.name, c.mode), 0);
    files.openPositioned(c.name, kOutput, NameOrigin::Stored);
    EXPECT_EQ(fileSize(c.name), 10);  // the open itself never cuts
    EXPECT_EQ(files.makeEmpty(kOutput), c.emptied);
    if (c.emptied) {
      EXPECT_EQ(fileSize(c.name), 0);
      writeText(files, kOutput, 1, "abc");
      EXPECT_EQ(fileSize(c.name), 3);
    } else {
      EXPECT_EQ(fileSize(c.name), 10);
      EXPECT_THROW(writeByte(files, kOutput, 1, 'a'), RuntimeFailure);
    }
    files.closeFile(kOutput);
    // Makes the file readable again, since readFile could not open the one with mode 0200.
    ASSERT_EQ(chmod(c.name, 0644), 0);
    EXPECT_EQ(readFile(c.name), c.emptied ? "abc" : "0123456789");
  }
  EXPECT_THROW(files.makeEmpty(kOutput), RuntimeFailure);  // not open
}

// --- Closing ---

TEST_F(FilesTest, ClosingANumberNotOpenIsIgnored) {
  files.closeFile(kEncoded);
  files.closeFile(kOutput);
  EXPECT_FALSE(numberInUse(files, kEncoded));
  // Closing 1 or 2 without an open file does nothing, but 3 is out of range and fails even for a
  // close.
  EXPECT_THROW(files.closeFile(3), RuntimeFailure);
}

TEST_F(FilesTest, CloseFileWritesAndFreesTheNumber) {
  files.openPositioned("OUT", kOutput, NameOrigin::Stored);
  writeText(files, kOutput, 1, "done");
  files.closeFile(kOutput);
  EXPECT_FALSE(numberInUse(files, kOutput));
  EXPECT_EQ(readFile("OUT"), "done");
  files.openPositioned("OUT", kOutput, NameOrigin::Stored);  // the number is free again
}

TEST_F(FilesTest, TheEndActionsCloseEveryFile) {
  writeFile("DATA.QVN", "encoded");
  files.openPositioned("DATA.QVN", kEncoded, NameOrigin::Typed);
  files.openPositioned("OUT", kOutput, NameOrigin::Stored);
  writeText(files, kOutput, 1, "pending");
  // Runs the action registered in SetUp, which has to close both files although neither was closed
  // by hand.
  failure.runEndActions();
  EXPECT_FALSE(numberInUse(files, kEncoded));
  EXPECT_FALSE(numberInUse(files, kOutput));
  EXPECT_EQ(readFile("OUT"), "pending");
}

// Does not use the fixture, whose files live until after the test body. The inner block ends the
// life of this object early, while the scratch directory is still there to be looked at.
TEST(FilesLifetimeTest, TheDestructorClosesTheFiles) {
  ScratchDir scratch;
  {
    Files files;
    files.openPositioned("OUT", kOutput, NameOrigin::Stored);
    writeText(files, kOutput, 1, "kept");
  }
  EXPECT_EQ(readFile("OUT"), "kept");
}

// --- Removing ---

TEST_F(FilesTest, RemoveDeletesExactlyThatName) {
  struct Case {
    std::string name;
    bool removed;
  };
  // "*" and "?" are ordinary names, so "a" and "b" must survive their removal. The system itself
  // would let a read-only file go, as unlinking depends on the permissions of the directory, so
  // that refusal has to come from the layer under test. An empty directory is refused just like a
  // full one.
  const std::vector<Case> cases = {
      {"*", true},        {"?", true},         {"plain.txt", true},
      {"missing", false}, {"readonly", false}, {"dir", false},
      {"dir/", false},    {"emptydir", false}, {"SUB\\inner", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const std::string dir = "round" + std::to_string(++round);
    fs::create_directories(dir + "/dir");
    fs::create_directories(dir + "/emptydir");
    fs::create_directories(dir + "/SUB");
    for (const char* name : {"*", "?", "a", "b", "plain.txt", "readonly", "dir/f", "SUB/inner"}) {
      writeFile(dir + "/" + name, name);
    }
    ASSERT_EQ(chmod((dir + "/readonly").c_str(), 0444), 0);
    // Stored names start from the current directory, so the test steps into the directory of this
    // round and back out at the end of the loop.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::set<std::string> before = entriesBelow(".");
    if (c.removed) {
      files.removeFile(c.name, NameOrigin::Stored);
    } else {
      EXPECT_THROW(files.removeFile(c.name, NameOrigin::Stored), RuntimeFailure);
    }
    std::set<std::string> expected = before;
    if (c.removed) {
      std::string path = c.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      // The listing uses forward slashes, hence the replacement above. The count of 1 makes sure
      // that the file was there before, or the comparison below would prove nothing.
      EXPECT_EQ(expected.erase(path), 1u);
    }
    EXPECT_EQ(entriesBelow("."), expected);
    ASSERT_EQ(chdir(".."), 0);
  }
}

// Removing an old file before an extraction: no old file is the common case
// and no failure; every other reason not to remove still is one.
TEST_F(FilesTest, RemoveIfPresentTakesNoFileAsNoFailure) {
  writeFile("old", "old");
  writeFile("readonly", "kept");
  ASSERT_EQ(chmod("readonly", 0444), 0);
  fs::create_directories("dir");
  EXPECT_FALSE(files.removeIfPresent("missing", NameOrigin::Stored));
  EXPECT_TRUE(files.removeIfPresent("old", NameOrigin::Stored));
  EXPECT_FALSE(fileExists("old"));
  // The second call finds the name gone and returns false, where the first one returned true.
  EXPECT_FALSE(files.removeIfPresent("old", NameOrigin::Stored));
  EXPECT_THROW(files.removeIfPresent("readonly", NameOrigin::Stored), RuntimeFailure);
  EXPECT_THROW(files.removeIfPresent("dir", NameOrigin::Stored), RuntimeFailure);
  // An invalid name is not the same as a missing file: it fails before the question of presence
  // matters.
  EXPECT_THROW(files.removeIfPresent("../x", NameOrigin::Stored), RuntimeFailure);
  EXPECT_EQ(readFile("readonly"), "kept");
  EXPECT_TRUE(fs::is_directory("dir"));
}

// --- The command line's output ---

// The new file takes the name only when put in place; closed before that,
// it goes, and the old file stays as it was.
// Both ways: unnamed, and under a hidden name while it is written.
TEST_F(FilesTest, ANewOutputTakesTheNameOnlyWhenPutInPlace) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    files.setUnnamedFiles(unnamed);
    // Puts the old content back, because the previous round leaves "new bytes" under this name.
    writeFile("out", "old");
    ASSERT_TRUE(files.openOutput("out", kOutput, NameOrigin::Given, false));
    writeText(files, kOutput, 1, "new bytes");
    EXPECT_EQ(readFile("out"), "old");
    const std::set<std::string> meanwhile = entriesBelow(".");
    if (unnamed) {
      EXPECT_EQ(meanwhile, std::set<std::string>{"out"});
    } else {
      ASSERT_EQ(meanwhile.size(), 2u);
      // The set is sorted and "." comes before "o", so the first entry is the hidden file and the
      // second is "out".
      EXPECT_TRUE(meanwhile.begin()->starts_with(".qvncodes-partial-")) << *meanwhile.begin();
    }
    // Closing without commitReplacement drops the new bytes, in either mode, and leaves no partial
    // file behind.
    files.closeFile(kOutput);
    EXPECT_EQ(readFile("out"), "old");
    EXPECT_EQ(entriesBelow("."), std::set<std::string>{"out"});

    for (const bool keepOld : {false, true}) {
      if (keepOld) {
        // With keepOld the name has to be free, and the round before has just put a file there.
        ASSERT_EQ(unlink("out"), 0);
      }
      ASSERT_TRUE(files.openOutput("out", kOutput, NameOrigin::Given, keepOld));
      writeText(files, kOutput, 1, "new bytes");
      // The commit has to come before the close, since a close on its own discards the output.
      files.commitReplacement(kOutput);
      files.closeFile(kOutput);
      EXPECT_EQ(readFile("out"), "new bytes");
      EXPECT_EQ(entriesBelow("."), std::set<std::string>{"out"});
    }
  }
}

// Keeping old files: a name taken while the bytes were written is kept too.
TEST_F(FilesTest, AKeptNameTakenMeanwhileIsKept) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    files.setUnnamedFiles(unnamed);
    // Clears what the first round left under the name. The result is ignored, as there is nothing
    // to remove in the first round.
    std::remove("out");
    ASSERT_TRUE(files.openOutput("out", kOutput, NameOrigin::Given, true));
    writeText(files, kOutput, 1, "new bytes");
    // The name was free at the open and is taken only now, so the commit has to notice it by
    // itself; a check made at the open would be out of date.
    writeFile("out", "came meanwhile");
    EXPECT_THROW(files.commitReplacement(kOutput), RuntimeFailure);
    files.closeFile(kOutput);
    EXPECT_EQ(readFile("out"), "came meanwhile");
    EXPECT_EQ(entriesBelow("."), std::set<std::string>{"out"});
    // With the name taken from the start, the open already fails and no bytes are written.
    EXPECT_THROW(files.openOutput("out", kOutput, NameOrigin::Given, true), RuntimeFailure);
  }
}

// The missing folders of a stored name are made, and said; never for a
// given name.
TEST_F(FilesTest, AStoredNamesMissingFoldersAreMade) {
  EXPECT_THROW(files.openOutput("a/b/out", kOutput, NameOrigin::Given, false), RuntimeFailure);
  EXPECT_FALSE(fileExists("a"));
  // Mixes both separators; the folders are reported with forward slashes, the outer one first.
  ASSERT_TRUE(files.openOutput("a\\b/out", kOutput, NameOrigin::Stored, false));
  EXPECT_EQ(files.takeCreatedFolders(), (std::vector<std::string>{"a", "a/b"}));
  // Taking the list also empties it, so each created folder is reported once.
  EXPECT_TRUE(files.takeCreatedFolders().empty());
  files.commitReplacement(kOutput);
  files.closeFile(kOutput);
  EXPECT_TRUE(fileExists("a/b/out"));
}

}  // namespace
