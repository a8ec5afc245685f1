// The command line's words: what each option sets, and the usage errors.
#include "command_line/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = Arguments::Kind;

// An empty word list is the one input shown to reach the dialogue. Options without a file do not
// fall back to it: `-t` alone is the usage error "no FILE given".
TEST(ArgumentsTest, NoWordsStartTheDialogue) { EXPECT_EQ(parseArguments({}).kind, Kind::Dialogue); }

// Options may stand before, between or after the files, and one dash may carry several letters:
// `-nvq` must set the same three flags as `-n -v -q`.
TEST(ArgumentsTest, OptionsAnywhereAndGrouped) {
  const Arguments a = parseArguments({"A.QVN", "-nvq", "-", "--directory", "out", "B"});
  // This has to be an ASSERT: after a usage error the command line's fields would say nothing
  // useful, so the test stops here and prints the parser's own message instead.
  ASSERT_EQ(a.kind, Kind::Files) << a.error;
  // The files keep the order of the words. A lone "-" counts as a file, not as an option, and
  // "out" is missing from the list because `--directory` took it as its value.
  EXPECT_EQ(a.commandLine.files, (std::vector<std::string>{"A.QVN", "-", "B"}));
  EXPECT_TRUE(a.commandLine.noClobber);
  EXPECT_TRUE(a.commandLine.verbose);
  EXPECT_TRUE(a.commandLine.quiet);
  EXPECT_EQ(a.commandLine.directory, "out");
  // Neither `-t` nor `-l` was given, so the action stays at extraction, the default.
  EXPECT_EQ(a.commandLine.action, FileAction::Extract);
}

TEST(ArgumentsTest, ValuesJoinedOrNext) {
  // A short option that takes a value takes the rest of its own word first; only when nothing is
  // left there does it take the next word.
  EXPECT_EQ(parseArguments({"-oNAME", "F"}).commandLine.output, "NAME");
  EXPECT_EQ(parseArguments({"-o", "-v", "F"}).commandLine.output, "-v")
      << "the next word, whatever it is";
  // The "=" settles where the value is, even when nothing follows it: the output is the empty
  // string, and "F" is not taken in its place.
  EXPECT_EQ(parseArguments({"--output=", "F"}).commandLine.output, "");
  // In a group, an option with a value must come last or be followed by its value. Here `v` takes
  // none, and `C`, with nothing left in its word, takes "dir".
  EXPECT_EQ(parseArguments({"-vC", "dir", "F"}).commandLine.directory, "dir");
  // The grouping is read the same way as in the line above; what is refused is the combination,
  // since a directory does not go with testing.
  EXPECT_EQ(parseArguments({"-tC", "dir", "F"}).kind, Kind::UsageError);
}

// gzip's spelling of -o -, which users type first.
TEST(ArgumentsTest, StdoutIsOutputToStandardOutput) {
  // The first element names its type in full because the loop deduces the list's element type from
  // it; the plain braces after it then convert to the same type.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-c", "F"}, {"F", "--stdout"}, {"-vc", "F"}, {"-cv", "F"}}) {
    const Arguments a = parseArguments(words);
    ASSERT_EQ(a.kind, Kind::Files) << a.error;
    EXPECT_EQ(a.commandLine.output, "-") << words[0];
    // `-c` takes no value, so the word after it, "F", must remain a file.
    EXPECT_EQ(a.commandLine.files, std::vector<std::string>{"F"});
  }
  // Since `-c` takes no value, the letters after it are options of their own: `-cv` also sets
  // verbose, whereas `-oNAME` takes its whole rest as the name.
  EXPECT_EQ(parseArguments({"-cv", "F"}).commandLine.verbose, true);
}

