// The decoding kernels, each one this processor has: pairs against the plain
// rule one pair at a time (the quiet scan and salvage's pairs loop), where
// the scan stops, and the vector kernels against the scalar one on damaged
// block texts, near-miss fields and end-of-file bytes between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/format.h"
#include "core/kernel/select.h"
#include "support/qvn_encoder.h"

void PrintTo(const DecodeKernel* kernel, std::ostream* os) {
  *os << (kernel != nullptr ? kernel->name : "none");
}

namespace {

const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The plain rule: decode pairs until the first invalid one.
size_t plainDecode(const std::string& letters, size_t pairs, std::string& out, int& checksum) {
  size_t i = 0;
  for (; i < pairs; ++i) {
    int h = qvn::highNibble(static_cast<uint8_t>(letters[2 * i]));
    int l = qvn::lowNibble(static_cast<uint8_t>(letters[2 * i + 1]));
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) break;
    uint8_t v = static_cast<uint8_t>(16 * h + l);
    out.push_back(static_cast<char>(v));
    checksum = qvn::nextChecksum(checksum, v);
  }
  return i;
}

class KernelTest : public ::testing::TestWithParam<const DecodeKernel*> {
 protected:
  const DecodeKernel& kernel() const { return *GetParam(); }
};

TEST_P(KernelTest, PairsAgreeWithThePlainRuleAtEveryStopPosition) {
  std::mt19937 rng(11);
  const char kInvalid[] = {'@', 'Q', '`', 'q', ' ', '\n', 0, 26, ']', '/', 'a', 'A', '\xff'};
  for (int trial = 0; trial < 2000; ++trial) {
    size_t pairs = rng() % 80;
    std::string letters;
    for (size_t i = 0; i < pairs; ++i) letters += letterPair(static_cast<unsigned char>(rng()));
    if (pairs > 0 && trial % 2 == 0) {
      size_t at = rng() % (2 * pairs);
      letters[at] = kInvalid[rng() % sizeof kInvalid];
    }
    int startChecksum = static_cast<int>(rng() % 10000);
    std::string expected;
    int expectedChecksum = startChecksum;
    size_t expectedCount = plainDecode(letters, pairs, expected, expectedChecksum);

    // Exactly as much room as pairs: nothing may be written beyond it.
    std::vector<uint8_t> out(pairs);
    int checksum = startChecksum;
    const QuietScan scan = kernel().quietScan(std::span(bytesOf(letters), letters.size()), pairs,
                                              out.data(), checksum);
    const size_t count = scan.decoded;
    ASSERT_EQ(count, expectedCount) << "trial " << trial;
    ASSERT_EQ(scan.used, 2 * count) << "trial " << trial;
    ASSERT_EQ(checksum, expectedChecksum) << "trial " << trial;
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(count)), expected);
  }
}

TEST_P(KernelTest, WorkedExamples) {
  struct Case {
    std::string letters;
    std::string bytes;
    int checksum;
  };
  std::string sixteenOfEach;
  for (int b = 0; b < 256; ++b) sixteenOfEach += letterPair(static_cast<unsigned char>(b));
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  for (const Case& c : std::vector<Case>{{"GbGcGd", "abc", 1109},
                                         {"EiGj", "Hi", 519},
                                         {"AaPp", std::string("\0\xff", 2), 513},
                                         {sixteenOfEach, allBytes, runningChecksum(allBytes)}}) {
    std::vector<uint8_t> out(c.bytes.size());
    int checksum = 0;
    EXPECT_EQ(kernel()
                  .quietScan(std::span(bytesOf(c.letters), c.letters.size()), c.bytes.size(),
                             out.data(), checksum)
                  .decoded,
              c.bytes.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    EXPECT_EQ(checksum, c.checksum);
  }
}

// The pairs loop alone (salvage's), with exactly the input and room it is
// given: runs of every length around the groups of sixteen, from any
// checksum, each cut by an invalid byte anywhere or not at all.
// The best kernel is the AVX2 one where the processor has AVX2 and BMI1, as
// the system lists its flags (it lists AVX2 only where it saves the
// registers), and never elsewhere.
TEST(KernelSelectionTest, TheAvx2KernelIsChosenWhereTheProcessorHasIt) {
#if defined(__x86_64__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) flags.insert(word);
    break;
  }
  if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo lists no flags here";
  const bool hasAvx2 = flags.count("avx2") > 0 && flags.count("bmi1") > 0;
  EXPECT_EQ(std::string(bestKernel().name) == "Avx2", hasAvx2);
  EXPECT_EQ(availableKernels().size(), hasAvx2 ? 3U : 2U);
#else
  GTEST_SKIP() << "not an x86-64 build";
#endif
}

