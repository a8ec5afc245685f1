#include "support/big_payload.h"

#include <fstream>
#include <stdexcept>

#include "decode/format.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"

namespace {

constexpr size_t kBlockLength = 60;

}  // namespace

void BigPayload::writeEncoded(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "&&&&&*" << name << "^#" << size << "^\r\n";
  RandomBytes source(seed);
  int checksum = 0;
  std::string block;
  for (size_t at = 0; at < size; at += kBlockLength) {
    block = "[";
    for (size_t i = 0; i < kBlockLength && at + i < size; ++i) {
      const unsigned char byte = source.next();
      block += letterPair(byte);
      checksum = qvn::nextChecksum(checksum, byte);
    }
    out << block << "]" << checksum % qvn::kChecksumFieldModulus << "^\r\n";
  }
  out << "[/]" << checksum % qvn::kChecksumFieldModulus << "^\r\n";
  out.close();
  if (!out) throw std::runtime_error("could not write the fixture " + path);
}

std::string BigPayload::bytes() const { return randomBytes(size, seed); }

bool BigPayload::startsWith(const std::string& output) const {
  return output.size() <= size && output == randomBytes(output.size(), seed);
}