// How -C was spelt, for the messages about its folder.
TEST(ArgumentsTest, DirectoryOptionAsSpelt) {
  EXPECT_EQ(parseArguments({"-C", "d", "F"}).commandLine.directoryOption, "-C");
  // Only the option itself is kept, with a dash put before it: neither the group it stood in
  // ("-vCd") nor its value ("d") is part of the spelling.
  EXPECT_EQ(parseArguments({"-vCd", "F"}).commandLine.directoryOption, "-C");
  // The long spelling ends before the "=", so both long forms give the same text.
  EXPECT_EQ(parseArguments({"--directory=d", "F"}).commandLine.directoryOption, "--directory");
  EXPECT_EQ(parseArguments({"--directory", "d", "F"}).commandLine.directoryOption, "--directory");
}

TEST(ArgumentsTest, EndOfOptions) {
  const Arguments a = parseArguments({"--", "-t", "--help", "-"});
  ASSERT_EQ(a.kind, Kind::Files) << a.error;
  // The first `--` is dropped, and each word after it is a file even if it looks like an option.
  EXPECT_EQ(a.commandLine.files, (std::vector<std::string>{"-t", "--help", "-"}));
  // Shows that "-t" was not also acted on as an option besides being listed as a file.
  EXPECT_EQ(a.commandLine.action, FileAction::Extract);
}

TEST(ArgumentsTest, Actions) {
  EXPECT_EQ(parseArguments({"-t", "F"}).commandLine.action, FileAction::Test);
  // Naming the same action twice, in either spelling, is no conflict; only two different actions,
  // as in `-tl`, are refused.
  EXPECT_EQ(parseArguments({"--list", "F", "-l"}).commandLine.action, FileAction::List);
}

TEST(ArgumentsTest, SalvageGoesWithExtractAndTest) {
  const Arguments a = parseArguments({"-St", "F"});
  ASSERT_EQ(a.kind, Kind::Files) << a.error;
  // Salvage is a flag beside the action, not an action of its own, so `-St` sets both and the
  // action is still a test.
  EXPECT_TRUE(a.commandLine.salvage);
  EXPECT_EQ(a.commandLine.action, FileAction::Test);
  const Arguments b = parseArguments({"F", "--salvage", "-o", "-"});
  ASSERT_EQ(b.kind, Kind::Files) << b.error;
  EXPECT_TRUE(b.commandLine.salvage);
  EXPECT_EQ(b.commandLine.action, FileAction::Extract);
  EXPECT_FALSE(parseArguments({"F"}).commandLine.salvage);
}

// One accepted spelling of the thread count. The label also becomes the end of the test's name, so
// it must be unique within the suite and hold only letters, digits and underscores.
struct ThreadsCase {
  const char* label;
  std::vector<std::string> words;
  int threads;
  // GoogleTest finds this function by argument lookup and prints the label for a failing case,
  // instead of a dump of the struct's bytes.
  friend void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.label; }
};

class ArgumentsThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ArgumentsThreadsTest, TakesTheNumber) {
  const ThreadsCase& c = GetParam();
  const Arguments a = parseArguments(c.words);
  ASSERT_EQ(a.kind, Kind::Files) << a.error;
  EXPECT_EQ(a.commandLine.threads, c.threads);
  // Checks that a number given as its own word was used up: for `F -T 3` the list must hold "F"
  // alone, not "3" as well.
  EXPECT_EQ(a.commandLine.files, std::vector<std::string>{"F"});
}

// 0 stands both for no option and for an explicit `-T0`. Numbers are decimal and judged by value,
// not length, so `-T007` is 7 and many zeros before 16384 are accepted. When the option is
// repeated, the last one counts: 1, then 7, gives 7.
INSTANTIATE_TEST_SUITE_P(
    Words, ArgumentsThreadsTest,
    ::testing::Values(ThreadsCase{"NoneGiven", {"F"}, 0}, ThreadsCase{"Joined", {"-T1", "F"}, 1},
                      ThreadsCase{"NextWord", {"F", "-T", "3"}, 3},
                      ThreadsCase{"Long", {"--threads=2", "F"}, 2},
                      ThreadsCase{"LongNextWord", {"--threads", "12", "F"}, 12},
                      ThreadsCase{"Zero", {"-T0", "F"}, 0},
                      ThreadsCase{"Grouped", {"-vT4", "F"}, 4},
                      ThreadsCase{"GroupedNextWord", {"-qT", "5", "F"}, 5},
                      ThreadsCase{"TheLastOneCounts", {"-T1", "F", "--threads=7"}, 7},
                      ThreadsCase{"LeadingZeros", {"-T007", "F"}, 7},
                      ThreadsCase{"TheLargest", {"-T16384", "F"}, 16384},
                      ThreadsCase{"TheLargestAfterZeros", {"-T00000000000016384", "F"}, 16384}),
    [](const auto& instance) { return std::string(instance.param.label); });

