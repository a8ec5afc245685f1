// Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/:
// real encoded files made with the test encoder (both data endings, junk
// between blocks, a cut-off file, a bad checksum, odd sizes and names), field
// texts, key sequences and terminal byte streams. Run from the repository's
// top directory: build-fuzz/fuzz/make_corpus
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_harness.h"
#include "support/qvn_encoder.h"

namespace fs = std::filesystem;

namespace {

void writeSet(const std::string& target, const std::vector<std::string>& seeds) {
  const fs::path dir = fs::path("fuzz/corpus") / target;
  fs::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    writeFile((dir / ("seed" + std::to_string(i))).string(), seeds[i]);
  }
}

std::vector<std::string> encodedFiles() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::string hello = "Hello, world\n";
  std::string good = encodeQvn(hello, {.name = "HELLO.TXT"});
  std::string badChecksum = good;
  badChecksum.replace(badChecksum.rfind(']') + 1, 1, "9");
  return {
      "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n",
      "&&&&&*ABC.TXT^#3^[GbGcGd/]109^",
      good,
      encodeQvn(bytes, {.name = "ALL.BIN", .blockLength = 40, .endInLastBlock = true}),
      encodeQvn(hello, {.name = "JUNK.TXT",
                        .blockLength = 4,
                        .leading = "From: a\n&&&\n",
                        .betweenBlocks = "\n-- / junk & [ --\n"}),
      good.substr(0, good.size() / 2),
      badChecksum,
      encodeQvn(hello, {.name = "SHORT.TXT", .sizeField = "5"}),
      encodeQvn(hello, {.name = "NEG.TXT", .sizeField = "-1"}),
      encodeQvn(hello, {.name = "HEX.TXT", .sizeField = "&H10"}),
      encodeQvn("", {.name = "EMPTY.TXT"}),
      encodeQvn(hello, {.name = "SUB\\FILE.TXT"}),
      encodeQvn(hello, {.name = "../x"}),
      encodeQvn(hello, {.name = "DATA.QVN"}),
      "&&&&&*NAME",
      "&&&&&*A^#1E400^[/]0^",
      encodeQvn(bytes + bytes + bytes + bytes, {.name = "KB.BIN"}),
      encodeQvn(std::string(260, 'x'),
                {.name = "OVER.TXT", .sizeField = "200", .blockLength = 200}),
      encodeQvn(hello, {.name = std::string(1900, 'n')}),
  };
}

}  // namespace

int main() {
  writeSet("extract_fuzz", encodedFiles());
  writeSet("field_value_fuzz", {"519", " 5 19", "109.5", "1E3", "1.5D2", "-0", "&H1F", "&HFFFF",
                                "&O777", "&17777777777", "12abc", "1e400", "32767%", "7&",
                                "0.000000000000000000001", "123456789012345678901234"});
  // Line input: two cursor bytes, then keys (0xF0-0xFF and a byte: a named key).
  writeSet("line_input_fuzz", {std::string("\x05\x10") + "dABC\r",
                               std::string("\x17\x4F") + "dabc\xF0\x03\xF0\x02X\rq",
                               std::string("\x00\x00") + "d\"a,b\"\r" + "da,b\r\x03x",
                               std::string("\x16\x00") + std::string(300, 'x') + "\r"});
  writeSet("key_decoder_fuzz", {std::string("\x02\x01\x03") + "\x1b[A\x1b[1;5D\x1bOP",
                                std::string("\x01\x02") + "\xc3\xa9\r\nab\x7f\x1b",
                                std::string("\x00") + "\x1b[[A\x1b\x1b[B\x1b[M abc",
                                std::string("\x03\x01\x01\x01") + "\xe2\x94\x80\x1b[3$\x1bx"});
  // Kernels: shape (bit 7 long blocks, 6 a room, 5-3 the gap, 2 a longer
  // gap), pairs, blocks, [room], checksum, changes, blocks cut, [gap
  // length], payload, changes.
  writeSet(
      "kernel_fuzz",
      {std::string("\x00\x01\x30\x00\x00\x00", 6) + "abcdefgh",
       std::string("\x00\x03\x20\x07\x00\x01", 6) + "payload bytes" + "\x10\x00\x05",
       std::string("\x08\x0c\x30\x00\x00\x00", 6) + "twelve pairs",
       std::string("\x80\x24\x08\x00\x00\x00", 6) + std::string(36, 'x'),
       std::string("\x94\x40\x04\x00\x00\x02\x30", 7) + "long gap" + "\x00\x01\x06\x20\x00\xc5",
       std::string("\x40\x05\x10\x35\x00\x00\x00\x00", 8) + "room",
       std::string("\x38\x00\x00\x00\x00\x00", 6) + "GbGcGd]109^\r\n[GbGcGd]" + "2^[/"});
  return 0;
}