TEST_P(KernelTest, PairsLoopAgreesWithThePlainRuleAtEveryStopPosition) {
  std::mt19937 rng(13);
  const char kInvalid[] = {'@', 'Q', '`', 'q', ' ', '\n', 0, 26, ']', '/', '[', 'a', 'A', '\xff'};
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t pairs = rng() % (trial % 3 == 0 ? 300 : 50);
    std::string letters;
    for (size_t i = 0; i < pairs; ++i) letters += letterPair(static_cast<unsigned char>(rng()));
    if (pairs > 0 && trial % 2 == 0)
      letters[rng() % (2 * pairs)] = kInvalid[rng() % sizeof kInvalid];
    const int startChecksum = static_cast<int>(rng() % 10000);
    std::string expected;
    int expectedChecksum = startChecksum;
    const size_t expectedCount = plainDecode(letters, pairs, expected, expectedChecksum);

    // Exact sizes: a byte read or written past them is caught under the
    // sanitizers.
    std::vector<uint8_t> input(letters.begin(), letters.end());
    std::vector<uint8_t> out(pairs);
    int checksum = startChecksum;
    const size_t count = kernel().decodePairs(input.data(), pairs, out.data(), checksum);
    ASSERT_EQ(count, expectedCount) << "trial " << trial;
    ASSERT_EQ(checksum, expectedChecksum) << "trial " << trial;
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(count)), expected)
        << "trial " << trial;
  }
}

// Where the scan stops, and what it has taken by then.
TEST_P(KernelTest, ScanStopsBeforeWhatTheExactPassMustSee) {
  const std::string pairs36 = [] {
    std::string s;
    for (int i = 0; i < 36; ++i) s += letterPair(static_cast<unsigned char>(i * 7));
    return s;
  }();
  const std::string bytes36 = [] {
    std::string s;
    for (int i = 0; i < 36; ++i) s += static_cast<char>(i * 7);
    return s;
  }();
  const std::string sum36 = std::to_string(runningChecksum(bytes36) % 1000);
  struct Case {
    const char* label;
    std::string input;
    size_t room;
    size_t used;
    std::string decoded;
    ScanStop stop;
  };
  const std::vector<Case> cases{
      {"PairsThenBlockEndThenPairs", "GbGcGd]109^\r\n[Gb", 100, 16, "abca", ScanStop::InputUsed},
      {"ChecksumFieldWithALeadingZero", "GbGcGd]0109^[Gb", 100, 15, "abca", ScanStop::InputUsed},
      {"ChecksumMismatch", "GbGcGd]108^[Gb", 100, 6, "abc", ScanStop::ExactPass},
      {"BlankInTheField", "GbGcGd] 109^[Gb", 100, 6, "abc", ScanStop::ExactPass},
      {"NineDigitField", "GbGcGd]000000109^[Gb", 100, 20, "abca", ScanStop::InputUsed},
      {"FieldTooLong", "GbGcGd]0000000109^[Gb", 100, 6, "abc", ScanStop::ExactPass},
      // ":" follows "9": read as a digit it would make ":9" the 109 needed.
      {"ColonInTheField", "GbGcGd]:9^[Gb", 100, 6, "abc", ScanStop::ExactPass},
      {"ByteZeroBeforeTheNextBlock", std::string("GbGcGd]109^\0[Gb", 16), 100, 6, "abc",
       ScanStop::ExactPass},
      {"EndOfFileByteBeforeTheNextBlock", std::string("GbGcGd]109^\x1a[Gb"), 100, 6, "abc",
       ScanStop::ExactPass},
      {"NextBlockNotReadYet", "GbGcGd]109^\r\n", 100, 6, "abc", ScanStop::ExactPass},
      {"DataEnd", "GbGc/Gd", 100, 4, "ab", ScanStop::ExactPass},
      {"BadPair", "GbGcgd", 100, 4, "ab", ScanStop::ExactPass},
      {"RoomRunsOut", "GbGcGd]109^[", 2, 4, "ab", ScanStop::RoomFull},
      {"RoomAndInputRunOutTogether", "GbGc", 2, 4, "ab", ScanStop::RoomFull},
      {"OddByteLeft", "GbGcG", 100, 4, "ab", ScanStop::InputUsed},
      {"OddByteAlone", "G", 100, 0, "", ScanStop::ExactPass},
      {"EmptyBlocks", "]0^[]0^[Gb", 100, 10, "a", ScanStop::InputUsed},
      {"InputEndsJustAfterABlockEnd", "GbGcGd]109^[", 100, 12, "abc", ScanStop::InputUsed},
      {"InputEndsInsideABlockEnd", "GbGcGd]10", 100, 6, "abc", ScanStop::ExactPass},
      {"NoInput", "", 100, 0, "", ScanStop::ExactPass},
      {"BlockOfThirtySix", pairs36 + "]" + sum36 + "^\r\n[" + pairs36.substr(0, 4), 100,
       72 + 1 + sum36.size() + 4 + 4, bytes36 + bytes36.substr(0, 2), ScanStop::InputUsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> out(c.room);
    int checksum = 0;
    const QuietScan scan = kernel().quietScan(std::span(bytesOf(c.input), c.input.size()), c.room,
                                              out.data(), checksum);
    EXPECT_EQ(scan.used, c.used);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(scan.decoded)), c.decoded);
    EXPECT_EQ(scan.stop, c.stop);
    EXPECT_EQ(checksum, runningChecksum(c.decoded));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::ValuesIn(availableKernels()),
                         [](const auto& instance) { return std::string(instance.param->name); });