// `-T` takes everything after it in the word, so the value is "2v": the 2 is not used by itself
// and the `v` does not become verbose. The order `-vT4` works because the number ends the word.
TEST(ArgumentsTest, ThreadsTakeTheWholeRestOfAGroup) {
  const Arguments a = parseArguments({"-T2v", "F"});
  ASSERT_EQ(a.kind, Kind::UsageError);
  EXPECT_EQ(a.error, "option '-T' takes a whole number from 0 to 16384, not '2v'");
}

// One command line with the kind of answer and the whole error text it must give; the text is
// empty for each kind but a usage error.
struct AnswerCase {
  const char* label;
  std::vector<std::string> words;
  Kind kind;
  std::string error;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }
};

class ArgumentsAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ArgumentsAnswerTest, Answers) {
  const AnswerCase& c = GetParam();
  const Arguments a = parseArguments(c.words);
  EXPECT_EQ(a.kind, c.kind);
  // Compared for answers without an error too, so a message left behind in a successful parse
  // fails the test.
  EXPECT_EQ(a.error, c.error);
}

// The first word that decides wins: `--version --help` gives the version, and `-x --help` the
// error. Values are quoted up to 40 bytes: forty 7s appear whole, while 39 x's and a two-byte é
// make 41, so the cut falls before the é, leaving 39 and "...". For an unknown long option the
// dashes count, hence 38 a's. `-c` is reported as `--output`, whose rules it shares.
INSTANTIATE_TEST_SUITE_P(
    Words, ArgumentsAnswerTest,
    ::testing::Values(
        AnswerCase{"Help", {"--help"}, Kind::Help, ""},
        AnswerCase{"ShortHelp", {"-vh"}, Kind::Help, ""},
        AnswerCase{"HelpAfterAFile", {"F", "--help"}, Kind::Help, ""},
        AnswerCase{"Version", {"--version", "--help"}, Kind::Version, ""},
        AnswerCase{"ErrorBeforeHelp", {"-x", "--help"}, Kind::UsageError, "unknown option '-x'"},
        AnswerCase{"UnknownLong", {"--verbos", "F"}, Kind::UsageError, "unknown option '--verbos'"},
        AnswerCase{"UnknownLongWithValue",
                   {"--colour=red", "F"},
                   Kind::UsageError,
                   "unknown option '--colour'"},
        AnswerCase{"HelpTakesNoValue",
                   {"--help=me"},
                   Kind::UsageError,
                   "option '--help' takes no argument"},
        AnswerCase{"NoFile", {"-t"}, Kind::UsageError, "no FILE given"},
        AnswerCase{
            "OutputNeedsAValue", {"F", "-o"}, Kind::UsageError, "option '-o' needs an argument"},
        AnswerCase{"OutputWithTwoFiles",
                   {"-o", "x", "A", "B"},
                   Kind::UsageError,
                   "--output takes one FILE only"},
        AnswerCase{"OutputAndDirectory",
                   {"-o", "x", "-C", "d", "A"},
                   Kind::UsageError,
                   "--output and --directory cannot be used together"},
        AnswerCase{"ListWithDirectory",
                   {"-l", "-C", "d", "A"},
                   Kind::UsageError,
                   "--output and --directory do not go with --test or --list"},
        AnswerCase{"TestAndList",
                   {"-tl", "A"},
                   Kind::UsageError,
                   "--test and --list cannot be used together"},
        AnswerCase{"StandardInputTwice",
                   {"-", "A", "-"},
                   Kind::UsageError,
                   "standard input ('-') can be read only once"},
        AnswerCase{"SalvageAndList",
                   {"-S", "-l", "A"},
                   Kind::UsageError,
                   "--salvage does not go with --list"},
        AnswerCase{"SalvageTakesNoValue",
                   {"--salvage=1", "A"},
                   Kind::UsageError,
                   "option '--salvage' takes no argument"},
        AnswerCase{
            "ThreadsNeedAValue", {"F", "-T"}, Kind::UsageError, "option '-T' needs an argument"},
        AnswerCase{"ThreadsLongNeedAValue",
                   {"F", "--threads"},
                   Kind::UsageError,
                   "option '--threads' needs an argument"},
        AnswerCase{"ThreadsEmpty",
                   {"--threads=", "F"},
                   Kind::UsageError,
                   "option '--threads' takes a whole number from 0 to 16384, not ''"},
        AnswerCase{"ThreadsNegative",
                   {"-T", "-1", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '-1'"},
        AnswerCase{"ThreadsSigned",
                   {"-T+2", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '+2'"},
        AnswerCase{"ThreadsNotANumber",
                   {"--threads", "many", "F"},
                   Kind::UsageError,
                   "option '--threads' takes a whole number from 0 to 16384, not 'many'"},
        AnswerCase{"ThreadsWithASuffix",
                   {"-T4k", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '4k'"},
        AnswerCase{"ThreadsWithSpace",
                   {"--threads= 2", "F"},
                   Kind::UsageError,
                   "option '--threads' takes a whole number from 0 to 16384, not ' 2'"},
        AnswerCase{"ThreadsOneTooMany",
                   {"-T16385", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '16385'"},
        AnswerCase{"ThreadsPastAnyInteger",
                   {"-T99999999999999999999", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '99999999999999999999'"},
        AnswerCase{"ThreadsErrorBeforeHelp",
                   {"-Tx", "--help"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not 'x'"},
        AnswerCase{"ThreadsDoNotMakeAFile", {"-T2"}, Kind::UsageError, "no FILE given"},
        AnswerCase{"AnEmptyWordIsAFile", {""}, Kind::Files, ""},
        AnswerCase{"UnknownLongCloseToAKnownOne",
                   {"--thread=3", "F"},
                   Kind::UsageError,
                   "unknown option '--thread'"},
        AnswerCase{"StdoutTakesNoValue",
                   {"--stdout=x", "F"},
                   Kind::UsageError,
                   "option '--stdout' takes no argument"},
        AnswerCase{"StdoutWithTwoFiles",
                   {"-c", "A", "B"},
                   Kind::UsageError,
                   "--output takes one FILE only"},
        AnswerCase{"StdoutWithTest",
                   {"-tc", "A"},
                   Kind::UsageError,
                   "--output and --directory do not go with --test or --list"},
        // A long word is quoted as its first 40 bytes and "...".
        AnswerCase{"ThreadsOfAHundredThousandDigits",
                   {"-T" + std::string(100000, '9'), "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '" +
                       std::string(40, '9') + "...'"},
        AnswerCase{"ThreadsOfFortyCharactersWhole",
                   {"--threads=" + std::string(40, '7'), "F"},
                   Kind::UsageError,
                   "option '--threads' takes a whole number from 0 to 16384, not '" +
                       std::string(40, '7') + "'"},
        AnswerCase{"CutBeforeACharacterNotInIt",
                   {"-T" + std::string(39, 'x') + "\u00e9", "F"},
                   Kind::UsageError,
                   "option '-T' takes a whole number from 0 to 16384, not '" +
                       std::string(39, 'x') + "...'"},
        AnswerCase{"UnknownLongOfAHundredThousandBytes",
                   {"--" + std::string(100000, 'a'), "F"},
                   Kind::UsageError,
                   "unknown option '--" + std::string(38, 'a') + "...'"}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
