// The payload decoder's pair loop against the plain rule, one pair at a
// time, and the progress percentage.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/format.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "support/memory_source.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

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

TEST(DecodePairsTest, AgreesWithThePlainRuleAtEveryStopPosition) {
  std::mt19937 rng(11);
  const char kInvalid[] = {'@', 'Q', '`', 'q', ' ', '\n', 0, 26, ']', '/', 'a', 'A', '\xff'};
  for (int trial = 0; trial < 2000; ++trial) {
    size_t pairs = rng() % 80;
    std::string letters;
    for (size_t i = 0; i < pairs; ++i) letters += letterPair(static_cast<unsigned char>(rng()));
    letters += "Aa";  // room to read past the end
    if (pairs > 0 && trial % 2 == 0) {
      size_t at = rng() % (2 * pairs);
      letters[at] = kInvalid[rng() % sizeof kInvalid];
    }
    int startChecksum = static_cast<int>(rng() % 10000);
    std::string expected;
    int expectedChecksum = startChecksum;
    size_t expectedCount = plainDecode(letters, pairs, expected, expectedChecksum);

    std::vector<uint8_t> out(pairs + 16);
    int checksum = startChecksum;
    size_t count = decodePairs(reinterpret_cast<const uint8_t*>(letters.data()), pairs, out.data(),
                               checksum);
    ASSERT_EQ(count, expectedCount) << "trial " << trial;
    ASSERT_EQ(checksum, expectedChecksum) << "trial " << trial;
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(count)), expected);
  }
}

TEST(DecodePairsTest, WorkedExamples) {
  struct Case {
    std::string letters;
    std::string bytes;
    int checksum;
  };
  for (const Case& c : std::vector<Case>{{"GbGcGd", "abc", 1109},
                                         {"EiGj", "Hi", 519},
                                         {"AaPp", std::string("\0\xff", 2), 513}}) {
    std::vector<uint8_t> out(c.bytes.size());
    int checksum = 0;
    EXPECT_EQ(decodePairs(reinterpret_cast<const uint8_t*>(c.letters.data()), c.bytes.size(),
                          out.data(), checksum),
              c.bytes.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    EXPECT_EQ(checksum, c.checksum);
  }
}

TEST(DecodePayloadTest, EveryPairReadIsWrittenWhenARefillEndsTheProgram) {
  // A signal is acted on when the read-ahead is refilled; by then every pair
  // read so far must have reached the output.
  ScratchDir scratch;
  std::string encoded = "x[";
  for (int i = 0; i < 50000; ++i) encoded += "Ga";
  encoded += "/]0^";
  MemorySource source(encoded);
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  Console console(screen, display, keys);
  Failure failure(console);
  console.moveCursor(5, 1);
  int64_t pairsRead = 0;
  {
    Files files(failure);
    files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
    EncodedReader reader(source, failure);
    reader.seekMarker(qvn::kBlockOpen);
    reader.onRefill([] { throw ProgramEnd{}; });
    Payload payload;
    payload.DeclaredSize = 50000;
    EXPECT_THROW(decodePayload(reader, files, 2, payload, console, failure), ProgramEnd);
    pairsRead = (reader.ReadPosition - 3) / 2;
    files.closeAllFiles();
  }
  EXPECT_GT(pairsRead, 30000);
  EXPECT_EQ(readFile("OUT.BIN"), std::string(static_cast<size_t>(pairsRead), '`'));
}

TEST(ProgressPercentTest, Table) {
  struct Case {
    int64_t writePosition;
    int32_t declaredSize;
    double percent;
  };
  for (const Case& c : std::vector<Case>{
           {1, 100, 0},
           {46, 100, 45},
           {100, 100, 99},
           {101, 100, 100},
           {1, 3, 0},
           {4, 3, 100},
           {1, 0, 100},
           {5, 0, 100},
           // Past 21,474,836 bytes the product no longer wraps.
           {30'000'001, 60'000'000, 50},
           {2'000'000'001, 2'000'000'000, 100},
       }) {
    EXPECT_EQ(progressPercent(c.writePosition, c.declaredSize), c.percent)
        << c.writePosition << " of " << c.declaredSize;
  }
  // A negative size shows 0 (the division gives -0).
  EXPECT_EQ(progressPercent(1, -5), 0);
}

}  // namespace
