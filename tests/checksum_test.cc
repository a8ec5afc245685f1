// The running checksum's algebra (core/kernel/checksum.h) against the rule
// written out here byte by byte: one step, the powers of two that many
// steps multiply by, and runs of bytes taken whole.
#include "core/kernel/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The rule itself: for each byte v the checksum becomes (2c - v + 256) mod
// 10000.
int byteByByte(int c, const std::vector<uint8_t>& bytes) {
  for (uint8_t v : bytes) c = (2 * c - v + 256) % 10000;
  return c;
}

// 2^n mod 10000 by squaring, for any n.
int twoToThe(uint64_t n) {
  uint64_t result = 1;
  uint64_t square = 2;
  for (; n > 0; n >>= 1) {
    if (n & 1) result = result * square % 10000;
    square = square * square % 10000;
  }
  return static_cast<int>(result);
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
  return bytes;
}

TEST(Checksum, OneStepIsTheRuleForEveryValueAndByte) {
  for (int c = 0; c < 10000; ++c) {
    for (int v = 0; v < 256; ++v) {
      const auto b = static_cast<uint8_t>(v);
      ASSERT_EQ(qvn::nextChecksum(c, b), byteByByte(c, {b})) << "c " << c << ", v " << v;
    }
  }
  // The format's own examples: abc runs 159, 476, 1109; 0 and 255 end at 513.
  EXPECT_EQ(qvn::nextChecksum(qvn::nextChecksum(qvn::nextChecksum(0, 97), 98), 99), 1109);
  EXPECT_EQ(qvn::nextChecksum(qvn::nextChecksum(0, 0), 255) % qvn::kChecksumFieldModulus, 513);
}

TEST(Checksum, PowersOfTwoAcrossSeveralPeriodsAndFarBeyond) {
  // 2^n by doubling, n from 0 through four periods of 500 and the first
  // values before the period starts.
  int doubled = 1;
  for (uint64_t n = 0; n < 2100; ++n) {
    ASSERT_EQ(qvn::powerOfTwo(n), doubled) << "n " << n;
    doubled = 2 * doubled % 10000;
  }
  for (uint64_t n : {uint64_t{1} << 31, uint64_t{1} << 32, uint64_t{1} << 40,
                     uint64_t{999'999'999'999}, ~uint64_t{0}}) {
    EXPECT_EQ(qvn::powerOfTwo(n), twoToThe(n)) << "n " << n;
  }
  // The kernels' constants are the same powers.
  EXPECT_EQ(qvn::kernel::kSixteenSteps, static_cast<uint64_t>(twoToThe(16)));
  EXPECT_EQ(qvn::kernel::kFold31, static_cast<uint64_t>(twoToThe(31)));
  EXPECT_EQ(qvn::kernel::kFold32, static_cast<uint64_t>(twoToThe(32)));
}

TEST(Checksum, ARunTakenWholeIsItsBytesOneByOne) {
  std::mt19937 rng(30);
  std::uniform_int_distribution<int> start(0, 9999);
  for (size_t length : {0, 1, 3, 4, 5, 15, 16, 36, 499, 500, 503, 504, 505, 1000, 1234, 2500}) {
    const std::vector<uint8_t> bytes = randomBytes(rng, length);
    qvn::ChecksumRun run;
    for (uint8_t v : bytes) run.take(v);
    ASSERT_EQ(run.count, static_cast<int64_t>(length));
    for (int i = 0; i < 20; ++i) {
      const int c = start(rng);
      ASSERT_EQ(run.apply(c), byteByByte(c, bytes)) << "length " << length << ", from " << c;
    }
  }
}

TEST(Checksum, RunsComposeAsTheirBytesInOrder) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<size_t> length(0, 1200);
  std::uniform_int_distribution<int> start(0, 9999);
  for (int i = 0; i < 200; ++i) {
    const std::vector<uint8_t> first = randomBytes(rng, length(rng));
    const std::vector<uint8_t> second = randomBytes(rng, length(rng));
    qvn::ChecksumRun a;
    qvn::ChecksumRun b;
    for (uint8_t v : first) a.take(v);
    for (uint8_t v : second) b.take(v);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const int c = start(rng);
    ASSERT_EQ(b.apply(a.apply(c)), byteByByte(c, both))
        << "lengths " << first.size() << ", " << second.size();
  }
}

// As the decoder rebases a chunk that the workers decoded from the field
// (the checksum mod 1000) onto the true checksum.
TEST(Checksum, ARunKnownByOneStartAndEndGivesEveryOther) {
  std::mt19937 rng(32);
  std::uniform_int_distribution<size_t> length(0, 3000);
  std::uniform_int_distribution<int> start(0, 9999);
  for (int i = 0; i < 300; ++i) {
    const std::vector<uint8_t> bytes = randomBytes(rng, length(rng));
    const int from = start(rng);
    const qvn::ChecksumRun run =
        qvn::ChecksumRun::taking(from, byteByByte(from, bytes), static_cast<int64_t>(bytes.size()));
    ASSERT_GE(run.add, 0);
    ASSERT_LT(run.add, 10000);
    const int c = i % 2 == 0 ? from % 1000 + 1000 * (i % 10) : start(rng);
    ASSERT_EQ(run.apply(c), byteByByte(c, bytes))
        << "length " << bytes.size() << ", from " << from << ", then " << c;
  }
}

}  // namespace
