// A payload that keeps the program busy for a while, for tests that act
// while it extracts: pseudo-random bytes, encoded in blocks of 60 bytes (or
// as many as asked for) and written a block at a time, so that the test
// process never holds the encoded file whole.
#pragma once

#include <cstddef>
#include <string>

struct BigPayload {
  size_t size;
  unsigned seed;
  std::string name = "BIG.BIN";  // the entry name
  // Bytes in a block. Short blocks have many encoded bytes to each decoded
  // one, which large files are decoded on several processors for.
  size_t blockLength = 60;

  // Writes the encoded file to `path`.
  void writeEncoded(const std::string& path) const;
  // The payload's bytes.
  std::string bytes() const;
  // Whether `output` is the payload's start (all of it included).
  bool startsWith(const std::string& output) const;
};