// The vector kernels against the scalar one: one table of cases, each a
// maker of inputs and what is compared, run for every vector kernel. On
// each input the scalar kernel is checked against what the case expects of
// it, where the case knows, and the vector kernel must take exactly what
// the scalar one takes.

enum class Compared {
  QuietScan,  // used, decoded bytes, stop and checksum
  PairsLoop,  // salvage's: count, decoded bytes and checksum
};

struct KernelInput {
  const std::string& text;
  // The quiet scan's room for decoded bytes, or the pairs loop's number of
  // pairs (the first ones of `text`).
  size_t room;
  int startChecksum = 0;
  // Where the scalar kernel's quiet scan must stop, where the case says.
  std::optional<size_t> used;
  std::optional<ScanStop> stop;
};

using Emit = std::function<void(const KernelInput&)>;

struct KernelComparison {
  std::string label;
  Compared compared;
  std::function<void(const Emit&)> makeInputs;
  friend void PrintTo(const KernelComparison& c, std::ostream* os) { *os << c.label; }
};

// The quiet scan's room, exactly as large as the input's (a byte written
// past it is caught under the sanitizers), kept from one input to the next
// while its size stays: freeing 64 KiB twice an input would hand the memory
// back to the system each time. Its bytes are left as they are.
struct ScanRoom {
  void fit(size_t wanted) {
    if (wanted == size && expected) return;
    expected.reset(new uint8_t[wanted]);
    got.reset(new uint8_t[wanted]);
    size = wanted;
  }
  size_t size = 0;
  std::unique_ptr<uint8_t[]> expected;
  std::unique_ptr<uint8_t[]> got;
};

// Thrown after the first input that fails, so that it is reported once.
struct InputFailed {};

void compareOn(Compared compared, const DecodeKernel* kernel, const KernelInput& in) {
  if (compared == Compared::PairsLoop) {
    // Exact sizes: a byte read or written past them is caught under the
    // sanitizers.
    const std::vector<uint8_t> input(in.text.begin(),
                                     in.text.begin() + static_cast<long>(2 * in.room));
    std::vector<uint8_t> expected(in.room);
    std::vector<uint8_t> got(in.room);
    int expectedChecksum = in.startChecksum;
    int checksum = in.startChecksum;
    const size_t plain =
        scalarKernel().decodePairs(input.data(), in.room, expected.data(), expectedChecksum);
    if (kernel != nullptr) {
      const size_t count = kernel->decodePairs(input.data(), in.room, got.data(), checksum);
      EXPECT_EQ(count, plain);
      EXPECT_EQ(checksum, expectedChecksum);
      EXPECT_TRUE(
          std::equal(got.begin(), got.begin() + static_cast<long>(count), expected.begin()));
    }
  } else {
    const std::span<const uint8_t> input(bytesOf(in.text), in.text.size());
    static ScanRoom room;
    room.fit(in.room);
    uint8_t* const expected = room.expected.get();
    int expectedChecksum = in.startChecksum;
    const QuietScan plain = scalarKernel().quietScan(input, in.room, expected, expectedChecksum);
    if (in.used) {
      EXPECT_EQ(plain.used, *in.used) << "by the scalar kernel";
    }
    if (in.stop) {
      EXPECT_EQ(plain.stop, *in.stop) << "by the scalar kernel";
    }
    if (kernel != nullptr) {
      // Every byte the scalar kernel wrote is set to another value first, so
      // that a byte the vector kernel counts but does not write shows.
      uint8_t* const got = room.got.get();
      std::transform(expected, expected + plain.decoded, got,
                     [](uint8_t b) { return static_cast<uint8_t>(~b); });
      int checksum = in.startChecksum;
      const QuietScan scan = kernel->quietScan(input, in.room, got, checksum);
      EXPECT_EQ(scan.used, plain.used);
      EXPECT_EQ(scan.decoded, plain.decoded);
      EXPECT_EQ(scan.stop, plain.stop);
      EXPECT_EQ(checksum, expectedChecksum);
      EXPECT_TRUE(std::equal(got, got + std::min(scan.decoded, plain.decoded), expected));
    }
  }
  if (::testing::Test::HasFailure()) throw InputFailed{};
}

