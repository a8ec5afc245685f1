/*
 * Writes a header, then blocks of letter pairs, each closed by a field from a checksum that
 * carries on from block to block.
 */
#include "support/qvn_encoder.h"

#include "core/format.h"

std::string letterPair(unsigned char byte) {
  std::string pair;
  // Byte 79 splits into 79 / 16 = 4 and 79 % 16 = 15, one letter for each.
  pair.push_back(static_cast<char>(qvn::kHighBase + byte / 16));
  pair.push_back(static_cast<char>(qvn::kLowBase + byte % 16));
  return pair;
}

int runningChecksum(std::string_view data) {
  int checksum = 0;
  for (unsigned char b : data) checksum = qvn::nextChecksum(checksum, b);
  return checksum;
}

std::string encodeQvn(std::string_view data, const EncodeOptions& options) {
  std::string out = options.leading;
  out += "&&&&&*";
  out += options.name;
  out += "^#";
  out += options.sizeField ? *options.sizeField : std::to_string(data.size());
  out += "^";
  out += options.afterHeader;

  int checksum = 0;
  auto field = [&] { return std::to_string(checksum % qvn::kChecksumFieldModulus) + "^"; };
  size_t block = options.blockLength == 0 ? data.size() : options.blockLength;
  size_t at = 0;
  bool ended = false;
  // Runs once even for empty data, giving one empty block. With 80 bytes and blocks of 36 the
  // blocks hold 36, 36 and 8.
  do {
    size_t n = std::min(block, data.size() - at);
    out += "[";
    for (size_t i = 0; i < n; ++i) {
      unsigned char b = static_cast<unsigned char>(data[at + i]);
      out += letterPair(b);
      checksum = qvn::nextChecksum(checksum, b);
    }
    at += n;
    if (at == data.size() && options.endInLastBlock) {
      out += "/]" + field() + options.trailing;
      ended = true;
    } else {
      out += "]" + field() + options.betweenBlocks;
    }
  } while (at < data.size());
  // This block adds no data, so its field repeats the previous one.
  if (!ended) out += "[/]" + field() + options.trailing;
  return out;
}
