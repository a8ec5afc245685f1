// Salvage (--salvage, -S) through the real program: encoded files made by
// the tests' encoder and then damaged on purpose, each with the decoded file
// and the report on standard error expected from what the damage was; an
// undamaged file gives what a normal run gives; and ten damaged blocks in a
// large file, and in one of 100 MB.
#include "core/salvage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/kernel/select.h"
#include "core/reader.h"
#include "files/files.h"
#include "support/binary_runner.h"
#include "support/file_fixtures.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

// Ten blocks of 36 make a payload of 360 bytes, and the numbers written out in the cases below
// come from that. Block k, counted from 0, holds decoded bytes 36k + 1 to 36k + 36, so block 3 is
// 109-144. Changing either constant means working out those numbers again.
constexpr size_t kBlock = 36;
constexpr size_t kBlocks = 10;

// Where the encoder put each block of an encoded text: 0-based positions of
// its "[" and of the "^" that ends its field.
struct Layout {
  // Both vectors have the same length. When the data end has a block of its own, "[/]", that block
  // is found as well, so open[10] exists beside the ten data blocks 0 to 9.
  std::vector<size_t> open, caret;
  explicit Layout(const std::string& encoded) {
    // Letters of the encoded pairs lie in A to P and a to p, so a "[" in a clean text is always a
    // block's start. The layout must therefore be taken before the text is damaged.
    for (size_t at = encoded.find('['); at != std::string::npos; at = encoded.find('[', at + 1)) {
      open.push_back(at);
      caret.push_back(encoded.find('^', at));
    }
  }
  // 1-based, as the report counts.
  int64_t first(size_t k) const { return static_cast<int64_t>(open[k]) + 1; }
  // The "^" is the last byte of a block that the report counts. The line end after it belongs to
  // no block, which is why a checksum error stands at last(k) + 1.
  int64_t last(size_t k) const { return static_cast<int64_t>(caret[k]) + 1; }
  // The 0-based position of the high letter of pair `i` of block `k`.
  size_t pair(size_t k, size_t i) const { return open[k] + 1 + 2 * i; }
};

// One line of the report on standard error. Encoded positions and decoded positions both count
// from 1 and include both ends; the decoded part is passed as text, because a region can also hold
// no decoded bytes at all.
std::string region(int64_t a, int64_t b, const std::string& decoded, const std::string& reason) {
  return "qvncodes: DATA.QVN: damaged: encoded bytes " + std::to_string(a) + "-" +
         std::to_string(b) + ", decoded bytes " + decoded + ": " + reason + "\n";
}
std::string range(int64_t x, int64_t y) { return std::to_string(x) + "-" + std::to_string(y); }
// Block 3 gives "109-144" and block 9 "325-360".
std::string blockRange(size_t k) {
  return range(static_cast<int64_t>(k * kBlock) + 1, static_cast<int64_t>((k + 1) * kBlock));
}
// The closing line of the report, written for undamaged files too. "Damaged" counts all bytes of a
// damaged block, even those that are right, since nothing shows which of them is wrong.
std::string summary(int64_t decoded, int64_t damaged, int64_t missing,
                    const std::string& more = "") {
  return "qvncodes: DATA.QVN: salvaged: " + std::to_string(decoded) + " bytes decoded, " +
         std::to_string(damaged) + " of them in damaged blocks, " + std::to_string(missing) +
         " declared bytes missing" + more + "\n";
}
// The mismatch is found once the whole field has been read, so the offset expected is that of the
// byte after the "^".
std::string checksumAt(int64_t offset) {
  return "Checksum error at file offset " + std::to_string(offset);
}
// For a bad pair the cases pass pair(k, i) + 3: one to count from 1, and two to step over both
// letters, so the offset is that of the byte after the pair.
std::string errorAt(int64_t offset) {
  return "Error in input file at offset " + std::to_string(offset);
}

// Another valid high letter in place of `letter`.
char otherHigh(char letter) { return letter == 'A' ? 'B' : static_cast<char>(letter - 1); }

// A status of 1 is the default, because nearly all cases have damage to report. A case that is no
// damage has to give 0 itself.
struct Expected {
  std::string decoded;
  std::string report;
  int status = 1;
};

// A case is a function that damages the clean text and another that works out the expected result.
// Both get the layout of the clean text, so a case that inserts or removes bytes has to correct
// the positions after that place itself.
struct DamageCase {
  const char* label;
  std::function<std::string(std::string, const Layout&)> damage;
  // From the original payload and the layout of its clean encoding.
  std::function<Expected(const std::string&, const Layout&, const std::string& damaged)> expect;
  // Blocks of the clean file whose bytes may differ; empty when the damage
  // changes the number of blocks.
  std::vector<size_t> damagedBlocks;
  // Cleared where the decoded file has another length or its blocks have moved, since a comparison
  // with the payload place by place would then mean nothing.
  bool countIntact = true;
  // With this set, the "/" that ends the data stands inside block 9 instead of in an empty block
  // after it.
  bool endInLastBlock = false;
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }
};

const std::string& payload() {
  // The seed is fixed and the bytes are made once, so the encoded text and the expected results
  // come from the same payload.
  static const std::string bytes = randomBytes(kBlock * kBlocks, 19);
  return bytes;
}

std::string encoded(bool endInLastBlock) {
  // The stored name DATA.BIN is where the runs below write, as they name no output of their own.
  return encodeQvn(payload(),
                   {.name = "DATA.BIN", .blockLength = kBlock, .endInLastBlock = endInLastBlock});
}

// The value the pair at `at` of `text` stands for.
char pairValue(const std::string& text, size_t at) {
  // The high letter counts sixteens from "A" and the low one units from "a": "Bc" is 16 + 2 = 18
  // and "Pp" is 255. It is meant for valid letters, so cases with an invalid one write the
  // expected 0 themselves.
  return static_cast<char>(16 * (text[at] - 'A') + (text[at + 1] - 'a'));
}

class SalvageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(SalvageTest, KeepsEveryGoodByteInPlaceAndSaysWhatWasLost) {
  const DamageCase& c = GetParam();
  const std::string clean = encoded(c.endInLastBlock);
  const Layout layout(clean);
  const std::string damaged = c.damage(clean, layout);
  // Damage that changed nothing would make the rest of the test prove nothing.
  ASSERT_NE(damaged, clean);
  const Expected expected = c.expect(payload(), layout, damaged);
  writeFile("DATA.QVN", damaged);

  const BinaryRun run = runBinary({.arguments = {"-S", "DATA.QVN"}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.errors, expected.report);
  // Decoded bytes go to the file and the report to standard error, so standard output must stay
  // empty.
  EXPECT_EQ(run.output, "");
  const std::string decoded = readFile("DATA.BIN");
  EXPECT_EQ(decoded, expected.decoded);
  if (c.countIntact) {
    // A second check that does not use the case's own expected bytes: outside the blocks listed as
    // damaged, the file has to equal the payload place by place. A mistake in an expectation that
    // hides a shifted or lost byte is caught here.
    ASSERT_EQ(decoded.size(), payload().size());
    for (size_t at = 0; at < decoded.size(); ++at) {
      const size_t k = at / kBlock;
      if (std::find(c.damagedBlocks.begin(), c.damagedBlocks.end(), k) != c.damagedBlocks.end())
        continue;
      ASSERT_EQ(decoded[at], payload()[at]) << "byte " << at + 1;
    }
  }

  // --test says the same and writes nothing.
  std::remove("DATA.BIN");
  // The decoded file of the first run has just been removed, so finding none afterwards shows that
  // this run wrote nothing. Its report must be the same line for line.
  const BinaryRun test = runBinary({.arguments = {"--salvage", "--test", "DATA.QVN"}});
  EXPECT_EQ(test.status, expected.status);
  EXPECT_EQ(test.errors, expected.report);
  EXPECT_FALSE(fileExists("DATA.BIN"));
}

// Damage to pair `i` of block `k`: its high letter replaced by `by`.
std::string replaceHigh(std::string text, const Layout& l, size_t k, size_t i, char by) {
  // The text keeps its length, so all positions in the layout still hold for the damaged text.
  text[l.pair(k, i)] = by;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SalvageTest,
    ::testing::Values(
        DamageCase{"OneLetterChangedToAnotherValidOne",
                   [](std::string e, const Layout& l) {
                     // Another valid letter leaves every pair readable, so the checksum alone can
                     // show the damage. Moving one letter up or down changes the decoded byte by
                     // 16.
                     return replaceHigh(e, l, 3, 5, otherHigh(e[l.pair(3, 5)]));
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     std::string out = p;
                     // The wrong value is kept, not replaced by 0, since salvage cannot tell which
                     // byte of the block is wrong. Byte 113, counted from 0, is the one that
                     // differs.
                     out[3 * kBlock + 5] = pairValue(d, l.pair(3, 5));
                     // The checksum runs on over all the data, yet just block 3 is expected in the
                     // report: the blocks after it must not be blamed for the damage before them.
                     return Expected{out, region(l.first(3), l.last(3), blockRange(3),
                                                 checksumAt(l.last(3) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"OneLetterChangedToAnInvalidByte",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 3, 5, '#'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     std::string out = p;
                     // A pair that stands for no byte is written as 0, so that the bytes after it
                     // keep their places.
                     out[3 * kBlock + 5] = 0;
                     // The reason is the first fault met in the block. The bad pair comes before
                     // the checksum field, so the offset is that of the pair and not of the field.
                     return Expected{out, region(l.first(3), l.last(3), blockRange(3),
                                                 errorAt(static_cast<int64_t>(l.pair(3, 5)) + 3)) +
                                              summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"AChecksumFieldsDigitChanged",
                   [](std::string e, const Layout& l) {
                     // The last digit before the "^". A 9 becomes 0, so the field stays a number
                     // of the same length and is simply wrong.
                     char& digit = e[l.caret[3] - 1];
                     digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
                     return e;
                   },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // The bytes themselves are all right and must come out unchanged, but a wrong
                     // field looks no different from wrong data, so the block's 36 bytes count as
                     // damaged.
                     return Expected{p, region(l.first(3), l.last(3), blockRange(3),
                                               checksumAt(l.last(3) + 1)) +
                                            summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"AFieldEndRemoved",
                   [](std::string e, const Layout& l) { return e.erase(l.caret[3], 1); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // The field runs on up to the next block's "[".
                     return Expected{p, region(l.first(3), static_cast<int64_t>(l.open[4]) - 1,
                                               blockRange(3), "checksum field not ended by \"^\"") +
                                            summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"ABlockDeleted",
                   [](std::string e, const Layout& l) {
                     // From one "[" to the next, so the line end after the block goes as well and
                     // the text closes up without a gap.
                     return e.erase(l.open[5], l.open[6] - l.open[5]);
                   },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // What follows is written right after what came before.
                     const int64_t gone = static_cast<int64_t>(l.open[6] - l.open[5]);
                     // Block 6 now stands where block 5 did, at decoded bytes 181-216. Its
                     // checksum was made with block 5 before it, so it fails although its bytes
                     // are sound. Nine blocks give 324 bytes, and the 36 that are short of the
                     // declared size count as missing.
                     std::string out = p.substr(0, 5 * kBlock) + p.substr(6 * kBlock);
                     return Expected{
                         out, region(l.first(6) - gone, l.last(6) - gone, blockRange(5),
                                     checksumAt(l.last(6) - gone + 1)) +
                                  summary(324, 36, 36,
                                          "; blocks are missing or extra: bytes after a damaged "
                                          "region may not stand in their place")};
                   },
                   {},
                   false},
        DamageCase{"ABlockDoubled",
                   [](std::string e, const Layout& l) {
                     // The copy of block 5 goes in right before block 6, line end included.
                     return e.insert(l.open[6], e.substr(l.open[5], l.open[6] - l.open[5]));
                   },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // The copy takes up this many bytes from first(6) on. The last two are its
                     // line end, so its "^" stands at first(6) + extra - 3, and the checksum error
                     // one further.
                     const int64_t extra = static_cast<int64_t>(l.open[6] - l.open[5]);
                     // Eleven blocks would be 396 bytes, with block 5 in the file twice. Cutting
                     // at the declared 360 leaves out the last 36, which are those of block 9.
                     std::string out = p.substr(0, 6 * kBlock) + p.substr(5 * kBlock);
                     out.resize(p.size());
                     // The copy fails: its checksum starts from after the block.
                     return Expected{
                         out, region(l.first(6), l.first(6) + extra - 1 - 2, blockRange(6),
                                     checksumAt(l.first(6) + extra - 2)) +
                                  summary(360, 36, 0,
                                          ", 36 bytes past the declared size left out; blocks are "
                                          "missing or extra: bytes after a damaged region may not "
                                          "stand in their place")};
                   },
                   {},
                   false},
        DamageCase{"JunkInsideABlock",
                   [](std::string e, const Layout& l) { return e.insert(l.pair(3, 6), "##"); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // An invalid pair gives a 0; the block keeps the usual length.
                     std::string block = p.substr(3 * kBlock, 6) + std::string(1, '\0') +
                                         p.substr(3 * kBlock + 6, kBlock - 7);
                     std::string out = p;
                     // The block becomes six good bytes, a 0 for "##" and then payload bytes 6 to
                     // 34 of the block, each one place late. That is 36 again; the block's last
                     // byte no longer fits and is dropped, so the blocks after it stay in place.
                     out.replace(3 * kBlock, kBlock, block);
                     // The two inserted bytes move the block's "^" by two, while the bad pair is
                     // found where pair 6 used to be.
                     return Expected{out, region(l.first(3), l.last(3) + 2, blockRange(3),
                                                 errorAt(static_cast<int64_t>(l.pair(3, 6)) + 3)) +
                                              summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"TextBetweenBlocks",
                   [](std::string e, const Layout& l) {
                     // The inserted text holds none of the format's marker characters. Salvage
                     // passes over it, and this is the one case here with status 0 and no line for
                     // a region.
                     return e.insert(l.open[4], "some text, then\r\n");
                   },
                   [](const std::string& p, const Layout&, const std::string&) {
                     // Text without markers is allowed there: no damage.
                     return Expected{p, summary(360, 0, 0), 0};
                   },
                   {}},
        DamageCase{"TextWithABlockOpenBetweenBlocks",
                   [](std::string e, const Layout& l) { return e.insert(l.open[4], "x[yy\r\n"); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // The inserted "x" stands at first(4), and the "[" follows it. The region
                     // runs from there to just before block 4: "[", "y", "y" and the line end,
                     // five bytes. "yy" is the bad pair, so the error stands at the byte after it,
                     // at + 3.
                     const int64_t at = l.first(4) + 1;  // the stray "["
                     // The false block yields no byte, so the report gives the place where one
                     // would have gone: four blocks before it make 144, hence 145. The damaged
                     // count stays 0, yet the status is 1.
                     return Expected{p, region(at, at + 4, "none (at 145)", errorAt(at + 3)) +
                                            summary(360, 0, 0)};
                   },
                   {}},
        DamageCase{"CtrlZInsideABlock",
                   [](std::string e, const Layout& l) { return e.insert(l.pair(3, 6), "\x1a"); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // Left out: the bytes are all there, yet the block is damaged.
                     const int64_t at = static_cast<int64_t>(l.pair(3, 6)) + 1;
                     // The payload comes out whole, because dropping the single byte brings the
                     // letters back into step. The error is counted as if the inserted byte and
                     // the letter after it were a pair, which puts it at at + 2.
                     return Expected{
                         p, region(l.first(3), l.last(3) + 1, blockRange(3), errorAt(at + 2)) +
                                summary(360, 36, 0)};
                   },
                   {3}},
        DamageCase{"NulBetweenBlocks",
                   [](std::string e, const Layout& l) {
                     // The length is given explicitly, since a plain literal holding a NUL would
                     // make an empty string.
                     return e.insert(l.open[6], std::string(1, '\0'));
                   },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // The region is the one inserted byte. It is reported as an end of file, but
                     // salvage has to go on and find blocks 6 to 9, so all 360 bytes are there.
                     return Expected{p, region(l.first(6), l.first(6), "none (at 217)",
                                               "Unexpected end of file") +
                                            summary(360, 0, 0)};
                   },
                   {}},
        DamageCase{"CutInsideABlock",
                   [](std::string e, const Layout& l) { return e.substr(0, l.pair(7, 10) + 1); },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     // The letter alone at the end gives nothing.
                     return Expected{p.substr(0, 7 * kBlock + 10),
                                     region(l.first(7), static_cast<int64_t>(d.size()),
                                            range(253, 262), "Unexpected end of file") +
                                         summary(262, 10, 98)};
                   },
                   {},
                   false},
        DamageCase{"CutAfterTheLastBlockBeforeTheDataEnd",
                   [](std::string e, const Layout& l) { return e.substr(0, l.open[10]); },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     // What is left after the last "^" is a line end, and that is the region. All
                     // declared bytes were decoded, so nothing is missing, but the data end was
                     // not seen and the status is 1.
                     return Expected{p, region(l.last(9) + 1, static_cast<int64_t>(d.size()),
                                               "none (at 361)", "Unexpected end of file") +
                                            summary(360, 0, 0)};
                   },
                   {}},
        DamageCase{"CutRightAfterTheLastBlocksFieldEnd",
                   [](std::string e, const Layout& l) { return e.substr(0, l.caret[9] + 1); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // Nothing at all follows the last "^", so there is no first and last byte to
                     // name. The report then says after which byte the text stopped, a form that
                     // region() does not make.
                     return Expected{p,
                                     "qvncodes: DATA.QVN: damaged: encoded bytes none after " +
                                         std::to_string(l.last(9)) +
                                         ", decoded bytes none (at 361): Unexpected end of file\n" +
                                         summary(360, 0, 0)};
                   },
                   {}},
        DamageCase{"TheFirstBlock",
                   [](std::string e, const Layout& l) {
                     return replaceHigh(e, l, 0, 0, otherHigh(e[l.pair(0, 0)]));
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     std::string out = p;
                     // Damage to the very first pair: there is no earlier block whose checksum
                     // salvage could start from.
                     out[0] = pairValue(d, l.pair(0, 0));
                     return Expected{out, region(l.first(0), l.last(0), blockRange(0),
                                                 checksumAt(l.last(0) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {0}},
        DamageCase{"JunkInsideTheFirstBlock",
                   [](std::string e, const Layout& l) { return e.insert(l.pair(0, 1), "@@@@"); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // Its length is taken from the next block.
                     std::string out = p;
                     // "@@@@" makes two bad pairs, so two zeros follow the first byte and 33
                     // payload bytes follow them: 1 + 2 + 33 = 36. The block's last two bytes are
                     // pushed out.
                     out.replace(0, kBlock,
                                 p.substr(0, 1) + std::string(2, '\0') + p.substr(1, kBlock - 3));
                     return Expected{out, region(l.first(0), l.last(0) + 4, blockRange(0),
                                                 errorAt(static_cast<int64_t>(l.pair(0, 1)) + 3)) +
                                              summary(360, 36, 0)};
                   },
                   {0}},
        DamageCase{"TheLastBlock",
                   [](std::string e, const Layout& l) {
                     return replaceHigh(e, l, 9, 35, otherHigh(e[l.pair(9, 35)]));
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     std::string out = p;
                     // The very last byte of the payload, number 359 counted from 0. Just the
                     // empty block with the data end comes after this block.
                     out[9 * kBlock + 35] = pairValue(d, l.pair(9, 35));
                     return Expected{out, region(l.first(9), l.last(9), blockRange(9),
                                                 checksumAt(l.last(9) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {9}},
        DamageCase{"TheLastBlockThatEndsTheData",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 9, 2, '!'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     std::string out = p;
                     // The data end stands in the damaged block itself. It has to be recognised
                     // there still, or the report would add an unexpected end of file.
                     out[9 * kBlock + 2] = 0;
                     return Expected{out, region(l.first(9), l.last(9), blockRange(9),
                                                 errorAt(static_cast<int64_t>(l.pair(9, 2)) + 3)) +
                                              summary(360, 36, 0)};
                   },
                   {9},
                   true,
                   true},
        DamageCase{"ADataEndInPlaceOfAHighLetter",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 1, 4, '/'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // Sound blocks follow whose checksum carries on from the
                     // block's field: only the block is lost from the "/" on.
                     std::string out = p;
                     // A "/" where a high letter is due looks like the end of the data. The four
                     // bytes before it are kept and the other 32 of the block are zeros, bytes 40
                     // to 71 counted from 0, so that block 2 begins at 72 as before.
                     std::fill_n(out.begin() + kBlock + 4, kBlock - 4, '\0');
                     return Expected{out, region(l.first(1), l.last(1), blockRange(1),
                                                 checksumAt(l.last(1) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {1}},
        DamageCase{"ADataEndInPlaceOfAHighLetterInTheFirstBlock",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 0, 30, '/'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // No sound block before it: the length of the one after.
                     std::string out = p;
                     // Thirty bytes are read before the "/", and six zeros fill the block up to
                     // 36.
                     std::fill_n(out.begin() + 30, kBlock - 30, '\0');
                     return Expected{out, region(l.first(0), l.last(0), blockRange(0),
                                                 checksumAt(l.last(0) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {0}},
        DamageCase{"ADataEndInPlaceOfALowLetter",
                   [](std::string e, const Layout& l) {
                     // pair() gives the high letter, so the low one is the byte after it. Here the
                     // "/" comes in the middle of a pair, which makes it a bad pair and not a data
                     // end; that is why the reason below is an input error and not a checksum.
                     e[l.pair(6, 9) + 1] = '/';
                     return e;
                   },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     std::string out = p;
                     // Nine bytes of block 6 are read before the broken pair; the remaining 27,
                     // that pair's byte included, become zeros.
                     std::fill_n(out.begin() + 6 * kBlock + 9, kBlock - 9, '\0');
                     return Expected{out, region(l.first(6), l.last(6), blockRange(6),
                                                 errorAt(static_cast<int64_t>(l.pair(6, 9)) + 3)) +
                                              summary(360, 36, 0)};
                   },
                   {6}},
        DamageCase{"ABlockCloseInPlaceOfAHighLetter",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 2, 22, ']'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     // Cut short, then padded: every later byte stays in place.
                     std::string out = p;
                     // The false "]" ends the block after 22 bytes. The 14 missing ones are zeros,
                     // bytes 94 to 107 counted from 0.
                     std::fill_n(out.begin() + 2 * kBlock + 22, kBlock - 22, '\0');
                     return Expected{out, region(l.first(2), l.last(2), blockRange(2),
                                                 checksumAt(l.last(2) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {2}},
        DamageCase{"ABlockCloseInPlaceOfTheFirstHighLetter",
                   [](std::string e, const Layout& l) { return replaceHigh(e, l, 5, 0, ']'); },
                   [](const std::string& p, const Layout& l, const std::string&) {
                     std::string out = p;
                     // Nothing of the block is read before the false "]", so all of its 36 bytes
                     // are zeros. An empty result must still take up the block's full room in the
                     // file.
                     std::fill_n(out.begin() + 5 * kBlock, kBlock, '\0');
                     return Expected{out, region(l.first(5), l.last(5), blockRange(5),
                                                 checksumAt(l.last(5) + 1)) +
                                              summary(360, 36, 0)};
                   },
                   {5}},
        DamageCase{"TheSecondLastBlock",
                   [](std::string e, const Layout& l) {
                     return replaceHigh(e, l, 8, 5, otherHigh(e[l.pair(8, 5)]));
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     // The last block's checksum, found again, has only the
                     // empty block "[/]" after it to confirm it: it stays damaged.
                     std::string out = p;
                     // Just one byte is really wrong, but blocks 8 and 9 are both listed as
                     // damaged, so the second check of the test leaves both out.
                     out[8 * kBlock + 5] = pairValue(d, l.pair(8, 5));
                     // Neighbouring damaged blocks make one region, from the first one's "[" to
                     // the last one's "^". The reason is that of the first block, followed by the
                     // number of blocks.
                     return Expected{out, region(l.first(8), l.last(9), range(289, 360),
                                                 checksumAt(l.last(8) + 1) + " (2 blocks)") +
                                              summary(360, 72, 0)};
                   },
                   {8, 9}},
        DamageCase{"TheLastBlockRunningPastTheDeclaredSize",
                   [](std::string e, const Layout& l) {
                     e = replaceHigh(e, l, 9, 5, otherHigh(e[l.pair(9, 5)]));
                     // Both fields have five characters, so the layout still fits the text.
                     return e.replace(e.find("#360^"), 5, "#350^");
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     // Of its 36 bytes only the 26 up to the declared size count.
                     std::string out = p.substr(0, 350);
                     // Byte 329 lies inside the 350 that are kept, so the wrong value is seen.
                     // Nine blocks make 324 bytes, which leaves 26 of the last block and puts 10
                     // past the declared size; the region still names the block's whole range,
                     // 325-360.
                     out[9 * kBlock + 5] = pairValue(d, l.pair(9, 5));
                     return Expected{
                         out,
                         region(l.first(9), l.last(9), blockRange(9), checksumAt(l.last(9) + 1)) +
                             summary(350, 26, 0,
                                     ", 10 bytes past the declared size left out; blocks are "
                                     "missing or extra: bytes after a damaged region may not "
                                     "stand in their place")};
                   },
                   {9},
                   false},
        DamageCase{"TwoBlocksNextToEachOther",
                   [](std::string e, const Layout& l) {
                     // The checksum error of block 5 has to be noticed although the block before
                     // it is damaged too. The two together are one region of 72 bytes, 145-216.
                     e = replaceHigh(e, l, 4, 1, otherHigh(e[l.pair(4, 1)]));
                     return replaceHigh(e, l, 5, 30, otherHigh(e[l.pair(5, 30)]));
                   },
                   [](const std::string& p, const Layout& l, const std::string& d) {
                     std::string out = p;
                     out[4 * kBlock + 1] = pairValue(d, l.pair(4, 1));
                     // Each wrong letter changes one byte, number 145 and number 210 counted from
                     // 0; the other 70 bytes of the region come out right but count as damaged.
                     out[5 * kBlock + 30] = pairValue(d, l.pair(5, 30));
                     return Expected{out, region(l.first(4), l.last(5), range(145, 216),
                                                 checksumAt(l.last(4) + 1) + " (2 blocks)") +
                                              summary(360, 72, 0)};
                   },
                   {4, 5}}));

// A stream that gives its bytes a few at a time, as a pipe does while its
// writer is slower than the reader: every read is short, and only one at
// the real end gives nothing.
class TricklingSource : public ByteSource {
 public:
  TricklingSource(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
  // Positions count from 1, so position 0 must not be asked for. A result of 0 means the end and
  // nothing else; any other call gives at least one byte, and never more than the step, for a
  // count above 0.
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    const size_t from = static_cast<size_t>(position - 1);
    if (from >= bytes_.size()) return 0;
    const size_t n = std::min({count, step_, bytes_.size() - from});
    std::copy_n(bytes_.data() + from, n, buffer);
    return n;
  }

 private:
  std::string bytes_;
  size_t step_;
};

// Salvage of a trickling stream reads it to its real end, whatever the
// read-ahead and wherever the short reads fall.
TEST(SalvageStreamTest, ReadsAStreamToItsRealEnd) {
  // A hundred blocks of 50 bytes. Pair 3 of block 40 is made invalid, so byte 2003, counted from
  // 0, is the one expected to be 0 instead of its value.
  ScratchDir scratch;
  const std::string data = randomBytes(5000, 41);
  std::string text = encodeQvn(data, {.name = "OUT.BIN", .blockLength = 50});
  // A damaged block too, so that the slower paths meet short reads as well.
  const Layout layout(text);
  text[layout.pair(40, 3)] = '#';
  std::string want = data;
  want[40 * 50 + 3] = 0;
  // Steps of 1, 2 and 3 let reads end inside pairs and fields, the larger ones inside blocks. The
  // two read-ahead sizes are smaller and larger than the encoded text, which is over 10,000 bytes.
  for (size_t step : {1, 2, 3, 7, 64, 1000}) {
    for (size_t readAhead : {4096, 1 << 20}) {
      SCOPED_TRACE("step " + std::to_string(step) + ", read-ahead " + std::to_string(readAhead));
      TricklingSource source(text, step);
      Files files;
      files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
      std::vector<std::string> regions;
      SalvageResult result;
      {
        EncodedReader reader(source, readAhead);
        // The header has to be read in the order in which it stands, the name before the size,
        // because salvagePayload takes over from where the reader is after the size field.
        reader.findHeaderRun();
        reader.seekMarker(qvn::kNameMarker);
        reader.readField();
        reader.seekMarker(qvn::kSizeMarker);
        const int32_t declared = roundToLong(fieldValue(reader.readField()));
        // One kernel and one thread keep the run simple: the subject here is the reading. Regions
        // arrive through the callback while salvage runs, and the totals come back at the end.
        result =
            salvagePayload(reader, files, 2, declared, *availableKernels()[0], kOneThread,
                           [&](const SalvageRegion& r) { regions.push_back(describeRegion(r)); });
      }
      // The output is closed before it is read back below.
      files.closeAllFiles();
      EXPECT_EQ(
          describeResult(result),
          "salvaged: 5000 bytes decoded, 50 of them in damaged blocks, 0 declared bytes missing");
      ASSERT_EQ(regions.size(), 1u);
      // Block 40 begins after 40 * 50 = 2000 bytes, hence 2001-2050. Unlike the program's lines,
      // these have no file name in front and no line end.
      EXPECT_EQ(regions[0], "damaged: encoded bytes " + range(layout.first(40), layout.last(40)) +
                                ", decoded bytes 2001-2050: " +
                                errorAt(static_cast<int64_t>(layout.pair(40, 3)) + 3));
      EXPECT_TRUE(result.dataEndFound);
      EXPECT_TRUE(readFile("OUT.BIN") == want);
    }
  }
}

// The same through the program, from a pipe much larger than the system's
// pipe buffer, so that its reads come short.
TEST(SalvageStreamTest, FromAPipe) {
  // The last "-" reads standard input and "-o -" writes the data to standard output. The report
  // goes to standard error under the name "-", so the output can be compared with the data as it
  // is.
  ScratchDir scratch;
  const std::string data = randomBytes(2000000, 43);
  const BinaryRun run = runBinary(
      {.arguments = {"-S", "-o", "-", "-"}, .input = encodeQvn(data, {.name = "OUT.BIN"})});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors,
            "qvncodes: -: salvaged: 2000000 bytes decoded, 0 of them in damaged blocks, 0 declared "
            "bytes missing\n");
  EXPECT_TRUE(run.output == data);
}

// An encoded file whose blocks have the lengths given.
std::string encodeBlocks(const std::string& name, const std::string& data,
                         const std::vector<size_t>& lengths) {
  // The lengths have to add up to the size of the data: the size field is taken from the data, and
  // the loop reads as many bytes as the lengths say without checking.
  std::string text = "&&&&&*" + name + "^#" + std::to_string(data.size()) + "^\r\n";
  size_t at = 0;
  for (size_t length : lengths) {
    text += "[";
    for (size_t i = 0; i < length; ++i)
      text += letterPair(static_cast<unsigned char>(data[at + i]));
    at += length;
    // A block's field holds the checksum of all data from the start up to the block's end, reduced
    // to at most three digits, not that of the block alone. It is worked out afresh from the start
    // for each block, which is fine for the few blocks used here.
    text += "]" + std::to_string(runningChecksum(data.substr(0, at)) % 1000) + "^\r\n";
  }
  // The closing empty block adds no data, so its field repeats the last one.
  return text + "[/]" + std::to_string(runningChecksum(data) % 1000) + "^\r\n";
}

// Blocks longer than salvage holds back at once still set the length that a
// damaged block after them is given: taken whole on the fast path (block 0
// before block 1) or read after damage and written as they are read (block
// 3 before block 4).
TEST(SalvageLongBlocksTest, ADamagedBlockTakesTheLengthOfALongOneBeforeIt) {
  ScratchDir scratch;
  // The lengths add up to 1,600,000. Block 1 is longer than the block after it, so filling it up
  // by that block's length instead of block 0's would leave the file 100,000 bytes short.
  const std::vector<size_t> lengths = {300000, 300000, 200000, 200000, 200000, 200000, 200000};
  const std::string data = randomBytes(1600000, 53);
  std::string text = encodeBlocks("LONG.BIN", data, lengths);
  const Layout layout(text);
  std::string want = data;
  std::string report;
  for (size_t k : {1, 4}) {
    // Where the block begins in the decoded data: block 1 after 300,000 bytes, block 4 after
    // 300,000 twice and 200,000 twice, which is 1,000,000.
    const size_t from = k == 1 ? 300000 : 1000000;
    // A false "]" after ten bytes hides the block's own length, so all the rest has to come from
    // the length salvage remembers: 299,990 zeros in block 1 and 199,990 in block 4. Together the
    // two blocks make the 500,000 damaged bytes in the summary.
    text[layout.pair(k, 10)] = ']';
    std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(from + 10), lengths[k] - 10, '\0');
    report += "qvncodes: LONG.QVN: damaged: encoded bytes " +
              range(layout.first(k), layout.last(k)) + ", decoded bytes " +
              range(static_cast<int64_t>(from) + 1, static_cast<int64_t>(from + lengths[k])) +
              ": " + checksumAt(layout.last(k) + 1) + "\n";
  }
  writeFile("LONG.QVN", text);
  const BinaryRun run = runBinary({.arguments = {"-S", "LONG.QVN"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            report +
                "qvncodes: LONG.QVN: salvaged: 1600000 bytes decoded, 500000 of them in "
                "damaged blocks, 0 declared bytes missing\n");
  EXPECT_TRUE(readFile("LONG.BIN") == want);
}

// Under every memory limit that a normal run takes, with every -T, salvage
// of an undamaged file gives the same bytes, and of a damaged one the same
// report whatever the limit and -T.
TEST(SalvageMemoryTest, MakesDoWhereANormalRunDoes) {
  if (!addressSpaceLimitsWork()) GTEST_SKIP() << "the sanitizers reserve vast shadow memory";
  ScratchDir scratch;
  const std::string data = randomBytes(2000000, 47);
  writeFile("P2M.QVN", encodeQvn(data, {.name = "P2M.BIN"}));
  std::string damaged = encodeQvn(data, {.name = "P2M.BIN"});
  const Layout layout(damaged);
  // One letter is spoilt in block 100 and in every 9000th block after it. They are far apart, so
  // the report has to stay the same however the work is divided.
  for (size_t k = 100; k < layout.open.size(); k += 9000) damaged[layout.pair(k, 7)] = '#';
  writeFile("BAD.QVN", damaged);
  // The report without a limit is the reference for all limited runs below.
  const BinaryRun unlimited = runBinary({.arguments = {"-S", "-t", "BAD.QVN"}});
  ASSERT_EQ(unlimited.status, 1);
  int taken = 0;
  // From 3 MiB to 20 MiB in steps of half a MiB, 35 limits in all, each with four settings of -T.
  for (rlim_t kib = 3 << 10; kib <= 20 << 10; kib += 512) {
    for (const char* threads : {"-T0", "-T1", "-T2", "-T3"}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, " + threads);
      const BinaryRun normal =
          runBinary({.arguments = {threads, "-o", "-", "P2M.QVN"}, .addressSpaceLimit = kib << 10});
      // A limit too small for a normal run says nothing about salvage and is passed over.
      if (!normal.exited || normal.status != 0) continue;
      ++taken;
      const BinaryRun salvage = runBinary(
          {.arguments = {threads, "-S", "-o", "-", "P2M.QVN"}, .addressSpaceLimit = kib << 10});
      EXPECT_EQ(salvage.status, 0) << salvage.errors;
      EXPECT_TRUE(salvage.output == data);
      const BinaryRun bad = runBinary(
          {.arguments = {threads, "-S", "-t", "BAD.QVN"}, .addressSpaceLimit = kib << 10});
      EXPECT_EQ(bad.status, 1);
      EXPECT_EQ(bad.errors, unlimited.errors);
    }
  }
  // If no normal run had succeeded, the loop would have checked nothing and the test would pass
  // for no reason.
  EXPECT_GT(taken, 0);
}

// Blocks of 300 bytes, longer than the 2^n of the checksum rule takes to
// repeat mod 10000 (every 500 from n = 4 on), whose checksums salvage
// carries from one field to the next: one damaged block is one region.
TEST(SalvageLongBlocksTest, OneDamagedBlockOfThreeHundredBytesIsOneRegion) {
  ScratchDir scratch;
  // Ten blocks of 300 bytes; block 3 is decoded bytes 901-1200.
  const std::string data = randomBytes(3000, 23);
  std::string text = encodeQvn(data, {.name = "DATA.BIN", .blockLength = 300});
  const Layout l(text);
  text = replaceHigh(text, l, 3, 7, otherHigh(text[l.pair(3, 7)]));
  writeFile("DATA.QVN", text);
  const BinaryRun run = runBinary({.arguments = {"-S", "-t", "DATA.QVN"}});
  EXPECT_EQ(run.status, 1);
  // A checksum carried wrongly past so long a block would make the blocks after it look damaged as
  // well, and the region would grow or more of them appear.
  EXPECT_EQ(run.errors, region(l.first(3), l.last(3), range(901, 1200), checksumAt(l.last(3) + 1)) +
                            summary(3000, 300, 0));
}

// An undamaged file: the bytes and status of a normal run, each ending.
TEST(SalvageUndamagedTest, GivesWhatANormalRunGives) {
  ScratchDir scratch;
  const std::string data = randomBytes(1000, 7);
  // The ways a payload can end: in an empty block, in the last data block, after a single block,
  // with no data at all, and with 1000 bytes where the header declares 1200 or 900.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"blocks", encodeQvn(data, {.name = "OUT.BIN"})},
      {"in last block", encodeQvn(data, {.name = "OUT.BIN", .endInLastBlock = true})},
      {"one block", encodeQvn(data, {.name = "OUT.BIN", .blockLength = 0})},
      {"empty", encodeQvn("", {.name = "OUT.BIN", .sizeField = "0"})},
      {"shorter than declared", encodeQvn(data, {.name = "OUT.BIN", .sizeField = "1200"})},
      {"longer than declared", encodeQvn(data, {.name = "OUT.BIN", .sizeField = "900"})},
  };
  for (const auto& [label, text] : files) {
    SCOPED_TRACE(label);
    writeFile("IN.QVN", text);
    const BinaryRun normal = runBinary({.arguments = {"IN.QVN"}});
    const std::string normalBytes = fileExists("OUT.BIN") ? readFile("OUT.BIN") : "(none)";
    // The normal run's file is removed first, so that what is read after the salvage run was
    // written by it. "(none)" stands for no file, so two runs that both write nothing compare as
    // equal.
    std::remove("OUT.BIN");
    const BinaryRun salvage = runBinary({.arguments = {"-S", "IN.QVN"}});
    const std::string salvageBytes = fileExists("OUT.BIN") ? readFile("OUT.BIN") : "(none)";
    std::remove("OUT.BIN");
    EXPECT_EQ(salvage.status, normal.status);
    // A normal run keeps no output of a file shorter or longer than declared.
    if (std::string(label) != "empty" && std::string(label) != "longer than declared" &&
        std::string(label) != "shorter than declared") {
      EXPECT_EQ(salvageBytes, normalBytes);
    }
  }
}

// No byte to write over an old file that can be neither removed nor
// emptied (read-only): it keeps its old bytes, and that is a failure.
TEST(SalvageUndamagedTest, AnEmptyPayloadOverAnOldFileThatCannotBeReplacedFails) {
  ScratchDir scratch;
  writeFile("IN.QVN", encodeQvn("", {.name = "RO.TXT"}));
  writeFile("RO.TXT", "keep me");
  // The mode is taken away after the old content is in place and before the program runs.
  ASSERT_EQ(chmod("RO.TXT", 0444), 0);
  const BinaryRun run = runBinary({.arguments = {"-S", "IN.QVN"}});
  // The encoded file has no damage, so the status comes from the output alone. The report line is
  // the one about access, and no "salvaged" line follows it.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "qvncodes: IN.QVN: Unable to access \"RO.TXT\": Read-only file\n");
  EXPECT_EQ(readFile("RO.TXT"), "keep me");
}

TEST(SalvageUndamagedTest, ToStandardOutputAndIntoAFolder) {
  ScratchDir scratch;
  const std::string data = randomBytes(500, 8);
  writeFile("IN.QVN", encodeQvn(data, {.name = "OUT.BIN"}));
  const BinaryRun piped = runBinary({.arguments = {"-S", "-o", "-", "IN.QVN"}});
  EXPECT_EQ(piped.status, 0);
  // The summary goes to standard error, so the data in the pipe is not mixed with it.
  EXPECT_EQ(piped.output, data);
  EXPECT_EQ(piped.errors,
            "qvncodes: IN.QVN: salvaged: 500 bytes decoded, 0 of them in damaged blocks, 0 "
            "declared bytes missing\n");
  ASSERT_EQ(runBinary({.arguments = {"-S", "-C", ".", "IN.QVN"}}).status, 0);
  EXPECT_EQ(readFile("OUT.BIN"), data);
  // OUT.BIN is still there from the run before, so the order of these runs matters.
  const BinaryRun kept = runBinary({.arguments = {"-S", "-n", "IN.QVN"}});
  EXPECT_EQ(kept.status, 1);
  // Status 2 sets this refused pair of options apart from the 1 of a run that failed.
  EXPECT_EQ(runBinary({.arguments = {"-S", "-l", "IN.QVN"}}).status, 2);
}

// Ten damaged blocks spread through a large file, made here.
TEST(SalvageLargeTest, TenDamagedBlocksSpreadThrough) {
  ScratchDir scratch;
  const size_t size = size_t{4} << 20;
  const size_t block = 512;
  const std::string data = randomBytes(size, 23);
  std::string text = encodeQvn(data, {.name = "BIG.BIN", .blockLength = block});
  const Layout layout(text);
  // 4 MiB in blocks of 512 bytes are 8192 blocks.
  const size_t blocks = size / block;
  std::string want = data;
  std::string report;
  for (size_t n = 0; n < 10; ++n) {
    // The division gives 819, so the damaged blocks are 5, 824, 1643 and so on up to 7376. Sound
    // blocks lie between them, which makes ten separate regions.
    const size_t k = blocks / 10 * n + 5;
    const size_t at = layout.pair(k, 100);
    text[at] = otherHigh(text[at]);
    // The expected byte is read from the text after the letter was changed; taken before, it would
    // be the old value.
    want[k * block + 100] = pairValue(text, at);
    report += "qvncodes: BIG.QVN: damaged: encoded bytes " +
              range(layout.first(k), layout.last(k)) + ", decoded bytes " +
              range(static_cast<int64_t>(k * block) + 1, static_cast<int64_t>((k + 1) * block)) +
              ": " + checksumAt(layout.last(k) + 1) + "\n";
  }
  report += "qvncodes: BIG.QVN: salvaged: " + std::to_string(size) + " bytes decoded, " +
            std::to_string(10 * block) + " of them in damaged blocks, 0 declared bytes missing\n";
  writeFile("BIG.QVN", text);
  const BinaryRun run = runBinary({.arguments = {"-S", "BIG.QVN"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, report);
  EXPECT_TRUE(readFile("BIG.BIN") == want);
}

// Ten damaged blocks spread through a file of 100 MB, as old media damage
// one. Made in well under a second: one block of 500 bytes whose last six
// bytes bring the running checksum back to 0, so that every block's field
// is 0 and the encoded file is that block's text over and over (six steps
// take c to 64 c + 256 (2^6 - 1) - W, W = 32 v0 + 16 v1 + ... + v5, and
// any W below 10000 is made so). A letter changed to another valid one in
// ten blocks: each is reported alone, and every other byte is in place.
TEST(SalvageLargeTest, TenDamagedBlocksSpreadThroughAHundredMegabytes) {
  ScratchDir scratch;
  constexpr size_t kBlockBytes = 500;
  constexpr size_t kCount = 200000;  // 100,000,000 bytes
  std::string block = randomBytes(kBlockBytes - 6, 31);
  // What the last six bytes have to take away, reduced to 0 to 9999: 64c + 256 * 63, with c the
  // checksum of the first 494 bytes.
  int w = (64 * runningChecksum(block) + 256 * 63) % 10000;
  for (int weight = 32; weight >= 1; weight /= 2) {
    // The largest weight takes as much as one byte can hold and leaves the rest to the smaller
    // ones. For w = 9999 the bytes are 255, 114, 1, 1, 1 and 1: 8160 + 1824 + 8 + 4 + 2 + 1. At
    // most 255 * 63 = 16065 can be reached, so w always comes down to 0.
    const int v = std::min(255, w / weight);
    block += static_cast<char>(v);
    w -= v * weight;
  }
  // All that follows rests on this: a block that leaves the checksum at 0 can be repeated without
  // a change to its field.
  ASSERT_EQ(runningChecksum(block), 0);

  // A single block is encoded, but the header declares the size of all 200,000. The text therefore
  // has the right header, one block to copy and the closing empty block.
  const std::string one = encodeQvn(block, {.name = "BIG.BIN",
                                            .sizeField = std::to_string(kCount * kBlockBytes),
                                            .blockLength = kBlockBytes});
  const size_t firstOpen = one.find('[');
  const size_t secondOpen = one.find('[', firstOpen + 1);
  const std::string header = one.substr(0, firstOpen);
  const std::string blockText = one.substr(firstOpen, secondOpen - firstOpen);
  // The field is 0 and just a line end follows it, so the piece can be put after itself any number
  // of times.
  ASSERT_EQ(blockText.substr(blockText.find(']')), "]0^\r\n");
  std::string text = header;
  // Room for the whole text is taken at once, about 200 MB, so it is not copied again and again
  // while it grows.
  text.reserve(header.size() + kCount * blockText.size() + one.size());
  for (size_t k = 0; k < kCount; ++k) text += blockText;
  text += one.substr(secondOpen);

  std::string want;
  want.reserve(kCount * kBlockBytes);
  for (size_t k = 0; k < kCount; ++k) want += block;
  std::string report;
  for (size_t n = 0; n < 10; ++n) {
    // This is 21,000n + 5: blocks 5, 21005 and so on up to 189005, all below 200,000. The distance
    // is not an even tenth of the file.
    const size_t k = kCount / 10 * n + 5 + 1000 * n;
    const size_t open = header.size() + k * blockText.size();
    // The place is worked out instead of searched for: all blocks have the same length, and pair
    // 100 of a block stands 1 + 200 bytes after its "[".
    const size_t at = open + 1 + 2 * 100;
    text[at] = otherHigh(text[at]);
    want[k * kBlockBytes + 100] = pairValue(text, at);
    const auto first = static_cast<int64_t>(open) + 1;
    // The offset of "^" is the same in every copy, so adding it to the block's first position
    // gives the last byte of the region.
    const auto last = first + static_cast<int64_t>(blockText.find('^'));
    report += "qvncodes: BIG.QVN: damaged: encoded bytes " + range(first, last) +
              ", decoded bytes " +
              range(static_cast<int64_t>(k * kBlockBytes) + 1,
                    static_cast<int64_t>((k + 1) * kBlockBytes)) +
              ": " + checksumAt(last + 1) + "\n";
  }
  report += "qvncodes: BIG.QVN: salvaged: 100000000 bytes decoded, " +
            std::to_string(10 * kBlockBytes) +
            " of them in damaged blocks, 0 declared bytes missing\n";
  writeFile("BIG.QVN", text);
  // The encoded text is on disk now and is not needed again, so its memory is released before the
  // program runs. The wanted bytes stay for the comparison.
  text.clear();
  text.shrink_to_fit();
  const BinaryRun run = runBinary({.arguments = {"-S", "BIG.QVN"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, report);
  // Compared as a plain truth value, so that a failure does not print two strings of 100 MB.
  EXPECT_TRUE(readFile("BIG.BIN") == want);
}

}  // namespace