// The blocks of fewer than `bytes` random bytes as the encoder writes them
// (checksum fields counted from 0), in blocks of fewer than `blockLength`
// bytes, from just after the first "[", with up to two bytes damaged.
std::string damagedBlocks(std::mt19937& rng, unsigned bytes, unsigned blockLength) {
  const char kDamage[] = {'@', 'Q', 'q', ' ', '\n', 0, 26, ']', '/', '[', '^', '0', '9'};
  std::string data(rng() % bytes, '\0');
  for (char& b : data) b = static_cast<char>(rng());
  std::string text = encodeQvn(data, {.blockLength = rng() % blockLength});
  text = text.substr(text.find('[') + 1);
  for (unsigned damages = rng() % 3; damages > 0; --damages) {
    text[rng() % text.size()] = kDamage[rng() % sizeof kDamage];
  }
  return text;
}

// Some fields get leading zeros and some gaps a few more bytes, the way a
// file that was edited by hand may read.
std::string withChangedFieldsAndGaps(const std::string& text, std::mt19937& rng) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == ']' && rng() % 16 == 0) out += std::string(rng() % 7, '0');
    if (text[i] == '^' && rng() % 16 == 0) out += std::string(rng() % 20, ' ');
  }
  return out;
}

// Block texts damaged at random, with room for all or for a few hundred
// bytes.
void damagedBlockInputs(const Emit& emit) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string text = damagedBlocks(rng, 2000, 60);
    const size_t room = rng() % 4 == 0 ? rng() % 500 : 64 * 1024;
    emit({text, room});
  }
}

// The pairs loops on block texts damaged at random: each stops where the
// scalar one stops (a "]", a damaged letter, the end of what it is given)
// with the same bytes and checksum.
void damagedPairsInputs(const Emit& emit) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 1000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string text = damagedBlocks(rng, 600, 80);
    const size_t pairs = std::min<size_t>(text.size() / 2, rng() % 300);
    const int startChecksum = static_cast<int>(rng() % 10000);
    emit({text, pairs, startChecksum});
  }
}

// Files are written with one layout throughout, and the vector code takes
// runs of blocks like the one before at once: for each layout, damaged at
// random, with fields and gaps that change now and then.
struct Layout {
  const char* label;
  size_t blockLength;  // 0: one long block
  std::string between;
};

const Layout kLayouts[] = {
    {"OneLongBlock", 0, "\r\n"},
    {"EmptyBlocks", 0, ""},
    {"Blocks1", 1, "\r\n"},
    {"Blocks2NoGap", 2, ""},
    {"Blocks3", 3, "\n"},
    {"Blocks4", 4, "\r\n"},
    {"Blocks5", 5, "\r\n"},
    {"Blocks8", 8, "\r\n"},
    {"Blocks8Gap7", 8, " junk\r\n"},
    {"Blocks8Gap8", 8, "12345678"},
    {"Blocks15Gap15", 15, "fifteen bytes.\n"},
    {"Blocks16Gap16", 16, "sixteen bytes..\n"},
    {"Blocks17Gap17", 17, "seventeen bytes.\n"},
    {"Blocks32", 32, "\r\n"},
    {"Blocks36", 36, "\r\n"},
    {"Blocks36TextLines", 36, "\r\nA line of ordinary text between two blocks of the file.\r\n"},
    {"Blocks59", 59, "/"},
};

void layoutInputs(const Layout& layout, const Emit& emit) {
  std::mt19937 rng(29);
  const char kDamage[] = {'@', 'Q', 'q', ' ', '\n', 0, 26, ']', '/', '[', '^', '0', '9', 'A', 'a'};
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    std::string data(rng() % 3000, '\0');
    for (char& b : data) b = static_cast<char>(rng());
    std::string text =
        encodeQvn(data, {.blockLength = layout.blockLength, .betweenBlocks = layout.between});
    text = text.substr(text.find('[') + 1);
    if (trial % 2 == 1) text = withChangedFieldsAndGaps(text, rng);
    for (unsigned damages = rng() % 3; damages > 0; --damages) {
      text[rng() % text.size()] = kDamage[rng() % sizeof kDamage];
    }
    // Any length, so that the input may end anywhere in a block.
    text.resize(text.size() - rng() % std::min<size_t>(text.size(), 100));
    const size_t room = rng() % 4 == 0 ? rng() % 3000 : 64 * 1024;
    emit({text, room});
  }
}

// Short blocks (up to fifteen pairs) are taken many at a time, their fields
// compared as the encoder writes them ("]", the digits without leading
// zeros, "^"); any other block end is parsed as before. One block end in a
// run of like blocks is changed, for fields of one, two and three digits:
// the scan takes exactly what the plain code takes, which is all of the
// input when the change leaves an ordinary block end, and up to the changed
// block's "]" (or its first pair) when it does not.
struct BlockEndChange {
  const char* label;
  // Changes the text at the "]" at `close`, whose field has `digits`
  // digits; returns where the scan must stop, or npos for nowhere.
  size_t (*change)(std::string& text, size_t close, size_t digits, size_t pairs);
};

constexpr size_t kAll = std::string::npos;

