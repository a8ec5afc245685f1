// Writes the encoded files the page's browser test decodes (make test-web):
// write_web_cases DIR [MB]. Each is also decoded by the native program, whose
// output and messages are what the page must match.
#include <cstdio>
#include <string>

#include "support/big_payload.h"
#include "support/qvn_encoder.h"

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string text(size_t size) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < size; ++i)
    bytes += "Line " + std::to_string(i) + " of the text.\r\n";
  bytes.resize(size);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: write_web_cases DIR [MB]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const size_t megabytes = argc == 3 ? std::stoul(argv[2]) : 50;
  bool ok = true;

  // Large: 36-byte blocks on CRLF lines, written a block at a time.
  BigPayload big{.size = megabytes * 1000 * 1000, .seed = 31, .name = "BIG.BIN", .blockLength = 36};
  big.writeEncoded(dir + "/BIG.QVN");

  // Damaged: a letter of the fourth "[" block and the field of the seventh
  // changed (the first "[" may be the header's), so that the plain decoding stops at the first and
  // salvage reports both.
  EncodeOptions options;
  options.name = "DAMAGED.TXT";
  std::string damaged = encodeQvn(text(2000), options);
  size_t at = damaged.find('[');
  for (int k = 0; k < 3; ++k) at = damaged.find('[', at + 1);
  damaged[at + 5] = 'z';
  for (int k = 0; k < 3; ++k) at = damaged.find('[', at + 1);
  const size_t caret = damaged.find('^', at);
  damaged[caret - 1] = damaged[caret - 1] == '9' ? '8' : static_cast<char>(damaged[caret - 1] + 1);
  ok = writeFile(dir + "/DAMAGED.QVN", damaged) && ok;

  // A stored name the name rules refuse: it leads out of the folder.
  options.name = "..\\EVIL.TXT";
  ok = writeFile(dir + "/REFUSED.QVN", encodeQvn("not to be written outside\r\n", options)) && ok;

  // Not a QVN file at all.
  ok = writeFile(dir + "/NOTES.TXT", "These are plain notes, with no encoded file in them.\r\n") &&
       ok;
  return ok ? 0 : 1;
}
