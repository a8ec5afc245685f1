/*
 * Generates a pseudo-random payload from a seed and writes it as bracketed blocks of two-character
 * bytes with checksums. The payload is made anew from size and seed on each call, so the methods
 * agree only while RandomBytes and randomBytes give the same sequence.
 */
#include "support/big_payload.h"

#include <fstream>
#include <stdexcept>

#include "core/format.h"
#include "support/random_bytes.h"

void BigPayload::writeEncoded(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "&&&&&*" << name << "^#" << size << "^\r\n";
  RandomBytes source(seed);
  int checksum = 0;
  std::string piece;  // whole blocks, written about a megabyte at a time
  for (size_t at = 0; at < size; at += blockLength) {
    piece += '[';
    for (size_t i = 0; i < blockLength && at + i < size; ++i) {
      const unsigned char byte = source.next();
      // Byte 167 becomes kHighBase + 10, then kLowBase + 7.
      piece += static_cast<char>(qvn::kHighBase + byte / 16);
      piece += static_cast<char>(qvn::kLowBase + byte % 16);
      checksum = qvn::nextChecksum(checksum, byte);
    }
    // The checksum runs on across blocks; only the written field is reduced by the modulus.
    piece += ']' + std::to_string(checksum % qvn::kChecksumFieldModulus) + "^\r\n";
    if (piece.size() >= (1u << 20)) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  piece += "[/]" + std::to_string(checksum % qvn::kChecksumFieldModulus) + "^\r\n";
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  // Closing flushes, so the test below also catches a failed last write.
  out.close();
  if (!out) throw std::runtime_error("could not write the fixture " + path);
}

std::string BigPayload::bytes() const { return randomBytes(size, seed); }

bool BigPayload::startsWith(const std::string& output) const {
  return output.size() <= size && output == randomBytes(output.size(), seed);
}