const BlockEndChange kBlockEndChanges[] = {
    {"Unchanged", [](std::string&, size_t, size_t, size_t) { return kAll; }},
    {"LeadingZero",
     [](std::string& t, size_t q, size_t, size_t) {
       t.insert(q + 1, "0");
       return kAll;
     }},
    {"NineDigits",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.insert(q + 1, 9 - d, '0');
       return kAll;
     }},
    {"TenDigits",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.insert(q + 1, 10 - d, '0');
       return q;
     }},
    {"OneMoreDigitInFront",
     [](std::string& t, size_t q, size_t, size_t) {
       t.insert(q + 1, "1");
       return q;
     }},
    {"OneMoreDigitAtTheEnd",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.insert(q + 1 + d, "1");
       return q;
     }},
    {"FirstDigitWrong",
     [](std::string& t, size_t q, size_t, size_t) {
       t[q + 1] = t[q + 1] == '9' ? '1' : static_cast<char>(t[q + 1] + 1);
       return q;
     }},
    {"LastDigitWrong",
     [](std::string& t, size_t q, size_t d, size_t) {
       t[q + d] = t[q + d] == '9' ? '0' : static_cast<char>(t[q + d] + 1);
       return q;
     }},
    {"BlankBeforeTheDigits",
     [](std::string& t, size_t q, size_t, size_t) {
       t.insert(q + 1, " ");
       return q;
     }},
    {"NoDigits",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.erase(q + 1, d);
       return q;
     }},
    {"CaretMissing",
     [](std::string& t, size_t q, size_t d, size_t) {
       t[q + 1 + d] = '[';
       return q;
     }},
    {"FieldCutByTheInputEnd",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.resize(q + d);
       return q;
     }},
    {"InputEndsAfterTheCaret",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.resize(q + d + 2);
       return q;
     }},
    {"LongerGap",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.insert(q + d + 2, " more text ]^/");
       return kAll;
     }},
    {"GapLongerThanManyBlocks",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.insert(q + d + 2, std::string(3000, '-'));
       return kAll;
     }},
    {"NoGap",
     [](std::string& t, size_t q, size_t d, size_t) {
       t.erase(q + d + 2, 2);
       return kAll;
     }},
    {"EndOfFileByteInTheGap",
     [](std::string& t, size_t q, size_t d, size_t) {
       t[q + d + 2] = '\x1a';
       return q;
     }},
    {"ByteZeroInTheGap",
     [](std::string& t, size_t q, size_t d, size_t) {
       t[q + d + 3] = '\0';
       return q;
     }},
    {"OneMorePair",
     [](std::string& t, size_t q, size_t, size_t) {
       t.insert(q, "Aa");
       return q + 2;
     }},
    {"InvalidFirstPair",
     [](std::string& t, size_t q, size_t, size_t n) {
       if (n == 0) return kAll;
       t[q - 2 * n] = 'Q';
       return q - 2 * n;
     }},
    {"InvalidLastLetter",
     [](std::string& t, size_t q, size_t, size_t n) {
       if (n == 0) return kAll;
       t[q - 1] = 'q';
       return q - 2;
     }},
    {"DataEnd",
     [](std::string& t, size_t q, size_t, size_t) {
       t.insert(q, "/");
       return q;
     }},
};

void blockEndInputs(const BlockEndChange& change, const Emit& emit) {
  // Short blocks, and long ones: taken whole with one group of sixteen
  // (16, 17), two (31, 32), three (33, 36, 47, 48) and more, up to the
  // longest (256) and beyond.
  for (const size_t pairs :
       {0, 1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 31, 32, 33, 36, 47, 48, 64, 100, 255, 256, 257}) {
    for (const size_t digits : {1, 2, 3}) {
      if (pairs == 0 && digits > 1) continue;  // the checksum stays 0
      SCOPED_TRACE(testing::Message() << pairs << " pairs, a field of " << digits << " digits");
      // Blocks of `pairs` random bytes on CRLF lines; the first, from block
      // 20 on, whose field has `digits` digits is changed, and 40 blocks
      // follow it. The text ends just after a "[".
      std::mt19937 rng(static_cast<unsigned>(31 + pairs));
      std::string text;
      int checksum = 0;
      size_t close = kAll;
      for (size_t block = 0; close == kAll || block < 40; ++block) {
        for (size_t i = 0; i < pairs; ++i) {
          const auto b = static_cast<unsigned char>(rng());
          text += letterPair(b);
          checksum = qvn::nextChecksum(checksum, b);
        }
        const std::string field = std::to_string(checksum % 1000);
        if (close == kAll && block >= 20 && field.size() == digits) {
          close = text.size();
          block = 0;
        }
        text += "]" + field + "^\r\n[";
        ASSERT_LT(text.size(), 1000000u) << "no such field";
      }
      const size_t stop = change.change(text, close, digits, pairs);
      // Room for all, and room that ends just after the first pair of block
      // 25, after its first group, and in its middle.
      const size_t roomForAll = std::max<size_t>(64 * 1024, text.size());
      for (const size_t room :
           {roomForAll, 25 * pairs + 1, 25 * pairs + 16, 25 * pairs + pairs / 2}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        KernelInput input{text, room};
        if (room == roomForAll) input.used = stop == kAll ? text.size() : stop;
        emit(input);
      }
    }
  }
}

// Long blocks are decoded whole, their groups of sixteen pairs checked
// together: an invalid letter in any group of a block in a run of like
// blocks, at the first or the last pair of the group, high or low, stops
// every kernel at that pair, as the plain code stops. The damaged block's
// field takes every value in turn, so that one of them matches whatever
// checksum a kernel makes of the invalid pair: only the letter check can
// stop the scan there.
void longBlockInputs(size_t pairs, const Emit& emit) {
  std::mt19937 rng(static_cast<unsigned>(37 + pairs));
  // Five blocks, then the pairs of the one to be damaged, then its field,
  // "^", a line break, and three more blocks (enough that the damaged one
  // is not near the end of the input, where blocks are taken otherwise).
  std::string before;
  std::string damaged;
  std::string after = "^\r\n[";
  int checksum = 0;
  for (size_t block = 0; block < 9; ++block) {
    std::string& text = block < 5 ? before : block == 5 ? damaged : after;
    for (size_t i = 0; i < pairs; ++i) {
      const auto b = static_cast<unsigned char>(rng());
      text += letterPair(b);
      checksum = qvn::nextChecksum(checksum, b);
    }
    if (block != 5) text += "]" + std::to_string(checksum % 1000) + "^\r\n[";
  }
  const char kInvalidHigh[] = {'Q', '@', 'a', '\xc1', ']', 0};
  const char kInvalidLow[] = {'q', '`', 'A', '\xe1', '^', 26};
  int variant = 0;
  for (size_t group = 0; 16 * group < pairs; ++group) {
    for (const size_t pair : {16 * group, std::min(16 * group + 15, pairs - 1)}) {
      for (const size_t letter : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "pair " << pair << ", letter " << letter);
        std::string pairsText = damaged;
        pairsText[2 * pair + letter] =
            letter == 0 ? kInvalidHigh[variant % 6] : kInvalidLow[variant % 6];
        ++variant;
        const size_t at = before.size() + 2 * pair;
        for (int field = 0; field < 1000; ++field) {
          SCOPED_TRACE(testing::Message() << "field " << field);
          const std::string text = before + pairsText + "]" + std::to_string(field) + after;
          emit({text, 64 * 1024, 0, at, ScanStop::ExactPass});
        }
      }
    }
  }
}

// A run of like blocks of `pairs` random bytes each on CRLF lines, from
// the checksum 0; `field` gives the text of each block's field from its
// number and the running checksum, `gap` the bytes after its "^". Returns
// the text, which ends just after a "[", and sets `closes` to where each
// "]" stands.
std::string runOfBlocks(const std::vector<uint8_t>& bytes, size_t pairs,
                        const std::function<std::string(size_t block, int checksum)>& field,
                        const std::function<std::string(size_t block)>& gap,
                        std::vector<size_t>& closes) {
  std::string text;
  int checksum = 0;
  closes.clear();
  for (size_t block = 0; block * pairs < bytes.size(); ++block) {
    for (size_t i = block * pairs; i < (block + 1) * pairs; ++i) {
      text += letterPair(bytes[i]);
      checksum = qvn::nextChecksum(checksum, bytes[i]);
    }
    closes.push_back(text.size());
    text += "]" + field(block, checksum) + "^" + gap(block) + "[";
  }
  return text;
}

// Room for all of `text`.
size_t roomForAll(const std::string& text) { return std::max<size_t>(64 * 1024, text.size()); }

// The fields of short blocks are compared as text with the one the encoder
// writes for the running checksum, through a table of the thousand: for
// every value, a field that misses it by one digit (dropped at either end,
// or added at either end) stops every kernel at that block's "]", as it
// stops the scalar one, and the field as written is taken.
void nearMissFieldInputs(size_t pairs, const Emit& emit) {
  constexpr size_t kBlocks = 40;
  constexpr size_t kMissed = 24;  // the block whose field misses
  std::mt19937 rng(static_cast<unsigned>(41 + pairs));
  std::vector<uint8_t> bytes(kBlocks * pairs);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  // The checksum before the last three bytes of the missed block; those
  // three are chosen so that the block's checksum is the value r: three
  // steps take c to 8c + 1792 - (4 v1 + 2 v2 + v3) mod 10000.
  const size_t last = (kMissed + 1) * pairs;
  int before = 0;
  for (size_t i = 0; i + 3 < last; ++i) before = qvn::nextChecksum(before, bytes[i]);
  const struct {
    const char* label;
    std::string (*miss)(const std::string& field);
  } kMisses[] = {
      {"AsWritten", [](const std::string& f) { return f; }},
      {"FirstDigitDropped", [](const std::string& f) { return f.substr(1); }},
      {"LastDigitDropped", [](const std::string& f) { return f.substr(0, f.size() - 1); }},
      {"DigitAddedInFront", [](const std::string& f) { return "1" + f; }},
      {"DigitAddedAtTheEnd", [](const std::string& f) { return f + "1"; }},
  };
  for (int r = 0; r < 1000; ++r) {
    const int x = ((8 * before + 1792 - r) % 1000 + 1000) % 1000;
    bytes[last - 3] = static_cast<uint8_t>(x / 4);
    bytes[last - 2] = static_cast<uint8_t>(x % 4 / 2);
    bytes[last - 1] = static_cast<uint8_t>(x % 2);
    for (const auto& miss : kMisses) {
      SCOPED_TRACE(testing::Message() << "field " << r << ", " << miss.label);
      std::vector<size_t> closes;
      const std::string text = runOfBlocks(
          bytes, pairs,
          [&](size_t block, int checksum) {
            const std::string field = std::to_string(checksum % 1000);
            if (block != kMissed) return field;
            EXPECT_EQ(checksum % 1000, r);
            return miss.miss(field);
          },
          [](size_t) { return std::string("\r\n"); }, closes);
      const bool missed = miss.miss != kMisses[0].miss;
      emit({text, roomForAll(text), 0, missed ? closes[kMissed] : text.size()});
    }
  }
}

// The bytes between blocks are searched for the next "[" sixteen at a
// time, and the last ones of the input, fewer than sixteen, one at a time:
// a 26 or a 0 at any place in a long gap unlike the others (40 to 72
// bytes), the input ending at the "[" after it, ends the file there for
// every kernel, as it does for the scalar one.
void endOfFileInGapInputs(size_t pairs, const Emit& emit) {
  constexpr size_t kBlocks = 12;
  std::mt19937 rng(static_cast<unsigned>(43 + pairs));
  std::vector<uint8_t> bytes(kBlocks * pairs);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  for (size_t gap = 40; gap <= 72; ++gap) {
    for (size_t at = 0; at < gap; ++at) {
      for (const char end : {'\x1a', '\0'}) {
        SCOPED_TRACE(testing::Message() << "gap " << gap << ", byte " << int{end} << " at " << at);
        std::vector<size_t> closes;
        const std::string text = runOfBlocks(
            bytes, pairs, [](size_t, int checksum) { return std::to_string(checksum % 1000); },
            [&](size_t block) {
              if (block + 1 < kBlocks) return std::string("\r\n");
              std::string longGap(gap, '-');
              longGap[at] = end;
              return longGap;
            },
            closes);
        emit({text, roomForAll(text), 0, closes.back(), ScanStop::ExactPass});
      }
    }
  }
}

// Low letters moved up by 16 ("d" to "t") keep their low four bits,
// so a check that looks at too few bits decodes them as valid letters. In
// each case below the damaged block's field (and every field after it) is
// the one the moved letters would give if they were read that way: only the
// letter check can stop the scan at the first of them, as the plain rule
// stops it.
struct MovedLettersCase {
  const char* label;
  size_t pairs;               // in every block
  std::vector<size_t> lowOf;  // pairs of the damaged block whose low letter is moved
};

const MovedLettersCase kMovedLetters[] = {
    // One-pair blocks, many at a time: "Ad" (3) written "At", read as 19.
    {"OnePairBlocks", 1, {0}},
    // Eight-pair blocks: six low letters moved, weights 64+32+16+8+4+1 =
    // 125 of 2^(7-i); taking 16 more from each value takes 16 * 125 =
    // 2000 from the checksum, nothing mod 1000.
    {"EightPairBlocksWhoseChangesCancel", 8, {1, 2, 3, 4, 5, 7}},
};

void movedLettersInputs(const MovedLettersCase& c, const Emit& emit) {
  constexpr size_t kBlocks = 40;
  constexpr size_t kDamaged = 24;
  std::mt19937 rng(47);
  std::vector<uint8_t> bytes(kBlocks * c.pairs);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() & 0xEF);  // even high letters
  for (size_t i : c.lowOf)
    bytes[kDamaged * c.pairs + i] = static_cast<uint8_t>(bytes[kDamaged * c.pairs + i] | 0x10);
  std::vector<size_t> closes;
  std::string text = runOfBlocks(
      bytes, c.pairs, [](size_t, int checksum) { return std::to_string(checksum % 1000); },
      [](size_t) { return std::string("\r\n"); }, closes);
  // Each such byte, v + 16, written as the letters of v with the low one
  // moved up by 16: read with its fifth bit unchecked, that is v + 16.
  const size_t blockStart = closes[kDamaged] - 2 * c.pairs;
  for (size_t i : c.lowOf) {
    const uint8_t v = static_cast<uint8_t>(bytes[kDamaged * c.pairs + i] - 0x10);
    text[blockStart + 2 * i] = static_cast<char>('A' + (v >> 4));
    text[blockStart + 2 * i + 1] = static_cast<char>('a' + (v & 0xF) + 16);
  }
  const size_t firstMoved = blockStart + 2 * c.lowOf.front();
  emit({text, text.size(), 0, firstMoved, ScanStop::ExactPass});
}

// Blocks longer than the longest taken whole (256 pairs) are taken sixteen
// pairs at a time, the last group cut short: a wrong field in one of them,
// whatever its value, stops every kernel at that block's "]".
void wrongFieldInALongBlockInputs(const Emit& emit) {
  constexpr size_t kPairs = 300;
  constexpr size_t kWrong = 5;
  std::mt19937 rng(53);
  std::vector<uint8_t> bytes(9 * kPairs);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<size_t> closes;
  const std::string clean = runOfBlocks(
      bytes, kPairs, [](size_t, int checksum) { return std::to_string(checksum % 1000); },
      [](size_t) { return std::string("\r\n"); }, closes);
  const size_t caret = clean.find('^', closes[kWrong]);
  const int right = std::stoi(clean.substr(closes[kWrong] + 1, caret - closes[kWrong] - 1));
  for (int field = 0; field < 1000; ++field) {
    if (field == right) continue;
    SCOPED_TRACE(testing::Message() << "field " << field);
    const std::string text =
        clean.substr(0, closes[kWrong] + 1) + std::to_string(field) + clean.substr(caret);
    emit({text, bytes.size(), 0, closes[kWrong], ScanStop::ExactPass});
  }
}

std::vector<KernelComparison> kernelComparisons() {
  std::vector<KernelComparison> table{
      {"DamagedBlocks", Compared::QuietScan, damagedBlockInputs},
      {"DamagedBlocksPairsLoop", Compared::PairsLoop, damagedPairsInputs},
      {"WrongFieldInABlockOfThreeHundredPairs", Compared::QuietScan, wrongFieldInALongBlockInputs},
  };
  for (const Layout& layout : kLayouts) {
    table.push_back({std::string("Layout") + layout.label, Compared::QuietScan,
                     [&layout](const Emit& emit) { layoutInputs(layout, emit); }});
  }
  for (const BlockEndChange& change : kBlockEndChanges) {
    table.push_back({std::string("BlockEnd") + change.label, Compared::QuietScan,
                     [&change](const Emit& emit) { blockEndInputs(change, emit); }});
  }
  for (const size_t pairs : {16, 17, 31, 32, 33, 36, 47, 48, 64, 100, 255, 256, 257}) {
    table.push_back({"LongBlock" + std::to_string(pairs) + "Pairs", Compared::QuietScan,
                     [pairs](const Emit& emit) { longBlockInputs(pairs, emit); }});
  }
  for (const size_t pairs : {1, 3, 12}) {
    table.push_back({"NearMissField" + std::to_string(pairs) + "Pairs", Compared::QuietScan,
                     [pairs](const Emit& emit) { nearMissFieldInputs(pairs, emit); }});
  }
  for (const size_t pairs : {1, 8, 36}) {
    table.push_back({"EndOfFileInGap" + std::to_string(pairs) + "Pairs", Compared::QuietScan,
                     [pairs](const Emit& emit) { endOfFileInGapInputs(pairs, emit); }});
  }
  for (const MovedLettersCase& c : kMovedLetters) {
    table.push_back({std::string("LettersMovedUpBySixteen") + c.label, Compared::QuietScan,
                     [&c](const Emit& emit) { movedLettersInputs(c, emit); }});
  }
  return table;
}

// The kernels other than the scalar one; none (a null kernel) on a
// processor that has no vector kernel.
std::vector<const DecodeKernel*> vectorKernels() {
  std::vector<const DecodeKernel*> kernels(availableKernels().begin() + 1,
                                           availableKernels().end());
  if (kernels.empty()) kernels.push_back(nullptr);
  return kernels;
}

class VectorKernelTest
    : public ::testing::TestWithParam<std::tuple<const DecodeKernel*, KernelComparison>> {};

TEST_P(VectorKernelTest, TakesWhatTheScalarKernelTakes) {
  // Not a structured binding: clang 14 cannot capture one in a lambda.
  const DecodeKernel* kernel = std::get<0>(GetParam());
  const KernelComparison& comparison = std::get<1>(GetParam());
  try {
    comparison.makeInputs(
        [&](const KernelInput& input) { compareOn(comparison.compared, kernel, input); });
  } catch (const InputFailed&) {
  }
  if (kernel == nullptr) {
    GTEST_SKIP() << "no vector kernel on this processor: only the scalar kernel was checked";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorKernelTest,
                         ::testing::Combine(::testing::ValuesIn(vectorKernels()),
                                            ::testing::ValuesIn(kernelComparisons())),
                         [](const auto& instance) {
                           const DecodeKernel* kernel = std::get<0>(instance.param);
                           return std::string(kernel != nullptr ? kernel->name : "none") + "_" +
                                  std::get<1>(instance.param).label;
                         });

}  // namespace
